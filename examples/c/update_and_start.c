/* An application's update and start-up code in C, with the client library.
 *
 *   app HELPER ROOT start SEQUENCE   at every start: finish or undo a pending update
 *   app HELPER ROOT update           once release 42 is downloaded under ROOT/staging/42 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tolvarine/client.h>

/* The release's trusted description: digests and sizes come from the signed release
 * manifest the application downloaded, never from the staged files themselves. */
static const tolvarine_item release_42[TOLVARINE_ITEM_COUNT] = {
    {"core.pak", "staging/42/core.pak",
     "9f2c4e6a8b0d1f3e5a7c9b1d3f5e7a9c0b2d4f6e8a1c3e5b7d9f0a2c4e6b8d01", 183500800},
    {"things.pak", "staging/42/things.pak",
     "1a3c5e7f9b2d4f6a8c0e1b3d5f7a9c2e4b6d8f0a1c3e5f7b9d2a4c6e8f0b1d3e", 52428800},
    {"media.pak", "staging/42/media.pak",
     "7e1d2c3b4a5968778695a4b3c2d1e0f0e1d2c3b4a59687a6b5c4d3e2f1001122", 734003200},
    {"release.manifest.json", "staging/42/release.manifest.json",
     "d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8a9b0c1d2e3f4a5b6c7d8e9f0a1b2c3d4e5", 2048},
    {"release.manifest.sig", "staging/42/release.manifest.sig",
     "5b8e1f4a7d0c3e6b9f2a5d8c1e4b7f0a3d6c9e2b5f8a1d4c7e0b3f6a9d2c5e8b", 512},
};

/* Plans, checks and hands over; on success the application must exit at once, since apply
 * waits for this process to end before it moves anything. */
static int install_update(tolvarine_client *client, const char *root) {
    char plan[4096], restart[4096], id[33];
    int code;
    snprintf(plan, sizeof plan, "%s/update.plan", root);
    snprintf(restart, sizeof restart, "%s/app", root);
    code = tolvarine_write_plan(client, plan, 41, 42, release_42, id);
    if (code == TOLVARINE_OK) code = tolvarine_verify_plan(client, plan);
    if (code == TOLVARINE_OK) code = tolvarine_start_apply(client, plan, 30000, restart);
    if (code != TOLVARINE_OK) {
        fprintf(stderr, "update not started: %s\n", tolvarine_code_name(code));
        return 1;
    }
    printf("transaction %s started; exiting\n", id);
    return 0;
}

/* The start-up step: a new release on trial confirms once it is healthy. */
static int start_up(tolvarine_client *client, uint64_t my_sequence) {
    int code = 0;
    switch (tolvarine_on_startup(client, &code)) {
    case TOLVARINE_START_NORMAL:
        return 0;
    case TOLVARINE_START_CONFIRM_WHEN_HEALTHY:
        /* ... open the main window, run the self-test: within 120 seconds ... */
        code = tolvarine_confirm(client, my_sequence);
        if (code != 0) fprintf(stderr, "confirm: %s\n", tolvarine_code_name(code));
        return code == 0 ? 0 : 1;
    case TOLVARINE_START_RESTART:
        printf("the previous release is back; start again\n");
        return 0;
    case TOLVARINE_START_FAILED:
        break;
    }
    fprintf(stderr, "start-up: %s\n", tolvarine_code_name(code));
    return 1;
}

int main(int argc, char **argv) {
    tolvarine_client *client = NULL;
    int result = 2;
    if (argc < 4 || tolvarine_client_open(argv[1], argv[2], &client) != TOLVARINE_OK) {
        fprintf(stderr, "usage: app HELPER ROOT start SEQUENCE | update\n");
        return 2;
    }
    if (strcmp(argv[3], "update") == 0) result = install_update(client, argv[2]);
    if (strcmp(argv[3], "start") == 0 && argc == 5)
        result = start_up(client, strtoull(argv[4], NULL, 10));
    tolvarine_client_close(client);
    return result;
}
