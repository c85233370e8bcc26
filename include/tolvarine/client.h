/* The application's side of tolvarine-helper: writing a plan, starting apply detached, and the
 * start-up handshake (prepare-boot, confirm), from C or any language that can call C.
 *
 * Strings are UTF-8 on every system. Every pointer argument may be null and is then refused with
 * TOLVARINE_E_ARGUMENT. Return values: a helper exit code as it is (0 to 12) where a helper
 * command ran; TOLVARINE_OK for success of the library's own work; a negative code for the
 * library's own failures. No function keeps a pointer it was given. A client is used from one
 * thread at a time. */
#ifndef TOLVARINE_CLIENT_H
#define TOLVARINE_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TOLVARINE_ITEM_COUNT 5

enum {
    TOLVARINE_OK = 0,
    /* A bad argument: a null pointer, a relative path, an item the plan rules refuse. */
    TOLVARINE_E_ARGUMENT = -1,
    /* A system call failed (no random bytes, a file not written). */
    TOLVARINE_E_SYSTEM = -2,
    /* The helper is missing or did not run to its end. */
    TOLVARINE_E_HELPER = -3
};

typedef struct tolvarine_client tolvarine_client;

/* One content file of the release: its name (in the plan order "core.pak", "things.pak",
 * "media.pak", "release.manifest.json", "release.manifest.sig"), where it is staged relative to
 * the root ('/' separated), its trusted SHA-256 (64 lower-case hex digits) and its size. */
typedef struct tolvarine_item {
    const char *name;
    const char *staged_path;
    const char *sha256;
    uint64_t size;
} tolvarine_item;

/* What the application does after tolvarine_on_startup. */
typedef enum tolvarine_start_action {
    /* Nothing was pending: run normally. */
    TOLVARINE_START_NORMAL,
    /* A new release is on trial: call tolvarine_confirm once healthy, within 120 seconds. */
    TOLVARINE_START_CONFIRM_WHEN_HEALTHY,
    /* The old release was put back: start the application again. */
    TOLVARINE_START_RESTART,
    /* Something failed; *code says what. */
    TOLVARINE_START_FAILED
} tolvarine_start_action;

/* The journal as the helper last left it. */
typedef struct tolvarine_state {
    int has_journal;
    char phase[32];
    char transaction_id[33];
    uint64_t previous_sequence;
    uint64_t next_sequence;
    uint64_t boot_deadline;
} tolvarine_state;

/* An absolute helper path and an absolute root, an existing directory; the helper must be a
 * regular file (TOLVARINE_E_HELPER otherwise). Nothing is started or written. */
int tolvarine_client_open(const char *helper_path, const char *root, tolvarine_client **client);
/* Frees the client; null is allowed. */
void tolvarine_client_close(tolvarine_client *client);
/* Validates the items as the helper's reader does, draws a fresh transaction id from the
 * system's secure generator, writes the plan atomically at plan_path (absolute, under the root)
 * and copies the id (32 lower-case hex digits and a zero byte) to transaction_id. The digests are
 * the trusted ones of the release; nothing is computed from the staged files. Anything refused
 * writes nothing. */
int tolvarine_write_plan(tolvarine_client *client, const char *plan_path,
                         uint64_t previous_sequence, uint64_t next_sequence,
                         const tolvarine_item items[TOLVARINE_ITEM_COUNT], char transaction_id[33]);
/* The checks apply makes of the plan and the staged files, in this process: TOLVARINE_OK,
 * PathRejected (3) for a plan path apply refuses, or VerifyFailed (5). */
int tolvarine_verify_plan(tolvarine_client *client, const char *plan_path);
/* Starts apply detached, waiting for this process (timeout_ms 1 to 300000), inheriting no handle
 * of it, not even standard input, output and error (the null device on Linux); restart_path
 * (absolute, under the root) may be null. TOLVARINE_OK once the helper runs; the caller then
 * exits. */
int tolvarine_start_apply(tolvarine_client *client, const char *plan_path, uint32_t timeout_ms,
                          const char *restart_path);
/* Runs prepare-boot for this process and says what to do: 11 gives CONFIRM_WHEN_HEALTHY, 0
 * NORMAL, 7 RESTART, 5 runs recover and gives RESTART when it answered 0; anything else FAILED.
 * *code receives the last helper answer (or a negative code). */
tolvarine_start_action tolvarine_on_startup(tolvarine_client *client, int *code);
/* Runs confirm for this process with the given sequence; the helper's answer. */
int tolvarine_confirm(tolvarine_client *client, uint64_t sequence);
/* Runs recover; the helper's answer. */
int tolvarine_recover(tolvarine_client *client);
/* Reads the journal in this process without changing anything: TOLVARINE_OK (has_journal 0
 * when there is none) or CorruptJournal (10) when it cannot be read as a journal. */
int tolvarine_read_state(tolvarine_client *client, tolvarine_state *state);
/* The name of a code: "Ok", "UsageError", ..., "Busy" for the helper's exit codes,
 * "ArgumentRefused", "SystemFailed", "HelperFailed" for the negative ones, "unknown" otherwise.
 * Never null; a static string. */
const char *tolvarine_code_name(int code);

/* ---- Finding the installation from the application's own executable ----
 * The helper restarts the application with no arguments, so an installed application finds its
 * root and the helper from where its executable lies. */

/* This process's executable as the system records it (the path prepare-boot checks):
 * `executable` receives its full path, `directory` the directory that holds it, and `helper` the
 * helper's path in that directory (tolvarine-helper, tolvarine-helper.exe on Windows); each is
 * UTF-8 and zero-terminated in a buffer of `size` bytes. An application installed directly in its
 * root, beside the helper, takes `directory` as the root. TOLVARINE_OK; TOLVARINE_E_ARGUMENT for
 * a null pointer or a path that needs more than `size` bytes (nothing is written then);
 * TOLVARINE_E_SYSTEM when the system cannot tell. */
int tolvarine_locate_self(char *executable, char *directory, char *helper, size_t size);

#ifdef __cplusplus
}
#endif

#endif
