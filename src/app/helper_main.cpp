// The helper program: windowless on Windows (GUI subsystem, no console), its words split from the
// whole command line by the system's standard rules.
#include "app/entries.h"
#include "platform/program.h"

int TOLVARINE_MAIN(int count, tolvarine::NativeChar** words) {
    return tolvarine::runWindowless(tolvarine::helperEntry, count, words);
}
