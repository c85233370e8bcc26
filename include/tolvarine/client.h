/* The application's side of tolvarine-helper: writing a plan, starting apply detached, and the
 * start-up handshake (prepare-boot, confirm), from C or any language that can call C.
 *
 * Strings are UTF-8 on every system. Every pointer argument may be null and is then refused with
 * TOLVARINE_E_ARGUMENT, unless its function says otherwise. Return values: a helper exit code as
 * it is (0 to 13, TOLVARINE_OK and the TOLVARINE_* names below) where a helper command ran or
 * where the library refuses what the helper would refuse; TOLVARINE_OK for success of the
 * library's own work; a negative code for the library's own failures. After any call,
 * tolvarine_last_refusal says why it was refused. No function keeps a pointer it was given. A
 * client is used from one thread at a time.
 *
 * Units: sizes are bytes, timeouts milliseconds, times whole seconds since 1970-01-01 00:00 UTC;
 * sequences are the application's release numbers, unitless.
 *
 * Memory never changes sides: what the library allocates it frees itself (a client, through
 * tolvarine_client_close), and it never frees what the caller passes. Answers go into the
 * caller's own buffers or are static strings. So a program may link the library as a DLL and use
 * another C runtime than the library's. No C++ exception leaves any function. */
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
    TOLVARINE_E_HELPER = -3,
    /* The installation is not in the state the call acts on; nothing was changed. */
    TOLVARINE_E_STATE = -4
};

/* The helper's exit codes (0 is TOLVARINE_OK), with their names from tolvarine_code_name. */
enum {
    TOLVARINE_USAGE_ERROR = 2,               /* UsageError */
    TOLVARINE_PATH_REJECTED = 3,             /* PathRejected */
    TOLVARINE_WAIT_FAILED = 4,               /* WaitFailed */
    TOLVARINE_VERIFY_FAILED = 5,             /* VerifyFailed */
    TOLVARINE_IO_FAILED = 6,                 /* IoFailed */
    TOLVARINE_REENTRANT_BOOT_ROLLED_BACK = 7, /* ReentrantBootRolledBack */
    TOLVARINE_CONFIRM_REJECTED = 8,          /* ConfirmRejected */
    TOLVARINE_CORRUPT_JOURNAL = 10,          /* CorruptJournal */
    TOLVARINE_BOOT_ATTEMPT_ARMED = 11,       /* BootAttemptArmed */
    TOLVARINE_BUSY = 12,                     /* Busy */
    TOLVARINE_BOOT_ATTEMPT_IN_PROGRESS = 13  /* BootAttemptInProgress */
};

typedef struct tolvarine_client tolvarine_client;

/* One content file of the release: its name (in the plan order "core.pak", "things.pak",
 * "media.pak", "release.manifest.json", "release.manifest.sig"), where it is staged relative to
 * the root ('/' separated), its trusted SHA-256 (64 lower-case hex digits) and its size in
 * bytes. */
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
    TOLVARINE_START_FAILED,
    /* Another copy of the application is running the new release on trial, and nothing was
     * changed: hand over to it (bring its window forward, pass on the command line) and exit. */
    TOLVARINE_START_HAND_OVER,
    /* A rollback could not finish (a file held or read-only) and the installed content files are
     * a mix of two releases: load none of them. Tell the user and exit; a later start finishes
     * the rollback once the cause is gone. *code says what the helper answered (IoFailed). */
    TOLVARINE_START_DO_NOT_LOAD
} tolvarine_start_action;

/* The journal as the helper last left it. */
typedef struct tolvarine_state {
    int has_journal;
    char phase[32];
    char transaction_id[33];
    uint64_t previous_sequence;
    uint64_t next_sequence;
    /* End of the armed boot attempt, seconds since 1970-01-01 UTC; 0 unless the phase is
     * "boot_attempt_active". */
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
 * writes nothing, and tolvarine_last_refusal names the argument and why. */
int tolvarine_write_plan(tolvarine_client *client, const char *plan_path,
                         uint64_t previous_sequence, uint64_t next_sequence,
                         const tolvarine_item items[TOLVARINE_ITEM_COUNT], char transaction_id[33]);
/* The plan of the release staged in staging_path (relative to the root, '/'-separated, no
 * trailing '/'), written as tolvarine_write_plan writes it: each file at "<staging_path>/<name>",
 * the three content files' digests and sizes from the staged "release.manifest.json", the
 * manifest's and the signature's own as found, previous_sequence the installed
 * "release.sequence" (0 without one) and next_sequence the manifest's. The staged release is
 * verified first as tolvarine_verify_plan verifies it, TOLVARINE_VERIFY_FAILED and the refusal
 * otherwise, as for a manifest the helper's reader refuses (subject the manifest member, reason
 * "release-manifest"). Anything refused writes nothing. */
int tolvarine_write_plan_from_manifest(tolvarine_client *client, const char *plan_path,
                                       const char *staging_path, char transaction_id[33]);
/* The checks apply makes of the plan and the staged files, in this process: TOLVARINE_OK,
 * TOLVARINE_PATH_REJECTED for a plan path apply refuses, or TOLVARINE_VERIFY_FAILED, for which
 * tolvarine_last_refusal names the first content file at fault (subject "media.pak") and why
 * (reason "missing", "unreadable", "not-regular-file", "outside-root", "through-link",
 * "path-unresolvable", "unsafe-path", "helper-file", "size" or "digest", as the helper's own
 * verification decided), or says that the plan file is not one (reason "not-a-plan"). Where
 * releases are signature-checked (a trust store ".tolvarine-trust" under the root, or keys built
 * into the helper) and the files pass, the signed release is checked as apply checks it, each
 * refusal TOLVARINE_VERIFY_FAILED: reason "release-signature" (subject "release.manifest.sig"),
 * "release-manifest" (the member at fault, such as "files.media.pak.sha256", or
 * "release.manifest.json"), "release-product", "release-downgrade" (subject "sequence" or
 * "previous_sequence"), or "trust-store" for a store that cannot be read (".tolvarine-trust").
 * tolvarine_write_plan makes the same checks before it writes, where releases are signed. */
int tolvarine_verify_plan(tolvarine_client *client, const char *plan_path);
/* Starts apply detached, waiting for this process, inheriting no handle of it, not even standard
 * input, output and error (the null device on Linux), once what apply checks first passes, with
 * apply's own code: TOLVARINE_PATH_REJECTED for a plan path or a restart path that is not
 * absolute, not under the root, reached through a link, missing or not a regular file;
 * TOLVARINE_WAIT_FAILED for timeout_ms outside 1 to 300000 milliseconds. A refusal starts nothing
 * and writes nothing. restart_path may be null (no restart). TOLVARINE_OK once the helper runs;
 * the caller then exits. */
int tolvarine_start_apply(tolvarine_client *client, const char *plan_path, uint32_t timeout_ms,
                          const char *restart_path);
/* Runs prepare-boot for this process and says what to do: 11 gives CONFIRM_WHEN_HEALTHY, 0
 * NORMAL, 7 RESTART, 13 HAND_OVER. An answer of 6 that leaves a rollback unfinished is tried
 * again for about 2 seconds (a held file is often let go soon), then gives DO_NOT_LOAD. After 5
 * (this process's executable is not under the root, or the installed files do not match) it runs
 * recover: RESTART with *code still 5 when recover put the previous
 * release back, FAILED with recover's answer otherwise. Anything else FAILED. *code receives the
 * answer that decided (or a negative code). After 5 and after FAILED, tolvarine_last_refusal says
 * which command answered what: subject the command ("prepare-boot"), reason the step from the
 * result record it wrote in this run ("image-outside-root", "item-digest", ...), "no-result" when
 * it wrote none, "not-run" when the helper did not run; the message names the item, the system's
 * message, or this process's executable where they apply. Every start also reads the last update
 * record, taking no lock and writing nothing: tolvarine_failed_update then says whether the last
 * update failed. */
tolvarine_start_action tolvarine_on_startup(tolvarine_client *client, int *code);
/* Runs confirm for this process with the given sequence; the helper's answer. Any answer but 0
 * leaves its account in tolvarine_last_refusal, as for tolvarine_on_startup. */
int tolvarine_confirm(tolvarine_client *client, uint64_t sequence);
/* Runs recover; the helper's answer, any but 0 accounted for as by tolvarine_confirm. */
int tolvarine_recover(tolvarine_client *client);
/* Reads the journal in this process without changing anything: TOLVARINE_OK (has_journal 0
 * when there is none) or CorruptJournal (10) when it cannot be read as a journal. */
int tolvarine_read_state(tolvarine_client *client, tolvarine_state *state);
/* The library's version, "MAJOR.MINOR.PATCH"; the helper and the status tool of the same
 * package carry the same. Never null; a static string. */
const char *tolvarine_version(void);

/* Why the last call with this client was refused or failed. Every field is "" after a call that
 * was not refused. */
typedef struct tolvarine_refusal {
    /* The argument as this header names it ("plan_path", "restart_path", "timeout_ms",
     * "items[2].sha256", "next_sequence", "helper") or a content file ("media.pak"). */
    char subject[64];
    /* Why, as a fixed word: "null", "not-utf8", "not-absolute", "outside-root", "through-link",
     * "path-unresolvable" (a path too long for the system to resolve), "missing", "unreadable",
     * "not-regular-file", "helper-file", "out-of-range", "wrong-name",
     * "unsafe-path", "bad-digest", "zero", "forbidden-byte", "refused", "not-a-plan", "size",
     * "digest", "no-random", "not-written", "not-started", "verify-failed", "backups-present",
     * "not-corrupt", "busy", "replaced", "release-signature", "release-manifest",
     * "release-product", "release-downgrade", "trust-store". */
    char reason[32];
    /* Both as one sentence for a person, cut to the field at a character boundary. */
    char message[1024];
} tolvarine_refusal;
/* Copies the client's last refusal; both pointers must be non-null, or nothing is done. */
void tolvarine_last_refusal(const tolvarine_client *client, tolvarine_refusal *refusal);

/* The result record: how the last helper command that held the installation lock ended. */
typedef struct tolvarine_result {
    /* 0 when the root holds no record. */
    int has_result;
    /* "apply", "prepare-boot", "confirm", "recover" or "set-journal-aside". */
    char command[32];
    /* Its exit code, and the code's name. */
    int code;
    char code_name[32];
    /* The fixed word of the step that decided, the content file and the system's message where
     * there was one; "" otherwise. */
    char step[64];
    char item[64];
    char error[512];
    /* The transaction the command worked on; "" when none. */
    char transaction_id[33];
    /* When the record was written: seconds since 1970-01-01 UTC. */
    int64_t time;
    /* 1 when transaction_id was given and is the record's. */
    int same_transaction;
} tolvarine_result;
/* Reads the result record in this process without changing anything, for the application's next
 * start (did the apply of this transaction finish, and how) and for support. transaction_id may
 * be null. TOLVARINE_OK (has_result 0 when there is none), or TOLVARINE_E_SYSTEM when a record is
 * there but cannot be read. */
int tolvarine_read_result(tolvarine_client *client, const char *transaction_id,
                          tolvarine_result *result);

/* How the last update ended, as the last update record tells it, until the application
 * acknowledges it. The ending is the last apply's, or, once the release it installed was rolled
 * back (at the next start by prepare-boot, or by recover), that rollback's. */
typedef struct tolvarine_update {
    /* 1 when the update did not end installed (the apply failed, or its release was rolled back)
     * and the application has not acknowledged it; 0 otherwise. */
    int failed;
    /* The ending's record, as tolvarine_read_result fills one: the last apply's (command "apply":
     * its code, the step that decided, the item, the system's message, the transaction and the
     * time), or the rollback's (its command, "prepare-boot" or "recover", its code, such as 7
     * ReentrantBootRolledBack, and step, with the apply's transaction and time, no item and no
     * message). All zero when there is nothing to tell. */
    tolvarine_result record;
} tolvarine_update;
/* Copies the failed update that the client's last tolvarine_on_startup found (failed 0 and
 * `record` all zero before any start, or when there was none to report); both pointers must be
 * non-null, or nothing is done. The old release is whole whenever the start answered NORMAL:
 * tell the user that the update did not install, or was undone, and why, then acknowledge it. */
void tolvarine_failed_update(const tolvarine_client *client, tolvarine_update *update);
/* Marks the ending `update` (as tolvarine_failed_update or tolvarine_last_update gave it) seen,
 * under the installation lock, so that later starts no longer report it. TOLVARINE_OK once
 * marked (or when it was marked already); TOLVARINE_E_STATE when the record's ending is no
 * longer that one (a later apply replaced it, a rollback followed it, or update->record holds
 * none), nothing written; TOLVARINE_BUSY when the lock could not be had within 30 seconds;
 * TOLVARINE_IO_FAILED when the record cannot be written. */
int tolvarine_acknowledge_update(tolvarine_client *client, const tolvarine_update *update);
/* Copies the ending of the last update that the client's last tolvarine_on_startup found,
 * whatever it was, while the application has not acknowledged it: failed 1 as
 * tolvarine_failed_update gives it, or failed 0 with the record of the apply that installed the
 * release (code 0), so that the application can tell its user once that the update installed,
 * then acknowledge it. All zero when there is none, it cannot be
 * read, or it was acknowledged. Both pointers must be non-null, or nothing is done. */
void tolvarine_last_update(const tolvarine_client *client, tolvarine_update *update);


/* Which record tolvarine_read_detail tells about. */
enum {
    /* The result record the client's last tolvarine_read_result read. */
    TOLVARINE_DETAIL_RESULT = 0,
    /* The failed update the client's last tolvarine_on_startup found (tolvarine_failed_update). */
    TOLVARINE_DETAIL_FAILED_UPDATE = 1
};
/* What a record says beyond tolvarine_result, whose layout stays that of 1.0. Later versions add
 * fields at the end only: the caller sets `size` to sizeof(tolvarine_result_detail) as its
 * header declares it, and the library writes nothing past `size` bytes. */
typedef struct tolvarine_result_detail {
    /* Set by the caller; left as it is. */
    size_t size;
    /* The file or directory the step failed on, UTF-8, with the system's own separator ('\' on
     * Windows); "" when the step concerns no path (and for a record of an earlier helper). A
     * path longer than the field is cut at a character boundary; path_length is its whole length
     * in bytes, so a cut path is told by path_length >= sizeof path. */
    size_t path_length;
    char path[4096];
    /* The signed manifest's member the step is about ("files.things.pak.sha256", "sequence",
     * "trust.add[0]"; "previousSequence" for the plan's own at "release-downgrade"); "" when
     * none. */
    char member[128];
} tolvarine_result_detail;
/* Fills `detail` for `record` (TOLVARINE_DETAIL_RESULT or TOLVARINE_DETAIL_FAILED_UPDATE) from
 * what the client already read, reading no file: each field that ends within detail->size bytes
 * is filled and every other byte below detail->size zeroed, so a field of a later version reads
 * 0 or ""; the strings are "" when that call found no record. TOLVARINE_OK; TOLVARINE_E_ARGUMENT
 * for a null pointer, another `record`, or a size below the end of `size` itself (nothing is
 * written then). */
int tolvarine_read_detail(tolvarine_client *client, int record, tolvarine_result_detail *detail);

/* Support's way out of a journal the helper refuses (CorruptJournal), losing nothing: under the
 * installation lock, when no backup file exists under ".tolvarine-previous" (so the installed
 * files are one whole release), renames the journal to ".tolvarine-update.journal.corrupt-"
 * followed by the UTC time ("20240610T080007Z") and copies that name to moved_to. Otherwise it
 * changes nothing: TOLVARINE_CORRUPT_JOURNAL with the backups listed by tolvarine_last_refusal
 * (reason "backups-present": put them back by hand first), TOLVARINE_E_STATE when the helper does
 * not refuse the journal (reason "not-corrupt"), TOLVARINE_BUSY or TOLVARINE_IO_FAILED when the
 * lock cannot be had, TOLVARINE_IO_FAILED when the rename fails. */
int tolvarine_set_journal_aside(tolvarine_client *client, char moved_to[64]);
/* The name of a code: "Ok", "UsageError", ..., "BootAttemptInProgress" for the helper's exit codes,
 * "ArgumentRefused", "SystemFailed", "HelperFailed", "StateRefused" for the negative ones,
 * "unknown" otherwise.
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
