/* An application as MSVC builds one, shown without MSVC: compiled by clang for the
 * x86_64-pc-windows-msvc target from client.h and <stdint.h> alone, linked by lld-link against
 * tolvarine_client.lib and kernel32, with no C runtime at all. It lies in the installation root
 * beside the helper and the DLL and takes one whole update cycle through the DLL's calls: at its
 * first start (no journal) it plans release 42 of the files staged under staging/42, checks the
 * plan and starts apply with itself as the program to restart, then exits; started again by the
 * helper, it runs prepare-boot and confirms sequence 42. Its exit code says where it failed. */
#include <stdint.h>

#include <tolvarine/client.h>

/* The three kernel32 functions it needs, declared here since no Windows header is used. */
__declspec(dllimport) uint32_t __stdcall GetModuleFileNameW(void *module, uint16_t *name,
                                                            uint32_t size);
__declspec(dllimport) int __stdcall WideCharToMultiByte(uint32_t code_page, uint32_t flags,
                                                        const uint16_t *wide, int wide_length,
                                                        char *bytes, int size,
                                                        const char *default_char,
                                                        int *used_default);
__declspec(dllimport) void __stdcall ExitProcess(uint32_t code);

#define UTF8_CODE_PAGE 65001u
#define PATH_CAPACITY 2048

/* Each staged file holds its name, a blank and "42" and a line feed; an application takes the
 * digests from its signed release manifest. */
static const tolvarine_item release_42[TOLVARINE_ITEM_COUNT] = {
    {"core.pak", "staging/42/core.pak",
     "c999948c5a154fb46369906a2ddc0212806be09d03a09050e8a33164ff790f69", 12},
    {"things.pak", "staging/42/things.pak",
     "b96a438828c3cd531aee7a334648b003b6125b70678e91816b6d4c77b2fa8777", 14},
    {"media.pak", "staging/42/media.pak",
     "87e1ee7f835081a6371106980a66267312f37d51d33d1aa7d179f729d6256eaa", 13},
    {"release.manifest.json", "staging/42/release.manifest.json",
     "e0faa3fbecc2385284430eab442a269de3a81c2bb3e01c33aec7330696dc1f87", 25},
    {"release.manifest.sig", "staging/42/release.manifest.sig",
     "541b4c8c7eb077a85fd6226e3ba67a1bd84b5f907e5807d6f36b28d8b90e5c21", 24},
};

/* Static, so that no frame needs the C runtime's stack probe. */
static uint16_t wide_self[PATH_CAPACITY];
static char self[PATH_CAPACITY], root[PATH_CAPACITY], helper[PATH_CAPACITY],
    plan[PATH_CAPACITY];

/* Copies the root and appends a zero-terminated name; 0 when it does not fit. */
static int root_and(char *out, const char *name) {
    int n = 0, i = 0;
    for (; root[n] != '\0'; ++n) out[n] = root[n];
    for (; name[i] != '\0'; ++i) {
        if (n + i + 1 >= PATH_CAPACITY) return 0;
        out[n + i] = name[i];
    }
    out[n + i] = '\0';
    return 1;
}

/* Its own path and its directory, the root, in UTF-8. */
static int find_paths(void) {
    int last = -1, i;
    uint32_t length = GetModuleFileNameW(0, wide_self, PATH_CAPACITY);
    if (length == 0 || length >= PATH_CAPACITY) return 0;
    if (WideCharToMultiByte(UTF8_CODE_PAGE, 0, wide_self, -1, self, PATH_CAPACITY, 0, 0) <= 0)
        return 0;
    for (i = 0; self[i] != '\0'; ++i) {
        root[i] = self[i];
        if (self[i] == '\\') last = i;
    }
    if (last <= 0) return 0;
    root[last] = '\0';
    return root_and(helper, "\\tolvarine-helper.exe") && root_and(plan, "\\update.plan");
}

static uint32_t update(tolvarine_client *client) {
    char id[33];
    if (tolvarine_write_plan(client, plan, 41, 42, release_42, id) != TOLVARINE_OK) return 20;
    if (id[32] != '\0') return 21;
    if (tolvarine_verify_plan(client, plan) != TOLVARINE_OK) return 22;
    if (tolvarine_start_apply(client, plan, 60000, self) != TOLVARINE_OK) return 23;
    return 0;
}

static uint32_t start_up(tolvarine_client *client) {
    int code = -100;
    if (tolvarine_on_startup(client, &code) != TOLVARINE_START_CONFIRM_WHEN_HEALTHY) return 30;
    if (code != 11) return 31;
    return tolvarine_confirm(client, 42) == 0 ? 0 : 32;
}

static uint32_t run(void) {
    tolvarine_client *client = 0;
    tolvarine_state state;
    uint32_t result;
    const char *version = tolvarine_version(), *busy = tolvarine_code_name(12);
    if (version == 0 || version[0] < '0' || version[0] > '9') return 2;
    if (busy == 0 || busy[0] != 'B') return 3;
    if (!find_paths()) return 4;
    if (tolvarine_client_open(helper, root, &client) != TOLVARINE_OK) return 10;
    if (tolvarine_read_state(client, &state) != TOLVARINE_OK) result = 11;
    else result = state.has_journal ? start_up(client) : update(client);
    tolvarine_client_close(client);
    return result;
}

void start(void) { ExitProcess(run()); }
