/* Twelve savestate slots and the request queue. The host queues; the
 * interrupt check runs savestate_poll at a safe point, where a successful
 * load unwinds into the run loop. Nothing between here and the run loop may
 * own resources: every buffer is freed before psx_scheduler_resume_at. */
#include "state/savestate.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "host/savestate_notify.h"
#include "mods/mod_netplay.h"
#include "mods/mod_runtime_hooks.h"
#include "platform/fs.h"
#include "render/hdtex/gpu_hd_textures.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_kernel.h"
#include "runtime/core/psx_scheduler.h"
#include "runtime/devices/cdrom.h"
#include "runtime/gpu/gpu.h"
#include "state/boot_state.h"

extern "C" {
int psx_netplay_active(void);
int psx_netplay_is_host(void);
uint32_t psx_netplay_rb_sticky_bb_pc(void);
}

namespace fs = std::filesystem;

namespace {

// Valid slots run from 0 to 11. named_path holds that range, so no slot file can be named outside
// it.
constexpr int kSlots = 12;
constexpr uint32_t kThumbMagic = 0x48545350u;
// How long a queued save may wait for a safe resume PC, counted from the first poll that found
// none.
constexpr uint32_t kDeferMs = 2000;
// read_file compares the file's size with this before it allocates, so an oversized residency file
// costs no memory.
constexpr size_t kMaxHdres = 64u * 1024u * 1024u;

// Until this is set named_path answers 0, so no slot can be read, written or listed.
int s_configured = 0;
uint32_t s_bios_checksum = 0;
uint32_t s_entry_pc = 0;
char s_root[512];
char s_bios_token[32];
uint32_t s_openbios_wordsum = 0;
char s_dir[512];
// Goes into the file name between the entry PC and the slot: "_disc2", a copy of the identity
// token, or empty. The 16 bytes just hold "_disc", the ten digits of the largest int and the
// terminator.
char s_disc_token[16];
// "_" and the title's disc identity, the token of a title without disc
// numbers; the files it names fall back to the names without a token.
char s_identity_token[16];

// In the three slot numbers below, -1 means none. For a blob load s_load_pending is 0 merely to
// mark it queued; a non-null s_load_blob is what sends poll_load to the buffer instead of a file.
int s_save_pending = -1;
int s_load_pending = -1;
int s_save_defer_slot = -1;
uint64_t s_save_defer_t0 = 0;
// A heap copy owned here, released through drop_blob.
uint8_t* s_load_blob = nullptr;
size_t s_load_blob_len = 0;
uint32_t s_last_save_pc = 0;
// Latches for the savestate_take_ functions, which hand each one over once and clear it. They are
// separate from the s_status_ values, which stay readable.
int s_save_failed = 0, s_load_failed = 0, s_load_completed = 0;
int s_title_blocked = 0;
char s_unavailable[256];  // why the run has no states; empty when it may have them
char s_refusal[320];      // the last refusal's reason
uint32_t s_status_generation = 0;
int s_status_pending = 0;
int s_status_last_ok = 0;
int s_status_last_load = 0;
int s_status_last_slot = -1;

// When set, replaces the clock that times the deferral of a save. The load timings in mono_ms_f
// ignore it.
uint64_t (*s_clock_ms)(void) = nullptr;

uint64_t mono_ms() {
    if (s_clock_ms) return s_clock_ms();
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}
double mono_ms_f() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// Cuts a long text to cap - 1 bytes and always terminates it: with a cap of 16, a 20-character
// text keeps its first 15. A null src gives an empty text. cap must be at least 1, since dst[0] is
// written first.
void copy_text(char* dst, size_t cap, const char* src) {
    dst[0] = 0;
    if (!src) return;
    size_t n = strlen(src);
    if (n >= cap) n = cap - 1;
    memcpy(dst, src, n);
    dst[n] = 0;
}

// Stops at one character, so the root folder "/" stays itself instead of becoming an empty path.
void drop_trailing_separators(char* p) {
    size_t n = strlen(p);
    while (n > 1 && (p[n - 1] == '/' || p[n - 1] == '\\')) p[--n] = 0;
}

// Creates each missing parent before the folder itself: "/a/b" makes "/a", then "/a/b". The
// results of mkdir are ignored because a folder that already exists is the usual case; a real
// failure shows up when a file is written there.
void make_dirs(const char* path) {
    char w[512];
    copy_text(w, sizeof w, path);
    drop_trailing_separators(w);
    if (!w[0]) return;
    // The scan begins one past the start, so the leading separator, or the one after a drive
    // prefix such as "C:", is never cut into an empty or bare-drive path.
    const size_t start = (w[0] && w[1] == ':') ? 2 : 0;
    for (size_t i = start + 1; w[i]; ++i) {
        if (w[i] == '/' || w[i] == '\\') {
            w[i] = 0;
            mkdir(w, 0777);
            w[i] = '/';
        }
    }
    mkdir(w, 0777);
}

// With s_dir "/s", entry PC 0x80010000, token "_disc2", slot 3 and ".pst" this gives
// "/s/state_80010000_disc2_slot03.pst". An empty s_dir gives a name relative to the working
// folder. A name that does not fit leaves buf empty, so a cut-off path is never used; the refusals
// before that leave buf untouched.
int named_path(int slot, const char* token, const char* ext, char* buf, size_t size) {
    if (!s_configured || !buf || !size || slot < 0 || slot >= kSlots) return 0;
    int n = snprintf(buf, size, "%s%sstate_%08X%s_slot%02d%s", s_dir, s_dir[0] ? "/" : "", s_entry_pc, token,
                     slot, ext);
    if (n < 0 || size_t(n) >= size) {
        buf[0] = 0;
        return 0;
    }
    return 1;
}

// stat follows links, so a slot that links to a snapshot counts, while a folder, a FIFO or an
// empty file does not.
int nonempty_file(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

/* The name a save writes. */
int side_path(int slot, const char* ext, char* buf, size_t size) {
    return named_path(slot, s_disc_token, ext, buf, size);
}

/* The name a read takes: the slot's files under the old name without a
 * token while its snapshot has none under the identity-token name. */
int read_path(int slot, const char* ext, char* buf, size_t size) {
    if (!side_path(slot, ext, buf, size)) return 0;
    // Only files under the identity token have an older name to fall back to. A numbered disc
    // keeps its own name, since a file without a token does not say which disc it belongs to.
    if (!s_identity_token[0] || strcmp(s_disc_token, s_identity_token) != 0) return 1;
    char pst[600], old[600];
    // The choice hangs on the .pst even when ext is ".thumb" or ".hdres", so a slot's picture and
    // textures come from the same set as its snapshot. Judging each file by itself could pair a
    // new snapshot with an old picture.
    if (named_path(slot, s_disc_token, ".pst", pst, sizeof pst) && nonempty_file(pst)) return 1;
    // With no old snapshot either, buf still holds the identity-token name from side_path, and the
    // caller finds that file missing.
    if (!named_path(slot, "", ".pst", old, sizeof old) || !nonempty_file(old)) return 1;
    return named_path(slot, "", ext, buf, size);
}

/* Writes bytes through the platform's atomic replacement (a temporary of
 * this process beside the real file, links followed), so a failed write
 * keeps the old file and a slot that is a link stays one. */
int write_file_atomic(const char* path, const void* data, size_t len, int log) {
    platform::AtomicWrite w;
    if (!platform::atomic_write_begin(path, w, nullptr)) {
        if (log) fprintf(stderr, "savestate: write_slot fopen('%s') failed: %s\n", path, strerror(w.err));
        return 0;
    }
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t put = 0;
    // write may take fewer bytes than asked, so the loop goes on from put until all are out. An
    // interrupted call is simply repeated.
    while (put < len) {
        const ssize_t n = ::write(w.fd, p + put, len - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The error is kept before anything else runs, because fprintf may change errno. A
            // write that takes nothing sets no errno and is reported as a full disk.
            const int err = n < 0 ? errno : ENOSPC;
            if (log)
                fprintf(stderr, "savestate: write_slot fwrite('%s') %zu/%zu failed: %s\n", path, put, len,
                        strerror(err));
            platform::atomic_write_abandon(w);
            return 0;
        }
        put += size_t(n);
    }
    if (!platform::atomic_write_commit(w, nullptr)) {
        if (log)
            fprintf(stderr, "savestate: write_slot flush/close('%s') failed: %s\n", path, strerror(w.err));
        return 0;
    }
    return 1;
}

/* Temporaries that an interrupted save left beside this disc's slot files. */
void remove_stale_slot_temporaries() {
    // side_path builds the names, so s_dir and the disc token must already be set. Files under
    // another token in the same folder are not in the list.
    std::vector<fs::path> files;
    char p[600];
    for (int slot = 0; slot < kSlots; ++slot)
        for (const char* ext : {".pst", ".thumb", ".hdres"})
            if (side_path(slot, ext, p, sizeof p)) files.emplace_back(p);
    platform::remove_stale_temporaries(files);
}

// Reads a whole regular file of 1 to max bytes into a heap buffer that the caller frees. On
// failure the outputs stay null and 0.
int read_file(const char* path, size_t max, uint8_t** out, size_t* out_size) {
    *out = nullptr;
    *out_size = 0;
    platform::RegularFile f;  // a FIFO or device under a slot's name is no slot
    if (!f.open(path, nullptr)) return 0;
    const uint64_t sz = f.size();
    if (sz == 0 || sz > max) return 0;
    uint8_t* b = static_cast<uint8_t*>(malloc(size_t(sz)));
    if (!b) return 0;
    // A file that shrank after its size was taken gives a short read, which counts as a failure
    // instead of leaving the buffer's tail unset.
    if (f.read_at(0, b, size_t(sz)) != int64_t(sz)) {
        free(b);
        return 0;
    }
    *out = b;
    *out_size = size_t(sz);
    return 1;
}

// Accepts "state_80010000_slot03.pst": eight hex digits take i from 6 to 14, "_slot" to 19, the
// two digits to 21, and the four characters of ".pst" end the name at 25. A name with a disc token
// fails, because "_slot" must follow the hex digits directly.
int legacy_name(const std::string& n) {
    // state_ + 1..8 hex + _slot + 2 digits + .pst
    if (n.size() < 6 || n.compare(0, 6, "state_") != 0) return 0;
    size_t i = 6, h = 0;
    while (i < n.size() && isxdigit(static_cast<unsigned char>(n[i]))) ++i, ++h;
    if (h < 1 || h > 8) return 0;
    if (n.compare(i, 5, "_slot") != 0) return 0;
    i += 5;
    if (i + 2 > n.size() || !isdigit(static_cast<unsigned char>(n[i])) || !isdigit(static_cast<unsigned char>(n[i + 1])))
        return 0;
    i += 2;
    return n.size() == i + 4 && n.compare(i, 4, ".pst") == 0;
}

// Tells from the first 12 bytes which BIOS a snapshot was made with: the magic, a second word from
// 7 to 9, and a third equal to the configured word sum. With a word sum of 0 there is nothing to
// compare, and every file counts as not OpenBIOS.
int is_openbios_file(const fs::path& p) {
    if (!s_openbios_wordsum) return 0;
    platform::RegularFile f;
    uint8_t h[12];
    if (!f.open(p, nullptr) || f.read_at(0, h, 12) != 12) return 0;
    // Builds each word from bytes, lowest first, so neither the host's byte order nor the
    // alignment of h matters.
    auto rd = [&](int o) { return uint32_t(h[o]) | uint32_t(h[o + 1]) << 8 | uint32_t(h[o + 2]) << 16 | uint32_t(h[o + 3]) << 24; };
    const uint32_t v = rd(4);
    return rd(0) == BOOT_STATE_MAGIC && v >= 7 && v <= 9 && rd(8) == s_openbios_wordsum;
}

// Sorts old slot files lying directly in the root into one folder per BIOS. The marker file
// written at the end makes later starts return at once, even when nothing was moved.
void migrate_legacy() {
    std::error_code ec;
    const fs::path root(s_root);
    if (fs::exists(root / ".pst_bios_isolated", ec)) return;
    int moved = 0, skipped = 0;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (!it->is_regular_file(e2)) continue;
        const std::string name = it->path().filename().string();
        if (!legacy_name(name)) continue;
        const fs::path dir = root / (is_openbios_file(it->path()) ? "openbios" : "scph1001");
        make_dirs(dir.c_str());
        const fs::path target = dir / name;
        // rename would replace an existing file, so a name already taken in the target folder is
        // left in the root and counted as skipped.
        if (!fs::exists(target, e2) && rename(it->path().c_str(), target.c_str()) == 0)
            ++moved;
        else
            ++skipped;
    }
    char text[128];
    snprintf(text, sizeof text, "karvo-pst-bios-isolated-v1\nmoved=%d\nskipped=%d\n", moved, skipped);
    write_file_atomic((root / ".pst_bios_isolated").c_str(), text, strlen(text), 0);
    if (moved || skipped)
        printf("karvo: savestate BIOS isolate \xE2\x80\x94 migrated %d legacy .pst (skipped %d) under %s\n", moved,
               skipped, s_root);
}

// Only counts and reports; no file is renamed or removed. The size test makes room for both
// "state_" and ".pst", ten characters together, with something in between.
void report_unscoped_legacy() {
    std::error_code ec;
    int count = 0;
    for (fs::directory_iterator it(fs::path(s_dir), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string n = it->path().filename().string();
        if (n.size() > 10 && n.compare(0, 6, "state_") == 0 && n.compare(n.size() - 4, 4, ".pst") == 0 &&
            n.find("_disc") == std::string::npos)
            ++count;
    }
    if (count > 0) {
        printf("karvo: %d savestate(s) in %s predate per-disc naming and are not listed; nothing in them says which "
               "disc they were taken on, so rename with the disc token to use one.\n",
               count, s_dir);
        fflush(stdout);
    }
}

// Tells both the console and the frontend. A blob load has no slot and passes -1, which reaches
// the frontend as 0xFFFFFFFF.
void refuse(int is_load, int slot, const char* why) {
    fprintf(stderr, "savestate: %s\n", why);
    psx_frontend_on_savestate_refused(is_load, uint32_t(slot), why);
}

void note_refusal(const char* why) {
    copy_text(s_refusal, sizeof s_refusal, why);
}

/* The rows every request shares; 1 when it may be queued. */
int request_allowed(int is_load, int slot, int protocol) {
    // Cleared on every call, so savestate_refusal_reason never gives an earlier request's reason
    // after one that was allowed.
    s_refusal[0] = 0;
    // The protocol calls skip this row alone; the later ones bind them too. That is how the synced
    // netplay path can queue what a local key press may not.
    if (!protocol && psx_netplay_active()) {
        if (psx_netplay_is_host()) {
            fprintf(stderr, "savestate: during netplay use host Shift+F / F (synced path)\n");
            note_refusal("during netplay the host saves and loads through the synced path");
        } else {
            fprintf(stderr, "savestate: netplay guest cannot save/load (host-only)\n");
            note_refusal("a netplay guest cannot save or load states");
        }
        return 0;
    }
    if (s_title_blocked) {
        refuse(is_load, slot, "Save states are unavailable in this game mode");
        note_refusal("save states are unavailable in this game mode");
        return 0;
    }
    if (!psx_mod_netplay_savestates_supported()) {
        refuse(is_load, slot, "Save states are unavailable in this netplay mode");
        note_refusal("save states are unavailable in this netplay mode");
        return 0;
    }
    if (!s_configured) {
        if (s_unavailable[0]) {
            // Start-up has said why once; the request only repeats it.
            char toast[300];
            snprintf(toast, sizeof toast, "Save states are unavailable: %s", s_unavailable);
            fprintf(stderr, "savestate: unavailable, %s\n", s_unavailable);
            psx_frontend_on_savestate_refused(is_load, uint32_t(slot), toast);
            note_refusal(s_unavailable);
        } else {
            fprintf(stderr, "savestate: not configured\n");
            psx_frontend_on_savestate_refused(is_load, uint32_t(slot), "Save states are not available yet");
            note_refusal("save states are not set up yet");
        }
        return 0;
    }
    // Tested after s_configured, so a request made before set-up hears that reason whatever slot
    // it names.
    if (slot < 0 || slot >= kSlots) {
        snprintf(s_refusal, sizeof s_refusal, "slot %d is outside 0-%d", slot, kSlots - 1);
        return 0;
    }
    // Only loads need the scheduler, since a successful load ends in psx_scheduler_resume_at.
    // Saves pass.
    if (is_load && !psx_hle_scheduler_enabled()) {
        fprintf(stderr,
                "savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot load states.\n");
        psx_frontend_on_savestate_refused(is_load, uint32_t(slot), "Cannot load: this run uses the legacy thread scheduler");
        note_refusal("this run uses the legacy thread scheduler, which cannot load states");
        return 0;
    }
    return 1;
}

// One save can wait at a time and a later request replaces it. Only numbers and flags are set
// here; the snapshot is taken in poll_save.
void queue_save(int slot) {
    if (s_save_pending >= 0)
        fprintf(stderr, "savestate: save of slot %d replaces the queued save of slot %d\n", slot, s_save_pending);
    s_save_pending = slot;
    s_status_last_slot = slot;
    s_save_failed = 0;
    s_last_save_pc = 0;
    // Forgets a deferral in progress, so asking again for the same slot starts a fresh waiting
    // time instead of inheriting one that has nearly run out.
    s_save_defer_slot = -1;
    s_status_pending = 1;
    s_status_last_load = 0;
    psx_irq_want_poll();
}

void queue_load(int slot) {
    if (s_load_pending >= 0)
        fprintf(stderr, "savestate: load of slot %d replaces the queued load of %s%d\n", slot,
                s_load_blob ? "blob " : "slot ", s_load_pending);
    s_load_pending = slot;
    s_status_last_slot = slot;
    s_load_failed = 0;
    s_load_completed = 0;
    s_status_pending = 1;
    s_status_last_load = 1;
    psx_irq_want_poll();
}

// May be called with no blob held, as free accepts null. The pointer and length are cleared
// together so that poll_load does not take a freed buffer for a queued one.
void drop_blob() {
    free(s_load_blob);
    s_load_blob = nullptr;
    s_load_blob_len = 0;
}

// Whether a run can continue at this address. Zero, unaligned addresses (MIPS instructions are
// four bytes), 0x80000000 and the exception vectors 0x80000080 and 0xBFC00180 are refused before
// the dispatcher is asked. Saving picks its PC with this and loading passes it to boot_state, so
// both hold to one rule.
int resumable(uint32_t pc) {
    return pc && pc != 0x80000000u && (pc & 3u) == 0 && pc != 0x80000080u && pc != 0xBFC00180u &&
           psx_is_dispatchable(pc);
}

// Ends a request in the status. The generation goes up for success and failure alike, so a reader
// can tell a new result from an earlier one with the same slot and outcome.
void finish(int ok) {
    s_status_generation++;
    s_status_pending = 0;
    s_status_last_ok = ok;
}

// Runs on each poll while a save is queued. It finds a PC to resume at and writes the snapshot, or
// leaves s_save_pending set so that the next poll tries again. A null cpu is handled like a
// missing PC.
void poll_save(CPUState* cpu, uint32_t hint) {
    const int slot = s_save_pending;
    const uint32_t site = psx_irq_resume_context_snapshot_site();
    // Candidates in order of preference: the first resumable one is taken, and the safety test
    // below applies to that one alone. The context's own PC counts only while a snapshot site is
    // active, and the return address in register 31 comes last.
    const uint32_t cand[7] = {site ? psx_irq_resume_context_snapshot_pc() : 0u,
                              hint,
                              cpu ? cpu->pc : 0u,
                              psx_compiled_irq_resume_pc(),
                              psx_last_irq_check_pc(),
                              psx_netplay_rb_sticky_bb_pc(),
                              cpu ? cpu->gpr[31] : 0u};
    uint32_t pc = 0;
    for (uint32_t c : cand)
        if (resumable(c)) {
            pc = c;
            break;
        }
    const int safe = pc ? psx_irq_resume_context_snapshot_safe_at(pc) : 0;
    // Without a hint the chosen PC must be where the CPU stands, or the saved registers would
    // belong to another place in the program. The top three bits are masked off because they
    // select a mirror of the same memory: 0x80012340 and 0xA0012340 differ by 0x20000000, which
    // the mask removes.
    const int matches = hint != 0 || (cpu && cpu->pc && ((pc ^ cpu->pc) & 0x1FFFFFFFu) == 0);
    if (!pc || !safe || !matches || !cpu) {
        const uint64_t now = mono_ms();
        char detail[256];
        snprintf(detail, sizeof detail,
                 "(hint=0x%08X cpu=0x%08X compiled=0x%08X last=0x%08X sticky=0x%08X ra=0x%08X safe=%d site=%d)", hint,
                 cand[2], cand[3], cand[4], cand[5], cand[6], safe, int(site));
        // The first failed poll for this slot starts the clock and logs once; later ones stay
        // quiet. If it starts at 5000 ms, a poll at 6999 still waits and one at 7000 gives the
        // save up.
        if (s_save_defer_slot != slot) {
            s_save_defer_slot = slot;
            s_save_defer_t0 = now;
            fprintf(stderr, "savestate: deferring slot %d \xE2\x80\x94 no safe resume PC %s\n", slot, detail);
            return;
        }
        if (now - s_save_defer_t0 < kDeferMs) return;
        s_save_pending = -1;
        s_save_defer_slot = -1;
        s_last_save_pc = 0;
        s_save_failed = 1;
        finish(0);
        fprintf(stderr, "savestate: SAVE FAILED slot %d \xE2\x80\x94 no safe resume PC %s\n", slot, detail);
        psx_frontend_on_savestate_notify(0, uint32_t(slot), 0);
        return;
    }
    // Taken off the queue before writing, so every way out below leaves nothing pending and
    // savestate_poll can go on to a queued load.
    s_save_pending = -1;
    s_save_defer_slot = -1;
    if (!hint) fprintf(stderr, "savestate: slot %d resume_pc was 0 \xE2\x80\x94 using fallback pc=0x%08X\n", slot, pc);
    char path[600];
    if (!side_path(slot, ".pst", path, sizeof path)) {
        fprintf(stderr,
                "savestate: SAVE FAILED slot %d: no slot file (save states are not set up, or the slot "
                "is out of range)\n",
                slot);
        s_last_save_pc = 0;
        s_save_failed = 1;
        finish(0);
        psx_frontend_on_savestate_notify(0, uint32_t(slot), 0);
        return;
    }
    make_dirs(s_dir);
    // The chosen PC goes into a copy; the running machine must keep its own.
    CPUState copy = *cpu;
    copy.pc = pc;
    const int ok = boot_state_save(&copy, s_bios_checksum, s_entry_pc, path);
    // The copy's clock-derived fields are the only ones the writer may have touched.
    if (ok) {
        s_last_save_pc = pc;
        s_save_failed = 0;
        savestate_capture_thumb(slot);
        char hd[600];
        if (side_path(slot, ".hdres", hd, sizeof hd)) {
            void* block = nullptr;
            size_t len = 0;
            // The residency block is an extra: failing to write it does not fail the save.
            if (gpu_hd_textures_residency_save(&block, &len) && block) {
                write_file_atomic(hd, block, len, 0);
                free(block);
            } else {
                // With no residency to store, a file from this slot's earlier save must go, or the
                // next load would apply it to a snapshot it does not belong to.
                remove(hd);
            }
        }
    } else {
        s_last_save_pc = 0;
        s_save_failed = 1;
    }
    finish(ok);
    if (ok)
        fprintf(stderr, "savestate: SAVED slot %d @ pc=0x%08X -> %s\n", slot, pc, path);
    else
        fprintf(stderr, "savestate: SAVE FAILED slot %d @ pc=0x%08X -> %s: %s\n", slot, pc, path,
                boot_state_last_error()[0] ? boot_state_last_error() : "the snapshot could not be written");
    psx_frontend_on_savestate_notify(0, uint32_t(slot), ok);
}

/* Puts the machine back as it was before a failed load. */
void restore_fallback(int have_fallback, CPUState* cpu) {
    if (!have_fallback) {
        fprintf(stderr, "savestate: no fallback snapshot \xE2\x80\x94 machine may be partly restored\n");
        return;
    }
    const int back = boot_state_fallback_restore(cpu);
    boot_state_log_flush();  // the restore's own line comes first
    if (back) {
        psx_cycles_resync_after_restore(cpu);
        interrupts_resync_after_restore();
        fprintf(stderr, "savestate: machine restored from the pre-load snapshot\n");
    } else {
        fprintf(stderr, "savestate: pre-load snapshot did not restore \xE2\x80\x94 machine may be partly restored\n");
    }
}

void poll_load(CPUState* cpu) {
    const int slot = s_load_pending;
    // Cleared first because a successful load does not come back here; left set, the same load
    // would run again at the next poll.
    s_load_pending = -1;
    const double t0 = mono_ms_f();
    // The machine as it is, to go back to should applying fail half way.
    const int have_fallback = boot_state_fallback_take(cpu, s_bios_checksum, s_entry_pc);
    const double t_fallback = mono_ms_f();
    const int blob = s_load_blob != nullptr;
    int ok = 0;
    char path[600] = "";
    // A snapshot that cannot resume is refused before it changes anything.
    if (blob) {
        // drop_blob sets s_load_blob_len to 0, and the failure message still needs the size.
        const size_t len = s_load_blob_len;
        ok = boot_state_load_buffer_resumable(s_load_blob, len, s_bios_checksum, s_entry_pc, cpu, resumable);
        // Freed whether or not the load worked, so the buffer is gone before the resume below.
        drop_blob();
        // A refused resume PC has its own message further down; this test keeps one failure from
        // being logged twice.
        if (!ok && !boot_state_last_load_refused_pc(nullptr))
            fprintf(stderr, "savestate: LOAD FAILED blob (%zu bytes, entry=%08X)%s%s\n", len, s_entry_pc,
                    boot_state_last_error()[0] ? ": " : "", boot_state_last_error());
    } else if (read_path(slot, ".pst", path, sizeof path)) {
        ok = boot_state_load_resumable(path, s_bios_checksum, s_entry_pc, cpu, resumable);
        if (!ok && !boot_state_last_load_refused_pc(nullptr))
            fprintf(stderr, "savestate: LOAD FAILED slot %d %s%s%s\n", slot, path,
                    boot_state_last_error()[0] ? ": " : "", boot_state_last_error());
    } else {
        fprintf(stderr, "savestate: LOAD FAILED slot %d (no path)\n", slot);
    }
    uint32_t refused_pc = 0;
    if (!ok && boot_state_last_load_refused_pc(&refused_pc))
        fprintf(stderr, "savestate: LOAD FAILED slot %d \xE2\x80\x94 resume pc=0x%08X (null/undispatchable)%s\n", slot,
                refused_pc, blob ? " [blob]" : "");
    // A snapshot refused before applying left the machine untouched, so restoring then would be
    // needless work.
    if (!ok && boot_state_last_load_began_apply()) restore_fallback(have_fallback, cpu);
    if (!ok) {
        s_load_failed = 1;
        psx_frontend_on_savestate_notify(1, uint32_t(slot), 0);
        finish(0);
        return;
    }
    const double t_boot = mono_ms_f();
    // These derive their state from the restored CPU and must run before anything resumes on it.
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    cdrom_accelerate_after_savestate();
    // The latch, the status and the notices all have to be done before the last line, since
    // control does not return from there.
    s_load_completed = 1;
    finish(1);
    psx_frontend_on_savestate_loaded();
    // A blob belongs to no slot, so there is no residency file to look for. For a slot, a missing
    // or refused one leaves the load successful.
    if (!blob) {
        char hd[600];
        uint8_t* block = nullptr;
        size_t len = 0;
        if (read_path(slot, ".hdres", hd, sizeof hd) && read_file(hd, kMaxHdres, &block, &len)) {
            if (!gpu_hd_textures_residency_load(block, len))
                fprintf(stderr,
                        "savestate: slot %d HD texture residency not restored (different pack or VRAM); replacements "
                        "resume on new uploads\n",
                        slot);
            free(block);
        }
    }
    const double t_end = mono_ms_f();
    // The fallback, boot and poll_total times all count from t0, so boot includes the fallback;
    // only frontend is a span of its own.
    boot_state_log_later(
        "savestate: LOADED slot %d -> resuming pc=0x%08X (fallback=%.1f boot=%.1f frontend=%.1f "
        "poll_total=%.1f ms)%s",
        slot, cpu->pc, t_fallback - t0, t_boot - t0, t_end - t_boot, t_end - t0, blob ? " [blob]" : "");
    boot_state_log_kick();
    psx_frontend_on_savestate_notify(1, uint32_t(slot), 1);
    psx_scheduler_resume_at(cpu->pc);
}

}  // namespace

extern "C" {

// The disc identity and scope should be set before this: the search for stale temporaries, the
// notice about old names and the choice of the newest slot all build file names from the token in
// force at that moment.
void savestate_configure(const char* root, uint32_t bios_checksum, uint32_t entry_pc, const char* bios_token,
                         uint32_t openbios_wordsum) {
    s_configured = 1;
    // The first load then costs what the later ones do.
    boot_state_warm_load_buffers(nullptr, nullptr);
    s_bios_checksum = bios_checksum;
    s_entry_pc = entry_pc;
    s_root[0] = s_dir[0] = s_bios_token[0] = 0;
    s_openbios_wordsum = openbios_wordsum;
    // Without a root the run is still configured, and the slot files get names relative to the
    // working folder.
    if (!root || !*root) return;
    copy_text(s_root, sizeof s_root, root);
    drop_trailing_separators(s_root);
    if (bios_token && *bios_token) {
        copy_text(s_bios_token, sizeof s_bios_token, bios_token);
        migrate_legacy();
        char d[1100];
        int n = snprintf(d, sizeof d, "%s/%s", s_root, s_bios_token);
        // A folder path too long for s_dir falls back to the root instead of being cut into the
        // name of some other folder.
        copy_text(s_dir, sizeof s_dir, n > 0 && size_t(n) < sizeof s_dir ? d : s_root);
        make_dirs(s_dir);
        // Only for numbered discs. Under the identity token read_path still finds files without a
        // token, so there is nothing to report.
        if (s_disc_token[0] && strcmp(s_disc_token, s_identity_token) != 0) report_unscoped_legacy();
    } else {
        copy_text(s_dir, sizeof s_dir, s_root);
        make_dirs(s_dir);
    }
    remove_stale_slot_temporaries();
    // The slot written last is the likeliest to be loaded: its first load
    // then finds it inflated.
    int newest = -1;
    int64_t newest_time = 0;
    for (int slot = 0; slot < kSlots; ++slot) {
        int64_t t = 0;
        // Only a strictly later time replaces the candidate, so among equal times the lowest slot
        // wins.
        if (savestate_slot_mtime(slot, &t) && (newest < 0 || t > newest_time)) newest = slot, newest_time = t;
    }
    if (newest >= 0) savestate_prepare_slot(newest);
}

void savestate_prepare_slot(int slot) {
    char path[600];
    if (savestate_slot_exists(slot) && read_path(slot, ".pst", path, sizeof path))
        boot_state_prepare_file(path);
}

// The identity token is copied at the time of the call, so savestate_set_disc_identity has to come
// first. A disc number of 0 or less selects the identity token.
void savestate_set_disc_scope(int disc) {
    if (disc > 0)
        snprintf(s_disc_token, sizeof s_disc_token, "_disc%d", disc);
    else
        copy_text(s_disc_token, sizeof s_disc_token, s_identity_token);
}

void savestate_set_disc_identity(const char* identity) {
    s_identity_token[0] = 0;
    if (!identity || !*identity) return;
    // Letters and digits only, so the token can never leave the folder.
    const size_t n = strlen(identity);
    // The token needs room for "_" and the terminator, so an identity may have at most 14
    // characters. One that is too long or holds another character leaves no identity token at all.
    if (n > sizeof s_identity_token - 2) return;
    for (size_t i = 0; i < n; ++i)
        if (!isalnum(static_cast<unsigned char>(identity[i]))) return;
    snprintf(s_identity_token, sizeof s_identity_token, "_%s", identity);
}

int savestate_title_blocked(void) {
    return s_title_blocked;
}

// Blocking also cancels what is queued and sets the failed latches for it, so a caller waiting on
// one gets an answer. Unblocking brings no request back.
int savestate_set_title_blocked(int blocked) {
    if (blocked) {
        if (s_save_pending >= 0 || s_save_defer_slot >= 0) s_save_failed = 1;
        if (s_load_pending >= 0) s_load_failed = 1;
        s_save_pending = s_load_pending = s_save_defer_slot = -1;
        s_last_save_pc = 0;
        s_status_pending = 0;
        drop_blob();
    }
    s_title_blocked = blocked ? 1 : 0;
    return s_title_blocked;
}

void savestate_set_unavailable_reason(const char* why) {
    copy_text(s_unavailable, sizeof s_unavailable, why);
}

const char* savestate_unavailable_reason(void) {
    return s_unavailable;
}

const char* savestate_refusal_reason(void) {
    return s_refusal;
}

const char* savestate_dir(void) {
    return s_dir;
}
const char* savestate_root_dir(void) {
    return s_root;
}
const char* savestate_bios_token(void) {
    return s_bios_token;
}
uint32_t savestate_openbios_wordsum(void) {
    return s_openbios_wordsum;
}
void savestate_get_integrity(uint32_t* bios_checksum, uint32_t* entry_pc) {
    if (bios_checksum) *bios_checksum = s_bios_checksum;
    if (entry_pc) *entry_pc = s_entry_pc;
}

// Gives the name a save would write, which is not always the file a load reads: an old slot
// without a token is found only through read_path.
int savestate_slot_path(int slot, char* buf, size_t size) {
    return side_path(slot, ".pst", buf, size);
}

int savestate_slot_exists(int slot) {
    char p[600];
    if (!read_path(slot, ".pst", p, sizeof p)) return 0;
    return nonempty_file(p);
}

int savestate_slot_mtime(int slot, int64_t* out_time) {
    if (out_time) *out_time = 0;
    char p[600];
    if (!read_path(slot, ".pst", p, sizeof p)) return 0;
    struct stat st;
    if (stat(p, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return 0;
    if (out_time) *out_time = int64_t(st.st_mtime);
    return 1;
}

// The buffer is the caller's to free. Files above BOOT_STATE_MAX_BYTES are refused before any
// allocation.
int savestate_read_slot(int slot, uint8_t** out, size_t* out_size) {
    if (!out || !out_size) return 0;
    *out = nullptr;
    *out_size = 0;
    char p[600];
    if (!read_path(slot, ".pst", p, sizeof p)) return 0;
    return read_file(p, BOOT_STATE_MAX_BYTES, out, out_size);
}

// The reason is "not_configured", "missing", or whatever the snapshot check reports. The machine
// is not changed, but the whole file is read, so a call is not cheap.
int savestate_slot_compatible(int slot, char* reason, size_t reason_size) {
    if (reason && reason_size) reason[0] = 0;
    if (!s_configured) {
        if (reason && reason_size) copy_text(reason, reason_size, "not_configured");
        return 0;
    }
    uint8_t* b = nullptr;
    size_t n = 0;
    if (!savestate_read_slot(slot, &b, &n)) {
        if (reason && reason_size) copy_text(reason, reason_size, "missing");
        return 0;
    }
    int ok = boot_state_check_buffer(b, n, s_bios_checksum, s_entry_pc, reason, reason_size);
    free(b);
    return ok;
}

int savestate_read_thumb(int slot, uint32_t* pixels, int width, int height) {
    if (width != SAVESTATE_THUMB_W || height != SAVESTATE_THUMB_H || !pixels) return 0;
    char p[600];
    if (!read_path(slot, ".thumb", p, sizeof p)) return 0;
    platform::RegularFile f;
    if (!f.open(p, nullptr)) return 0;
    uint32_t h[3];
    const size_t pixel_bytes = size_t(4) * SAVESTATE_THUMB_W * SAVESTATE_THUMB_H;
    // The three header words take 12 bytes and the pixels follow directly. They are read only once
    // the magic and both dimensions match.
    return f.read_at(0, h, sizeof h) == int64_t(sizeof h) && h[0] == kThumbMagic &&
           h[1] == SAVESTATE_THUMB_W && h[2] == SAVESTATE_THUMB_H &&
           f.read_at(sizeof h, pixels, pixel_bytes) == int64_t(pixel_bytes);
}

int savestate_capture_thumb(int slot) {
    char p[600];
    if (!side_path(slot, ".thumb", p, sizeof p)) return 0;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // A display that reports no size yet is sampled as 320 by 240, so the scaling below never
    // works with zero.
    const int w = info.width ? int(info.width) : 320, h = info.height ? int(info.height) : 240;
    // Static to keep the picture off the stack, so two captures must not run at once.
    static uint32_t buf[3 + SAVESTATE_THUMB_W * SAVESTATE_THUMB_H];
    buf[0] = kThumbMagic;
    buf[1] = SAVESTATE_THUMB_W;
    buf[2] = SAVESTATE_THUMB_H;
    // Takes the nearest source pixel without blending: on a 640-wide display the column half way
    // across the thumbnail reads column 320. Alpha is forced to opaque, and a disabled display
    // gives plain black.
    for (int y = 0; y < SAVESTATE_THUMB_H; ++y)
        for (int x = 0; x < SAVESTATE_THUMB_W; ++x)
            buf[3 + y * SAVESTATE_THUMB_W + x] =
                info.disabled ? 0xFF000000u
                              : (gpu_display_pixel_argb(&info, x * w / SAVESTATE_THUMB_W, y * h / SAVESTATE_THUMB_H) |
                                 0xFF000000u);
    return write_file_atomic(p, buf, sizeof buf, 0);
}

int savestate_write_slot(int slot, const uint8_t* data, size_t length) {
    if (!data || !length) return 0;
    char p[600];
    if (!side_path(slot, ".pst", p, sizeof p)) {
        fprintf(stderr, "savestate: write_slot=%d failed (not configured / bad slot) dir='%s' configured=%d\n", slot,
                s_dir, s_configured);
        return 0;
    }
    make_dirs(s_dir);
    return write_file_atomic(p, data, length, 1);
}

int savestate_request_save(int slot) {
    if (!request_allowed(0, slot, 0)) return 0;
    queue_save(slot);
    return 1;
}

int savestate_request_load(int slot) {
    if (!request_allowed(1, slot, 0)) return 0;
    queue_load(slot);
    return 1;
}

int savestate_request_save_protocol(int slot) {
    if (!request_allowed(0, slot, 1)) return 0;
    queue_save(slot);
    return 1;
}

int savestate_request_load_protocol(int slot) {
    // poll_load prefers a held blob over the slot's file, so an earlier one has to go before this
    // slot is queued.
    drop_blob();
    if (!request_allowed(1, slot, 1)) return 0;
    queue_load(slot);
    return 1;
}

int savestate_request_load_blob_protocol(const uint8_t* data, size_t size) {
    if (s_title_blocked) {
        refuse(1, -1, "Save states are unavailable in this game mode");
        return 0;
    }
    if (!psx_mod_netplay_savestates_supported()) {
        refuse(1, -1, "Save states are unavailable in this netplay mode");
        return 0;
    }
    if (!s_configured) {
        fprintf(stderr, "savestate: load_blob \xE2\x80\x94 not configured\n");
        return 0;
    }
    if (!data || size < 1 || size > BOOT_STATE_MAX_BYTES) return 0;
    if (!psx_hle_scheduler_enabled()) {
        fprintf(stderr, "savestate: load_blob requires the HLE scheduler\n");
        return 0;
    }
    // The new copy is made before the old blob is dropped, so a failed allocation leaves an
    // earlier queued load intact. The caller may release its data as soon as this returns.
    uint8_t* copy = static_cast<uint8_t*>(malloc(size));
    if (!copy) {
        fprintf(stderr, "savestate: load_blob malloc(%zu) failed\n", size);
        return 0;
    }
    memcpy(copy, data, size);
    drop_blob();
    s_load_blob = copy;
    s_load_blob_len = size;
    s_load_failed = 0;
    s_load_completed = 0;
    s_load_pending = 0;
    psx_irq_want_poll();
    return 1;
}

// A deferred save still counts as pending, because its slot stays set while it waits.
int savestate_pending(void) {
    return s_save_pending >= 0 || s_load_pending >= 0;
}

void savestate_poll(CPUState* cpu, uint32_t resume_pc) {
    if (s_save_pending < 0 && s_load_pending < 0) return;
    // While a mod function entry is active nothing is taken off the queue; the request waits for a
    // later poll.
    if (psx_mod_function_entry_active()) return;
    // The save goes first: a successful load does not return, and the save is meant to hold the
    // machine as it is before that load. While the save is deferred the load waits as well.
    if (s_save_pending >= 0) {
        poll_save(cpu, resume_pc);
        if (s_save_pending >= 0) return;  // deferred
    }
    if (s_load_pending >= 0 && cpu) poll_load(cpu);
}

// Writes the members without the surrounding braces, for a caller that places them in an object of
// its own. last_slot is -1 until a request has been queued.
void savestate_status_json(char* buf, size_t size) {
    if (!buf || !size) return;
    snprintf(buf, size, "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d",
             s_status_generation, s_status_pending, s_status_last_ok, s_status_last_load ? "load" : "save",
             s_status_last_slot);
}

int savestate_take_load_completed(void) {
    int v = s_load_completed;
    s_load_completed = 0;
    return v;
}
int savestate_take_load_failed(void) {
    int v = s_load_failed;
    s_load_failed = 0;
    return v;
}
int savestate_take_save_failed(void) {
    int v = s_save_failed;
    s_save_failed = 0;
    return v;
}
// Zero from the moment a save is queued until it succeeds, and after a failed one.
uint32_t savestate_last_save_pc(void) {
    return s_last_save_pc;
}

// Null goes back to the monotonic clock.
void savestate_set_clock_for_tests(uint64_t (*now_ms)(void)) {
    s_clock_ms = now_ms;
}

// Puts the variables above back to their starting values, the test clock included. Whatever new
// state is added there has to be reset here too, or it carries over from one test to the next.
void savestate_reset_for_tests(void) {
    drop_blob();
    s_configured = 0;
    s_bios_checksum = s_entry_pc = s_openbios_wordsum = 0;
    s_root[0] = s_dir[0] = s_bios_token[0] = s_disc_token[0] = s_identity_token[0] = 0;
    s_save_pending = s_load_pending = s_save_defer_slot = -1;
    s_save_defer_t0 = 0;
    s_last_save_pc = 0;
    s_save_failed = s_load_failed = s_load_completed = 0;
    s_title_blocked = 0;
    s_unavailable[0] = s_refusal[0] = 0;
    s_status_generation = 0;
    s_status_pending = s_status_last_ok = s_status_last_load = 0;
    s_status_last_slot = -1;
    s_clock_ms = nullptr;
}

}  // extern "C"
