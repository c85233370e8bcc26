// The publisher's tool: a console program taking the words as the runtime split them (UTF-16 on
// Windows).
#include "platform/program.h"
#include "publish/publish_entry.h"

int TOLVARINE_MAIN(int count, tolvarine::NativeChar** words) {
    return tolvarine::publish::publishEntry(count, words);
}
