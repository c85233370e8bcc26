/* Links every function of the C interface and runs the ones that need no installation: a
 * relative root is refused, and the version and the code names come from the library. */
#include <stdio.h>
#include <string.h>

#include <tolvarine/client.h>

int main(int argc, char **argv) {
    tolvarine_client *client = NULL;
    tolvarine_state state;
    int code = 0;
    (void)argc;
    if (tolvarine_client_open(argv[0], "relative/root", &client) != TOLVARINE_E_ARGUMENT) return 1;
    if (tolvarine_write_plan(NULL, "", 0, 1, NULL, NULL) != TOLVARINE_E_ARGUMENT) return 1;
    if (tolvarine_verify_plan(NULL, "") != TOLVARINE_E_ARGUMENT) return 1;
    if (tolvarine_start_apply(NULL, "", 1, NULL) != TOLVARINE_E_ARGUMENT) return 1;
    if (tolvarine_on_startup(NULL, &code) != TOLVARINE_START_FAILED) return 1;
    if (tolvarine_confirm(NULL, 1) != TOLVARINE_E_ARGUMENT) return 1;
    if (tolvarine_recover(NULL) != TOLVARINE_E_ARGUMENT) return 1;
    if (tolvarine_read_state(NULL, &state) != TOLVARINE_E_ARGUMENT) return 1;
    tolvarine_client_close(client);
    if (strcmp(tolvarine_code_name(12), "Busy") != 0) return 1;
    printf("%s %s\n", tolvarine_version(), tolvarine_code_name(TOLVARINE_E_HELPER));
    return 0;
}
