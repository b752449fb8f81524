/* A TCG plug-in for qemu-arm and qemu-aarch64 that counts the guest
 * instructions executed and prints the total at exit ("insns: N", through
 * the plug-in log: run with -d plugin -D FILE). Built as a native object;
 * qemu resolves the qemu_plugin_ calls against itself when it loads it with
 * -plugin.
 *
 * With the argument profile=on (-plugin LIB,profile=on) it also counts each
 * guest instruction address on its own and prints, before the total, one
 * line per address that ran, tab-separated and in address order:
 *
 *     COUNT  0xADDRESS  SYMBOL  DISASSEMBLY
 *
 * SYMBOL is "-" where qemu knows none: it reads only the main image's
 * symbols. So that a reader can place the other addresses (and find the
 * main image's own load bias), lines before them name each file mapped
 * into the guest and the guest address of its start:
 *
 *     image  0xADDRESS  PATH
 *
 * The per-address counts are plain inline adds, exact for a single-threaded
 * guest such as the engine's counting tool.
 *
 * No qemu header is installed, so the few calls used are declared here from
 * the documented C API, plug-in API version 1 (qemu 7.2). */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef uint64_t qemu_plugin_id_t;
/* Only its first field is read: the guest architecture's name ("arm",
 * "aarch64"). */
typedef struct qemu_info_t {
    const char* target_name;
} qemu_info_t;
struct qemu_plugin_tb;
struct qemu_plugin_insn;

enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS = 0 };
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 = 0 };

typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb* tb);
typedef void (*qemu_plugin_vcpu_udata_cb_t)(unsigned int vcpu_index, void* userdata);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void* userdata);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
void qemu_plugin_register_vcpu_tb_exec_cb(struct qemu_plugin_tb* tb, qemu_plugin_vcpu_udata_cb_t cb,
    enum qemu_plugin_cb_flags flags, void* userdata);
struct qemu_plugin_insn* qemu_plugin_tb_get_insn(const struct qemu_plugin_tb* tb, size_t idx);
uint64_t qemu_plugin_insn_vaddr(const struct qemu_plugin_insn* insn);
void* qemu_plugin_insn_haddr(const struct qemu_plugin_insn* insn);
const char* qemu_plugin_insn_symbol(const struct qemu_plugin_insn* insn);
char* qemu_plugin_insn_disas(const struct qemu_plugin_insn* insn);
void qemu_plugin_register_vcpu_insn_exec_inline(
    struct qemu_plugin_insn* insn, enum qemu_plugin_op op, void* ptr, uint64_t imm);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void* userdata);
void qemu_plugin_outs(const char* string);

__attribute__((visibility("default"))) int qemu_plugin_version = 1;

static uint64_t executed;

/* Called each time a translated block runs; its instruction count travels
 * in the user data pointer, so nothing is allocated per block. */
static void blockExecuted(unsigned int vcpu, void* instructions)
{
    (void)vcpu;
    __atomic_fetch_add(&executed, (uint64_t)(uintptr_t)instructions, __ATOMIC_RELAXED);
}

static void blockTranslated(qemu_plugin_id_t id, struct qemu_plugin_tb* tb)
{
    (void)id;
    uintptr_t instructions = qemu_plugin_tb_n_insns(tb);
    qemu_plugin_register_vcpu_tb_exec_cb(
        tb, blockExecuted, QEMU_PLUGIN_CB_NO_REGS, (void*)instructions);
}

static void atExit(qemu_plugin_id_t id, void* userdata)
{
    (void)id;
    (void)userdata;
    char line[64];
    snprintf(line, sizeof line, "insns: %llu\n",
        (unsigned long long)__atomic_load_n(&executed, __ATOMIC_RELAXED));
    qemu_plugin_outs(line);
}

/* Profile mode: one site per guest instruction address, in an open-addressed
 * table allocated once at install. A block translated again (or entered
 * half-way, as a second block over the same code) finds the same sites, so
 * each address is counted once however many blocks hold it. */
typedef struct {
    uint64_t count; /* the target of the inline add qemu runs before the instruction */
    uint64_t address;
    const char* symbol; /* qemu's own string, kept for the life of the guest image */
    bool taken;
    char disassembly[59];
} Site;

/* Far above the distinct instructions a run of the engine's tools reaches
 * (tens of thousands, the C and C++ libraries included); kept at most half
 * full so the probes stay short. */
enum { siteCapacity = 1 << 18, siteLimit = siteCapacity / 2 };

static Site* sites;
static size_t sitesTaken;
/* Instructions executed at addresses that found the table full: reported,
 * not lost. */
static uint64_t unplaced;
/* Under user-mode qemu an instruction's host address is its guest address
 * plus this one offset, the same for every instruction. */
static uintptr_t guestBase;
static bool guestBaseKnown;
/* The highest guest address: a 32-bit guest's space ends at 4 GiB, so a
 * mapping above it is qemu's own. A 64-bit guest shares the address space
 * with qemu's own images, which tell themselves apart by their machine. */
static uint64_t guestTop = UINT32_MAX;
static unsigned guestMachine; /* ELF e_machine: 40 arm, 183 aarch64; 0 unknown */

/* The ELF machine of the file at `path`, or 0 where it is none. */
static unsigned machineOf(const char* path)
{
    unsigned char header[20];
    FILE* file = fopen(path, "rb");
    if (file == NULL)
        return 0;
    const size_t got = fread(header, 1, sizeof header, file);
    fclose(file);
    if (got != sizeof header || memcmp(header, "\177ELF", 4) != 0)
        return 0;
    return header[5] == 2 ? (unsigned)header[18] << 8 | header[19]
                          : (unsigned)header[19] << 8 | header[18];
}

static Site* siteFor(const struct qemu_plugin_insn* insn)
{
    const uint64_t address = qemu_plugin_insn_vaddr(insn);
    size_t slot = (size_t)((address >> 1) * 2654435761u) & (siteCapacity - 1);
    while (sites[slot].taken) {
        if (sites[slot].address == address)
            return &sites[slot];
        slot = (slot + 1) & (siteCapacity - 1);
    }
    if (sitesTaken >= siteLimit)
        return NULL;
    Site* site = &sites[slot];
    site->taken = true;
    site->address = address;
    site->symbol = qemu_plugin_insn_symbol(insn);
    if (!guestBaseKnown) {
        guestBase = (uintptr_t)qemu_plugin_insn_haddr(insn) - (uintptr_t)address;
        guestBaseKnown = true;
    }
    /* qemu hands over a string of its own allocator; glib's allocator has
     * been the C library's since glib 2.46, so free() releases it. */
    char* text = qemu_plugin_insn_disas(insn);
    snprintf(site->disassembly, sizeof site->disassembly, "%s", text != NULL ? text : "?");
    free(text);
    ++sitesTaken;
    return site;
}

static void blockTranslatedForProfile(qemu_plugin_id_t id, struct qemu_plugin_tb* tb)
{
    (void)id;
    const size_t n = qemu_plugin_tb_n_insns(tb);
    for (size_t i = 0; i < n; ++i) {
        struct qemu_plugin_insn* insn = qemu_plugin_tb_get_insn(tb, i);
        Site* site = siteFor(insn);
        qemu_plugin_register_vcpu_insn_exec_inline(
            insn, QEMU_PLUGIN_INLINE_ADD_U64, site != NULL ? &site->count : &unplaced, 1);
    }
}

/* The files mapped into the guest, from the start of each (its mapping at
 * file offset 0), read from the host's view of this process: the guest's
 * memory is part of it. */
static void printImages(void)
{
    FILE* maps = fopen("/proc/self/maps", "r");
    if (maps == NULL || !guestBaseKnown) {
        if (maps != NULL)
            fclose(maps);
        qemu_plugin_outs("profile: no list of mapped files (no /proc/self/maps); addresses "
                         "outside the main image stay unnamed\n");
        return;
    }
    char entry[512];
    char line[600];
    while (fgets(entry, sizeof entry, maps) != NULL) {
        unsigned long long start, end, offset;
        int pathAt = 0;
        if (sscanf(entry, "%llx-%llx %*s %llx %*s %*s %n", &start, &end, &offset, &pathAt) != 3
            || pathAt == 0 || entry[pathAt] != '/' || offset != 0 || start < guestBase
            || start - guestBase > guestTop)
            continue;
        entry[strcspn(entry, "\n")] = '\0';
        if (guestMachine != 0 && machineOf(entry + pathAt) != guestMachine)
            continue;
        snprintf(line, sizeof line, "image\t0x%08llx\t%s\n", start - guestBase, entry + pathAt);
        qemu_plugin_outs(line);
    }
    fclose(maps);
}

static int byAddress(const void* a, const void* b)
{
    const uint64_t x = ((const Site*)a)->address;
    const uint64_t y = ((const Site*)b)->address;
    return (x > y) - (x < y);
}

/* The guest has stopped: the table is no longer a target of inline adds
 * and may be sorted in place. */
static void atExitWithProfile(qemu_plugin_id_t id, void* userdata)
{
    (void)id;
    (void)userdata;
    size_t used = 0;
    for (size_t slot = 0; slot < siteCapacity; ++slot)
        if (sites[slot].taken && sites[slot].count != 0)
            sites[used++] = sites[slot];
    qsort(sites, used, sizeof *sites, byAddress);
    printImages();
    uint64_t total = unplaced;
    char line[256];
    for (size_t i = 0; i < used; ++i) {
        const Site* site = &sites[i];
        total += site->count;
        snprintf(line, sizeof line, "%llu\t0x%08llx\t%s\t%s\n", (unsigned long long)site->count,
            (unsigned long long)site->address, site->symbol != NULL ? site->symbol : "-",
            site->disassembly);
        qemu_plugin_outs(line);
    }
    if (unplaced != 0) {
        snprintf(line, sizeof line,
            "profile: %llu instructions ran at addresses beyond the table's %d; they are in the "
            "total but on no line above\n",
            (unsigned long long)unplaced, (int)siteLimit);
        qemu_plugin_outs(line);
    }
    snprintf(line, sizeof line, "insns: %llu\n", (unsigned long long)total);
    qemu_plugin_outs(line);
}

__attribute__((visibility("default"))) int qemu_plugin_install(
    qemu_plugin_id_t id, const qemu_info_t* info, int argc, char** argv)
{
    if (info != NULL && info->target_name != NULL) {
        if (strcmp(info->target_name, "aarch64") == 0) {
            guestTop = UINT64_MAX;
            guestMachine = 183;
        } else if (strcmp(info->target_name, "arm") == 0) {
            guestMachine = 40;
        }
    }
    bool profile = false;
    for (int i = 0; i < argc; ++i) {
        if (strcmp(argv[i], "profile=on") == 0) {
            profile = true;
        } else if (strcmp(argv[i], "profile=off") == 0) {
            profile = false;
        } else {
            fprintf(stderr,
                "insncount: unknown argument \"%s\": the only one is profile=on or profile=off "
                "(-plugin LIB,profile=on)\n",
                argv[i]);
            return -1;
        }
    }
    if (profile) {
        sites = calloc(siteCapacity, sizeof *sites);
        if (sites == NULL) {
            fprintf(stderr, "insncount: no memory for the profile's table of %d addresses\n",
                (int)siteCapacity);
            return -1;
        }
        qemu_plugin_register_vcpu_tb_trans_cb(id, blockTranslatedForProfile);
        qemu_plugin_register_atexit_cb(id, atExitWithProfile, NULL);
        return 0;
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, blockTranslated);
    qemu_plugin_register_atexit_cb(id, atExit, NULL);
    return 0;
}
