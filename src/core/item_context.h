#pragma once
// Which item of a batch the calling thread works for. A batch's tasks open an ItemScope, so that
// a System wrapped around the real one (a test's fault injector) can tell the calls of one item
// from those of another, whichever thread makes them and in whatever order they interleave.

#include <cstddef>
#include <limits>

namespace tolvarine {

/// The answer of currentItem outside every ItemScope.
inline constexpr std::size_t NoItem = std::numeric_limits<std::size_t>::max();

/// The item this thread's calls are made for, or NoItem.
std::size_t currentItem();

/// Attributes the calling thread's calls to `item` (its index in plan order) while it lives;
/// scopes nest, the innermost holding.
class ItemScope {
public:
    explicit ItemScope(std::size_t item);
    ~ItemScope();
    ItemScope(const ItemScope&) = delete;
    ItemScope& operator=(const ItemScope&) = delete;

private:
    std::size_t outer_;
};

}  // namespace tolvarine
