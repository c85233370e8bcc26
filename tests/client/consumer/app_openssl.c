/* An application with OpenSSL of its own (the system's libssl and libcrypto) that links the
 * shared client library, whose libcrypto is hidden inside it. Both hash in one process: the
 * application computes the digests of a staged release with its OpenSSL, the library verifies
 * them with its own, and a changed byte is caught. The application's OpenSSL calls reach the
 * system's libcrypto, not the library's copy. Run with no arguments; prints both versions. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tolvarine/client.h>

static const char *const names[TOLVARINE_ITEM_COUNT] = {
    "core.pak", "things.pak", "media.pak", "release.manifest.json", "release.manifest.sig"};

static char root[64] = "/tmp/tolvarine-openssl-XXXXXX";
static char paths[TOLVARINE_ITEM_COUNT][160], relative[TOLVARINE_ITEM_COUNT][64];
static char digests[TOLVARINE_ITEM_COUNT][65];

static int fail(const char *what) {
    fprintf(stderr, "app_openssl: %s\n", what);
    return 1;
}

/* Writes one staged file and its SHA-256 by the application's own OpenSSL. */
static int stage(int i) {
    unsigned char content[256], digest[32];
    unsigned int length = 0, k;
    FILE *file;
    for (k = 0; k < sizeof content; ++k) content[k] = (unsigned char)(k * 7 + (unsigned)i);
    snprintf(relative[i], sizeof relative[i], "staging/2/%s", names[i]);
    snprintf(paths[i], sizeof paths[i], "%s/%s", root, relative[i]);
    file = fopen(paths[i], "wb");
    if (file == NULL || fwrite(content, 1, sizeof content, file) != sizeof content) return 0;
    if (fclose(file) != 0) return 0;
    if (EVP_Digest(content, sizeof content, digest, &length, EVP_sha256(), NULL) != 1) return 0;
    for (k = 0; k < length; ++k) sprintf(digests[i] + 2 * k, "%02x", digest[k]);
    return length == 32;
}

static void clean_up(const char *plan) {
    char dir[96];
    int i;
    for (i = 0; i < TOLVARINE_ITEM_COUNT; ++i) remove(paths[i]);
    remove(plan);
    snprintf(dir, sizeof dir, "%s/staging/2", root);
    rmdir(dir);
    snprintf(dir, sizeof dir, "%s/staging", root);
    rmdir(dir);
    rmdir(root);
}

/* Plans the staged release, verifies it, then changes a byte and expects the digest refused. */
static int check(tolvarine_client *client, const char *plan) {
    tolvarine_item items[TOLVARINE_ITEM_COUNT];
    tolvarine_refusal refusal;
    char transaction[33];
    FILE *file;
    int i;
    for (i = 0; i < TOLVARINE_ITEM_COUNT; ++i) {
        items[i].name = names[i];
        items[i].staged_path = relative[i];
        items[i].sha256 = digests[i];
        items[i].size = 256;
    }
    if (tolvarine_write_plan(client, plan, 1, 2, items, transaction) != TOLVARINE_OK)
        return fail("the plan was not written");
    if (tolvarine_verify_plan(client, plan) != TOLVARINE_OK) return fail("the release was refused");
    file = fopen(paths[2], "r+b");
    if (file == NULL || fputc('!', file) == EOF || fclose(file) != 0) return fail("no change");
    if (tolvarine_verify_plan(client, plan) != TOLVARINE_VERIFY_FAILED)
        return fail("a changed file passed");
    tolvarine_last_refusal(client, &refusal);
    if (strcmp(refusal.subject, "media.pak") != 0 || strcmp(refusal.reason, "digest") != 0)
        return fail("the refusal does not name media.pak's digest");
    return 0;
}

int main(int argc, char **argv) {
    tolvarine_client *client = NULL;
    char dir[96], plan[96];
    Dl_info where;
    SSL_CTX *tls;
    int i, result;
    (void)argc;
    tls = SSL_CTX_new(TLS_client_method());
    if (tls == NULL) return fail("libssl gives no TLS context");
    SSL_CTX_free(tls);
    if (dladdr((const void *)EVP_sha256(), &where) == 0 ||
        strstr(where.dli_fname, "libcrypto.so") == NULL)
        return fail("the application's SHA-256 is not the system libcrypto's");
    if (mkdtemp(root) == NULL) return fail("no temporary root");
    snprintf(dir, sizeof dir, "%s/staging", root);
    mkdir(dir, 0700);
    snprintf(dir, sizeof dir, "%s/staging/2", root);
    mkdir(dir, 0700);
    snprintf(plan, sizeof plan, "%s/plan.txt", root);
    for (i = 0; i < TOLVARINE_ITEM_COUNT; ++i)
        if (!stage(i)) {
            clean_up(plan);
            return fail("a staged file was not written");
        }
    if (tolvarine_client_open(argv[0], root, &client) != TOLVARINE_OK) {
        clean_up(plan);
        return fail("the client did not open");
    }
    result = check(client, plan);
    tolvarine_client_close(client);
    clean_up(plan);
    if (result == 0) printf("%s beside tolvarine %s\n", OpenSSL_version(OPENSSL_VERSION),
                            tolvarine_version());
    return result;
}
