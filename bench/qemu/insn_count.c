/* A qemu user-mode plugin that counts the guest instructions executed inside
 * one function, callees included: from its entry until control comes back to
 * one of the return points after its call sites.
 *
 *   qemu-arm -plugin ./insn_count.so,entry=0x1e5c,ret=0xd08,ret=0x272a prog
 *
 * Addresses are those of a non-PIE binary (guest virtual addresses). Counting
 * is per translation block: the entry and each return point begin a block of
 * their own, since they are a branch target and the instruction after a call.
 * Prints "insn_count: calls N instructions M" at exit.
 *
 * Debian ships qemu-user with plugin support but without the plugin header,
 * so the few declarations needed are written out here. They follow the
 * plugin interface of qemu 7.2 (plugin API version 1).
 */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef uint64_t qemu_plugin_id_t;
typedef struct qemu_info_t qemu_info_t;
struct qemu_plugin_tb;
enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS, QEMU_PLUGIN_CB_R_REGS, QEMU_PLUGIN_CB_RW_REGS };
typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb *tb);
typedef void (*qemu_plugin_vcpu_udata_cb_t)(unsigned int vcpu_index, void *userdata);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void *userdata);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_vcpu_tb_exec_cb(struct qemu_plugin_tb *tb, qemu_plugin_vcpu_udata_cb_t cb,
                                          enum qemu_plugin_cb_flags flags, void *userdata);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb *tb);
uint64_t qemu_plugin_tb_vaddr(const struct qemu_plugin_tb *tb);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void *userdata);
void qemu_plugin_outs(const char *string);

__attribute__((visibility("default"))) int qemu_plugin_version = 1;

enum { kMaxRet = 16 };

static uint64_t g_entry;
static uint64_t g_ret[kMaxRet];
static int g_n_ret;
static int g_inside;
static uint64_t g_calls;
static uint64_t g_insns;

/* Per block: its instruction count and what it does to the inside flag. */
struct Block {
    uint64_t n;
    int role; /* 0 plain, 1 entry, 2 return point */
};

static void OnExec(unsigned int vcpu, void *udata) {
    const struct Block *b = (const struct Block *)udata;
    (void)vcpu;
    if (b->role == 1) {
        g_inside = 1;
        g_calls++;
    } else if (b->role == 2) {
        g_inside = 0;
    }
    if (g_inside) {
        g_insns += b->n;
    }
}

static void OnTranslate(qemu_plugin_id_t id, struct qemu_plugin_tb *tb) {
    struct Block *b = malloc(sizeof *b); /* lives as long as the block may run */
    const uint64_t pc = qemu_plugin_tb_vaddr(tb);
    (void)id;
    if (b == NULL) {
        return;
    }
    b->n = qemu_plugin_tb_n_insns(tb);
    b->role = 0;
    if (pc == g_entry) {
        b->role = 1;
    }
    for (int i = 0; i < g_n_ret; i++) {
        if (pc == g_ret[i]) {
            b->role = 2;
        }
    }
    qemu_plugin_register_vcpu_tb_exec_cb(tb, OnExec, QEMU_PLUGIN_CB_NO_REGS, b);
}

static void OnExit(qemu_plugin_id_t id, void *udata) {
    char line[128];
    (void)id;
    (void)udata;
    snprintf(line, sizeof line, "insn_count: calls %" PRIu64 " instructions %" PRIu64 "\n", g_calls,
             g_insns);
    qemu_plugin_outs(line);
}

__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id,
                                                               const qemu_info_t *info, int argc,
                                                               char **argv) {
    (void)info;
    for (int i = 0; i < argc; i++) {
        if (strncmp(argv[i], "entry=", 6) == 0) {
            g_entry = strtoull(argv[i] + 6, NULL, 0);
        } else if (strncmp(argv[i], "ret=", 4) == 0 && g_n_ret < kMaxRet) {
            g_ret[g_n_ret++] = strtoull(argv[i] + 4, NULL, 0);
        } else {
            fprintf(stderr, "insn_count: unknown argument %s\n", argv[i]);
            return -1;
        }
    }
    if (g_entry == 0 || g_n_ret == 0) {
        fprintf(stderr, "insn_count: needs entry= and at least one ret=\n");
        return -1;
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, OnTranslate);
    qemu_plugin_register_atexit_cb(id, OnExit, NULL);
    return 0;
}
