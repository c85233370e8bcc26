// The status tool's POSIX entry point.
#include "platform/program.h"

int main(int argc, char** argv) { return tolvarine::statusEntry(argc, argv); }
