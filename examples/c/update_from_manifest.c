/* A signed release's update in C: the plan comes from the staged, signed manifest alone, so the
 * application keeps no description of its own. Installed directly in its root, beside the helper.
 *
 *   app                  at every start: confirm a release on trial, else run as it is
 *   app update STAGING   once a signed release is downloaded and staged in STAGING, a folder
 *                        relative to the root ("staging/42") that holds its five files */
#include <stdio.h>
#include <string.h>

#include <tolvarine/client.h>

static void say_refusal(const tolvarine_client *client, const char *call, int code) {
    tolvarine_refusal refusal;
    tolvarine_last_refusal(client, &refusal);
    fprintf(stderr, "%s: %s: %s\n", call, tolvarine_code_name(code), refusal.message);
}

/* The manifest gives the digests, the sizes and the next sequence; the installed
 * "release.sequence" the previous one. The signature, the product and the sequence are checked
 * here, in the application's process, as apply checks them: a release the helper would refuse
 * writes no plan and starts nothing. */
static int install_signed_update(tolvarine_client *client, const char *root, const char *self,
                                 const char *staging) {
    char plan[4096], id[33];
    int code;
    if (snprintf(plan, sizeof plan, "%s/update.plan", root) >= (int)sizeof plan) return 1;
    code = tolvarine_write_plan_from_manifest(client, plan, staging, id);
    if (code != TOLVARINE_OK) {
        say_refusal(client, "tolvarine_write_plan_from_manifest", code);
        return 1;
    }
    code = tolvarine_start_apply(client, plan, 30000, self);
    if (code != TOLVARINE_OK) {
        say_refusal(client, "tolvarine_start_apply", code);
        return 1;
    }
    printf("transaction %s started; exiting\n", id);
    return 0;
}

/* A release on trial is confirmed at once here; a real application first checks that it works. */
static int start(tolvarine_client *client) {
    tolvarine_state state;
    int code = 0;
    const tolvarine_start_action action = tolvarine_on_startup(client, &code);
    if (action == TOLVARINE_START_CONFIRM_WHEN_HEALTHY) {
        code = tolvarine_read_state(client, &state);
        if (code == TOLVARINE_OK) code = tolvarine_confirm(client, state.next_sequence);
        if (code == TOLVARINE_OK) return 0;
        say_refusal(client, "confirm", code);
        return 1;
    }
    if (action == TOLVARINE_START_FAILED || action == TOLVARINE_START_DO_NOT_LOAD) {
        say_refusal(client, "tolvarine_on_startup", code);
        return 1;
    }
    return 0;
}

int main(int argc, char **argv) {
    char self[4096], root[4096], helper[4096];
    tolvarine_client *client = NULL;
    int result = 2;
    if (tolvarine_locate_self(self, root, helper, sizeof self) != TOLVARINE_OK ||
        tolvarine_client_open(helper, root, &client) != TOLVARINE_OK) {
        fprintf(stderr, "no helper beside this program\n");
        return 2;
    }
    if (argc == 1) result = start(client);
    if (argc == 3 && strcmp(argv[1], "update") == 0)
        result = install_signed_update(client, root, self, argv[2]);
    if (result == 2) fprintf(stderr, "usage: app | app update STAGING\n");
    tolvarine_client_close(client);
    return result;
}
