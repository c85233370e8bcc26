/*
 * Holds a per-thread index that each scope replaces and its destructor puts back, so scopes must
 * end innermost first.
 */
#include "core/item_context.h"

namespace tolvarine {
namespace {

thread_local std::size_t itemOfThread = NoItem;

}  // namespace

std::size_t currentItem() { return itemOfThread; }

ItemScope::ItemScope(std::size_t item) : outer_(itemOfThread) { itemOfThread = item; }

ItemScope::~ItemScope() { itemOfThread = outer_; }

}  // namespace tolvarine
