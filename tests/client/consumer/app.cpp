// The C++ interface from an application's project: a client over a relative root is refused.
#include <iostream>
#include <tolvarine/client.hpp>

int main() {
    tolvarine::Client client("/no/helper", "relative/root");
    if (client || client.code() != TOLVARINE_E_ARGUMENT) return 1;
    if (client.onStartup().action != tolvarine::StartAction::Failed) return 1;
    std::cout << tolvarine::version() << " " << tolvarine::codeName(11) << "\n";
    return tolvarine::codeName(11) == "BootAttemptArmed" ? 0 : 1;
}
