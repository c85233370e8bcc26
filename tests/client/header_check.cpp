// The public headers alone, as C++.
#include <tolvarine/client.h>
#include <tolvarine/client.hpp>

const char* tolvarineHeaderCheckCxx();
const char* tolvarineHeaderCheckCxx() { return tolvarine_code_name(TOLVARINE_E_ARGUMENT); }
