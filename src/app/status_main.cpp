// The status tool: a console program taking the words as the runtime split them (UTF-16 on
// Windows).
#include "app/entries.h"
#include "platform/program.h"

int TOLVARINE_MAIN(int count, tolvarine::NativeChar** words) {
    return tolvarine::statusEntry(count, words);
}
