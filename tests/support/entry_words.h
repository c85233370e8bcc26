#pragma once
// Calls a program's entry in-process, the way the system's main function does.

#include <string_view>
#include <vector>

#include "platform/native.h"
#include "support/files.h"

namespace tolvarine::testing {

/// The entry's answer for the command line `program`, then `words`.
template <class Entry>
int callEntry(Entry entry, std::string_view program, std::vector<NativeString> words) {
    words.insert(words.begin(), native(program));
    std::vector<const NativeChar*> pointers;
    for (const NativeString& w : words) pointers.push_back(w.c_str());
    return entry(static_cast<int>(pointers.size()), pointers.data());
}

}  // namespace tolvarine::testing
