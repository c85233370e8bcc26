/* An application's update and start-up code in C, with the client library. The application is
 * installed directly in its root, beside the helper, and finds both from its own path.
 *
 *   app                  at every start (the helper restarts it so): finish or undo an update
 *   app update RELEASE   once a release is downloaded and staged under the root. RELEASE is its
 *                        trusted description: "PREVIOUS NEXT", then one line per content file in
 *                        the plan order, "NAME STAGED_PATH SHA256 SIZE" */
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <tolvarine/client.h>

/* A downloaded release. Its digests and sizes come from its signed description, never from the
 * staged files themselves. */
typedef struct release {
    uint64_t previous, next;
    char text[TOLVARINE_ITEM_COUNT][3][256];
    tolvarine_item items[TOLVARINE_ITEM_COUNT];
} release;

static int read_release(const char *file, release *r) {
    FILE *in = fopen(file, "r");
    int i, ok = in != NULL && fscanf(in, "%" SCNu64 " %" SCNu64, &r->previous, &r->next) == 2;
    for (i = 0; ok && i < TOLVARINE_ITEM_COUNT; ++i) {
        ok = fscanf(in, "%255s %255s %255s %" SCNu64, r->text[i][0], r->text[i][1],
                    r->text[i][2], &r->items[i].size) == 4;
        r->items[i].name = r->text[i][0];
        r->items[i].staged_path = r->text[i][1];
        r->items[i].sha256 = r->text[i][2];
    }
    if (in != NULL) fclose(in);
    return ok;
}

/* Plans, checks and hands over, naming this executable as the one to restart; on success the
 * application must exit at once, since apply waits for this process to end. */
static int install_update(tolvarine_client *client, const char *root, const char *self,
                          const char *release_file) {
    release r;
    char plan[4096], id[33];
    int code;
    if (snprintf(plan, sizeof plan, "%s/update.plan", root) >= (int)sizeof plan) return 1;
    if (!read_release(release_file, &r)) {
        fprintf(stderr, "cannot read %s\n", release_file);
        return 1;
    }
    code = tolvarine_write_plan(client, plan, r.previous, r.next, r.items, id);
    if (code == TOLVARINE_OK) code = tolvarine_verify_plan(client, plan);
    if (code == TOLVARINE_OK) code = tolvarine_start_apply(client, plan, 30000, self);
    if (code != TOLVARINE_OK) {
        fprintf(stderr, "update not started: %s\n", tolvarine_code_name(code));
        return 1;
    }
    printf("transaction %s started; exiting\n", id);
    return 0;
}

/* Stands for the application's own check of a new release: load the content, open the main
 * window, run the self-test. Here a release whose manifest begins with "broken" fails it. (The
 * library's paths are UTF-8; Windows' fopen reads the ANSI code page, so a real application
 * opens them there with _wfopen.) */
static int release_works(const char *root) {
    char path[4096], head[7] = "";
    FILE *manifest;
    if (snprintf(path, sizeof path, "%s/release.manifest.json", root) >= (int)sizeof path)
        return 0;
    manifest = fopen(path, "rb");
    if (manifest == NULL) return 0;
    if (fread(head, 1, 6, manifest) != 6) head[0] = '\0';
    fclose(manifest);
    return strcmp(head, "broken") != 0;
}

/* A failed update is told at each start until the user has seen it; the old release is whole. */
static void report_failed_update(tolvarine_client *client) {
    tolvarine_update update;
    tolvarine_failed_update(client, &update);
    if (!update.failed) return;
    printf("the update did not install: %s at step %s%s%s\n", update.record.code_name,
           update.record.step, update.record.item[0] != '\0' ? ", item " : "", update.record.item);
    if (tolvarine_acknowledge_update(client, &update) != TOLVARINE_OK)
        fprintf(stderr, "not acknowledged; the next start tells it again\n");
}

/* The start-up step: a new release on trial confirms, within 120 seconds, once it works. The
 * sequence it confirms is the one the journal says is being installed. */
static int start_up(tolvarine_client *client, const char *root) {
    tolvarine_state state;
    int code = 0;
    switch (tolvarine_on_startup(client, &code)) {
    case TOLVARINE_START_NORMAL:
        report_failed_update(client);
        return 0;
    case TOLVARINE_START_CONFIRM_WHEN_HEALTHY:
        if (!release_works(root)) {
            fprintf(stderr, "the new release does not work; the next start undoes it\n");
            return 1;
        }
        code = tolvarine_read_state(client, &state);
        if (code == TOLVARINE_OK) code = tolvarine_confirm(client, state.next_sequence);
        if (code != 0) fprintf(stderr, "confirm: %s\n", tolvarine_code_name(code));
        return code == 0 ? 0 : 1;
    case TOLVARINE_START_RESTART:
        printf("the previous release is back; start again\n");
        return 0;
    case TOLVARINE_START_HAND_OVER:
        /* A real application passes its command line to the running copy here. */
        printf("another copy is starting the new release; handing over to it\n");
        return 0;
    case TOLVARINE_START_DO_NOT_LOAD:
        fprintf(stderr, "the installation is a mix of two releases; a later start repairs it\n");
        return 1;
    case TOLVARINE_START_FAILED:
        break;
    }
    fprintf(stderr, "start-up: %s\n", tolvarine_code_name(code));
    return 1;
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
    if (argc == 1) result = start_up(client, root);
    if (argc == 3 && strcmp(argv[1], "update") == 0)
        result = install_update(client, root, self, argv[2]);
    if (result == 2) fprintf(stderr, "usage: app | app update RELEASE\n");
    tolvarine_client_close(client);
    return result;
}
