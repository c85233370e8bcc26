// The helper's POSIX entry point: the argument words are native byte strings, handed over as they
// are.
#include "platform/program.h"

int main(int argc, char** argv) { return tolvarine::helperEntry(argc, argv); }
