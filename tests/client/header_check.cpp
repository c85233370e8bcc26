// The public headers alone, as C++.
#include <tolvarine/client.h>
#include <tolvarine/client.hpp>

const char* tolvarineHeaderCheckCxx();
const char* tolvarineHeaderCheckCxx() { return tolvarine_code_name(TOLVARINE_E_ARGUMENT); }

// The C++ names compare with the answers as they come.
static_assert(TOLVARINE_BUSY == tolvarine::Code::Busy);
static_assert(!(TOLVARINE_OK == tolvarine::Code::BootAttemptArmed));
static_assert(static_cast<int>(tolvarine::Code::StateRefused) == TOLVARINE_E_STATE);
