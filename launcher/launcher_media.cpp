// Media selection, the disc roster, the BIOS choice and the Play and setup
// rules of the launcher model.
#include "launcher/launcher_media.h"
#include "platform/fs.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "launcher/sha1.h"
#include "runtime/core/crc32.h"
#include "runtime/core/psx_sha256.h"

namespace fs = std::filesystem;

namespace {

// Turns a chosen media path, disc slot or BIOS path into model state, and answers from that state
// whether Play, setup and netplay may go ahead. launcher_model_set_rom is the hub: disc selection
// and sibling autofill end in it when they touch the selected slot, and it measures, hashes,
// matches the roster and starts the disc check. That check runs on a worker thread and leaves its
// answer in s_disc under s_disc_mutex; launcher_model_poll_disc_check must then be called to copy
// it into the model. BIOS changes go through the host's callback, and the rule functions read the
// flags this leaves behind.
constexpr size_t kPathCap = 512;
// Text of the latest refused path, shared by all models. An accepted call to
// launcher_model_set_rom or launcher_model_set_disc_path empties it.
char s_media_refusal[160];

// Copies at most cap - 1 characters and terminates the result; a null source gives an empty
// string. memmove lets source and destination overlap, as when a model buffer is passed back to
// its own setter.
void put(char* dst, size_t cap, const char* src) {
    if (!cap) return;
    const size_t n = src ? strnlen(src, cap - 1) : 0;
    if (n && dst != src) std::memmove(dst, src, n);
    dst[n] = '\0';
}

// Counts the terminator: with the default cap 511 characters fit and 512 do not. Null fits,
// because put turns it into an empty string.
bool fits(const char* p, size_t cap = kPathCap) {
    return !p || std::strlen(p) < cap;
}

// A regular file that opens for reading; the probe never waits on a FIFO.
bool opens_for_reading(const char* path) {
    if (!path || !*path) return false;
    platform::RegularFile f;
    return f.open(path, nullptr);
}

// Accepts both separators, whichever comes last: "C:\games/a.bin" gives "a.bin". A path that ends
// in a separator gives an empty string.
const char* leaf_of(const char* p) {
    const char* a = std::strrchr(p, '/');
    const char* b = std::strrchr(p, '\\');
    const char* s = a > b ? a : b;
    return s ? s + 1 : p;
}

// Folds ASCII letters only; bytes outside A to Z must match exactly. Used for hex digests and for
// BIOS paths.
bool equal_ci(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = char(x + 32);
        if (y >= 'A' && y <= 'Z') y = char(y + 32);
        if (x != y) return false;
        if (!x) return true;
    }
}

bool disc_profile(const LauncherModel* m) {
    return m->profile && m->profile->disc_media;
}

// Verdict 0 is also what a cleared disc_verify holds, so a disc counts as rejected from its
// selection until the check's answer has been applied.
bool disc_rejected(const LauncherModel* m) {
    return m->disc_verify.verdict == 0 || m->disc_verify.verdict == 3;
}

// "--" is the label launcher_model_set_rom writes when measure_media found no regular, readable,
// non-empty file, so it doubles as the mark of unusable media.
bool no_size(const LauncherModel* m) {
    return std::strcmp(m->media_size_label, "--") == 0;
}

// Records the refusal only. The callers return right after it, so the previous selection stays in
// force.
void refuse_path(const char* what) {
    std::snprintf(s_media_refusal, sizeof s_media_refusal,
                  "The %s path is too long (at most %zu characters).", what, kPathCap - 1);
    std::fprintf(stderr, "[launcher] %s\n", s_media_refusal);
}

// Hashes a cartridge image from its data start into the match flags.
void hash_cartridge(LauncherModel* m, FILE* f, uint64_t size) {
    uint8_t head[4] = {};
    std::fseek(f, 0, SEEK_SET);
    const size_t got = std::fread(head, 1, 4, f);
    // A size 512 bytes past a whole KiB marks a 512-byte header to leave out of the hashes: 524800
    // = 512 * 1024 + 512 skips 512, while 524288 skips nothing.
    uint64_t skip = size % 1024 == 512 ? 512 : 0;
    // The NES signature overrides the size rule: its header is 16 bytes, so a 40976-byte image is
    // hashed over its last 40960 bytes.
    if ((size > 16 || skip) && got == 4 && std::memcmp(head, "NES\x1A", 4) == 0) skip = 16;
    if (skip > size) return;
    std::vector<uint8_t> data;
    try {
        data.resize(size_t(size - skip));
    } catch (...) {
        return;  // too large to hold: the flags stay cleared
    }
    if (fseeko(f, off_t(skip), SEEK_SET) != 0) return;
    // A short read leaves rom_hashed and all match flags at the zeros launcher_model_set_rom put
    // there, so a partly read image cannot match.
    if (!data.empty() && std::fread(data.data(), 1, data.size(), f) != data.size()) return;
    const uint32_t crc = crc32_compute(data.data(), data.size());
    m->rom_hashed = 1;
    // The match slots are 0 for CRC-32, 1 for SHA-256 and 2 for SHA-1; launcher_model_can_launch
    // reads them by these indices.
    m->rom_hash_match[0] = m->rom_crc32_given && crc == m->rom_expected_crc32;
    uint8_t digest[32];
    psx_sha256_compute(data.data(), data.size(), digest);
    for (uint64_t i = 0; m->rom_expected_sha256 && i < m->rom_expected_sha256_count; ++i)
        if (std::memcmp(m->rom_expected_sha256[i], digest, 32) == 0) m->rom_hash_match[1] = 1;
    // Without expected SHA-1 values the digest is not computed and media_sha1_text stays empty.
    if (!m->rom_expected_sha1 || !m->rom_expected_sha1_count) return;
    launcher_sha1_hex(data.data(), data.size(), m->media_sha1_text);
    for (uint64_t i = 0; i < m->rom_expected_sha1_count; ++i) {
        const char* e = m->rom_expected_sha1[i];
        // Entries that are null or not 40 characters long are passed over; hex case does not
        // matter.
        if (e && std::strlen(e) == 40 && equal_ci(e, m->media_sha1_text)) m->rom_hash_match[2] = 1;
    }
}

// Fills the size label and, for cartridges, the hashes. Each early exit leaves the label empty,
// which the caller turns into "--".
void measure_media(LauncherModel* m) {
    std::error_code ec;
    if (!fs::is_regular_file(m->media_path, ec)) return;
    FILE* f = platform::open_regular_stream(m->media_path, UINT64_MAX, nullptr);
    if (!f) return;
    // 64-bit positions: images past 2 GiB are common.
    if (fseeko(f, 0, SEEK_END) == 0) {
        const off_t end = ftello(f);
        if (end > 0) {
            const uint64_t size = uint64_t(end);
            // Shifting by 17 divides by 131072, the bytes in one Mbit: 4194304 bytes give "4.00 MB
            // (32 Mbit)".
            std::snprintf(m->media_size_label, sizeof m->media_size_label, "%.2f MB (%lld Mbit)",
                          double(size) / 1048576.0, static_cast<long long>(size >> 17));
            if (!disc_profile(m)) hash_cartridge(m, f, size);
        }
    }
    std::fclose(f);
}

// ------------------------------------------------------------ disc check ----

struct Worker {
    std::thread thread;
    // Shared between the list entry and the running thread, so the flag stays valid while the
    // entry is moved about or taken out of the list.
    std::shared_ptr<std::atomic<bool>> done;
};

// Book-keeping for the checks, guarded by s_disc_mutex. A check moves through three marks: latest
// when it starts, answered when its result is in, applied when the poll has dealt with it.
// Starting a newer check raises latest, which makes older results worthless without having to stop
// their threads.
struct DiscChecks {
    const LauncherModel* owner = nullptr;
    uint64_t latest = 0;    // the generation of the selected path's check; 0 = none
    uint64_t answered = 0;  // the generation whose answer is held below
    // The generation the poll has already consumed; while it differs from latest, a check counts
    // as pending.
    uint64_t applied = 0;
    // The media path the latest check was started for; the poll compares it with the model before
    // it applies the answer.
    std::string path;
    // The callback's return value; 0 makes the poll use the placeholder instead of the answer.
    int32_t got = 0;
    VantoLauncherCDiscVerify answer{};
    std::vector<Worker> workers;
    // A std::thread destroyed while joinable ends the process, so threads left at exit are waited
    // for here.
    ~DiscChecks() {
        for (Worker& w : workers)
            if (w.thread.joinable()) w.thread.join();
    }
};

std::atomic<bool> s_fail_thread_start{false};
std::mutex s_disc_mutex;
std::condition_variable s_disc_cv;
// Must stay declared after the mutex and the condition variable: statics are destroyed in reverse
// order, and the destructor joins workers that still use both.
DiscChecks s_disc;

// Stands in for an answer when there is no disc callback or it returned 0. Verdict 1 lets Play go
// ahead, while netplay_ok and the fingerprint stay zero, so netplay does not accept such a disc.
void fill_placeholder(LauncherModel* m) {
    std::memset(&m->disc_verify, 0, sizeof m->disc_verify);
    put(m->disc_verify.serial, sizeof m->disc_verify.serial, "UNKN-00000");
    put(m->disc_verify.region, sizeof m->disc_verify.region,
        m->subtitle && *m->subtitle ? m->subtitle : "NTSC-U");
    m->disc_verify.identified = 1;
    m->disc_verify.verdict = 1;
}

// Copies field by field so that each string is cut to its own buffer and identified becomes
// exactly 0 or 1. The source strings must be terminated, which run_check sees to before
// publishing.
void copy_answer(LauncherModel* m, const VantoLauncherCDiscVerify& v) {
    VantoLauncherCDiscVerify& d = m->disc_verify;
    std::memset(&d, 0, sizeof d);
    put(d.serial, sizeof d.serial, v.serial);
    put(d.region, sizeof d.region, v.region);
    d.identified = v.identified ? 1 : 0;
    d.verdict = v.verdict;
    d.track_count = v.track_count;
    d.netplay_ok = v.netplay_ok;
    put(d.fingerprint, sizeof d.fingerprint, v.fingerprint);
    put(d.note, sizeof d.note, v.note);
}

// Body of a check, on a worker thread or directly in the caller. It works on its own copies and
// runs the callback without the lock, so the interface can keep polling during a slow disc read.
// It takes s_disc_mutex itself, so the caller must not hold it.
void run_check(uint64_t gen, std::string path, VantoLauncherDiscVerifyFn fn,
               std::shared_ptr<std::atomic<bool>> done) {
    VantoLauncherCDiscVerify v{};
    int32_t got = 0;
    try {
        got = fn(path.c_str(), &v);
    } catch (...) {
        // An exception that left a thread's function would end the process; here it becomes "could
        // not answer".
        got = 0;
    }
    {
        std::lock_guard<std::mutex> lock(s_disc_mutex);
        // A newer selection has raised latest in the meantime, so the result of a superseded check
        // is dropped here.
        if (gen == s_disc.latest) {
            s_disc.answered = gen;
            s_disc.got = got;
            s_disc.answer = v;
            s_disc.answer.serial[sizeof v.serial - 1] = s_disc.answer.region[sizeof v.region - 1] = '\0';
            s_disc.answer.fingerprint[sizeof v.fingerprint - 1] = s_disc.answer.note[sizeof v.note - 1] =
                '\0';
        }
    }
    // Set after the lock is released and the answer published, so a thread marked done has almost
    // nothing left to do and joining it is quick.
    if (done) done->store(true);
    s_disc_cv.notify_all();
}

// Drops any check in flight for m; a later answer then never lands.
void forget_check(LauncherModel* m) {
    std::lock_guard<std::mutex> lock(s_disc_mutex);
    s_disc.owner = m;
    // Raising latest and setting the other two marks equal leaves nothing pending. With latest at
    // 4 all three become 5, and a worker still running as generation 4 fails its comparison in
    // run_check.
    const uint64_t gen = ++s_disc.latest;
    s_disc.answered = s_disc.applied = gen;
}

// Takes a new generation for the model's current path and checks it in the background. The number
// and path are stored before the thread exists, since a fast worker may publish at once.
void start_check(LauncherModel* m) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    uint64_t gen;
    {
        std::lock_guard<std::mutex> lock(s_disc_mutex);
        s_disc.owner = m;
        gen = ++s_disc.latest;
        s_disc.path = m->media_path;
    }
    std::string path = m->media_path;
    try {
        if (s_fail_thread_start.load())
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        std::thread t(run_check, gen, path, m->disc_verify_fn, done);
        std::lock_guard<std::mutex> lock(s_disc_mutex);
        // The worker may already have finished by now; its flag is then set and the next poll
        // reaps it.
        s_disc.workers.push_back({std::move(t), done});
    } catch (const std::system_error&) {
        // The caller waits for the whole check here, but the answer still goes through s_disc, so
        // the model changes at the next poll as usual.
        run_check(gen, path, m->disc_verify_fn, nullptr);  // no thread: check in place
    }
}

// Collects finished threads. The entries are moved out under the lock and joined after it, so no
// running worker has to wait for a join to publish its answer.
void reap_workers() {
    std::vector<Worker> finished;
    {
        std::lock_guard<std::mutex> lock(s_disc_mutex);
        auto& w = s_disc.workers;
        for (size_t i = 0; i < w.size();) {
            if (w[i].done->load()) {
                finished.push_back(std::move(w[i]));
                // The next entry slides into position i, so the index stays where it is.
                w.erase(w.begin() + long(i));
            } else {
                ++i;
            }
        }
    }
    for (Worker& w : finished) w.thread.join();
}

// --------------------------------------------------------------- BIOS ----

// The absolute form of a non-empty path; false when it does not fit.
bool absolute_bios(const char* path, char out[kPathCap]) {
    out[0] = '\0';
    // An empty path is a valid choice, the built-in BIOS, and so succeeds with an empty result.
    if (!path || !*path) return true;
    std::string p = path;
    std::error_code ec;
    // Made absolute so that the stored choice does not depend on the working directory later. If
    // that fails, the path is used as given.
    const fs::path a = fs::absolute(fs::path(path), ec);
    if (!ec) p = a.lexically_normal().string();
    // Measured after the expansion, because a short relative path can outgrow the buffer once the
    // directory is put in front.
    if (p.size() >= kPathCap) return false;
    put(out, kPathCap, p.c_str());
    return true;
}

void refuse_bios(LauncherModel* m) {
    std::snprintf(m->bios_status, sizeof m->bios_status,
                  "The BIOS path is too long (at most %zu characters).", kPathCap - 1);
    m->bios_rejected = 1;
}

// Asks the host about a BIOS path; 0 when no callback exists.
int32_t ask_bios(LauncherModel* m, const char* bios, VantoLauncherCBiosVerify* v, bool* asked) {
    // Zeroed first, so fields the callback leaves alone read as "no".
    std::memset(v, 0, sizeof *v);
    *asked = true;
    int32_t got = 0;
    // The fuller callback wins when both exist; it also gets the selected media path, or an empty
    // string when no media is selected.
    if (m->bios_check_fn)
        got = m->bios_check_fn(m->bios_check_user, bios, m->media_selected ? m->media_path : "", v);
    else if (m->bios_verify_fn)
        got = m->bios_verify_fn(bios, v);
    else
        *asked = false;
    v->message[sizeof v->message - 1] = '\0';
    return got;
}

// Ends a BIOS switch: no proposal is waiting and there is no earlier path to go back to.
void clear_switch_state(LauncherModel* m) {
    m->bios_pending_path[0] = '\0';
    m->bios_switch_provisional = 0;
    m->bios_previous_path[0] = '\0';
}

// The single rule behind launcher_model_can_finish_setup and launcher_model_finish_setup. Unlike
// Play it also demands a complete disc set and a done generate step where required, but it does
// not look at cartridge hashes.
bool finish_setup_allowed(const LauncherModel* m) {
    if (m->job_running) return false;
    if (!m->media_selected || !m->media_path[0]) return false;
    if (m->bios_used && !m->bios_accepted) return false;
    const int n = launcher_model_disc_count(m);
    if (n > 1 && launcher_model_discs_ready_count(m) < n) return false;
    if (m->generate_required && !m->setup_generated) return false;
    if (disc_profile(m)) {
        // Also holds setup open while the disc check is pending, since the cleared verdict counts
        // as rejected.
        if (disc_rejected(m)) return false;
        if (m->netplay_enabled && !m->disc_verify.netplay_ok) return false;
    }
    return true;
}

// Whether there is a BIOS to prepare at all; what may still stand in the way is left to
// launcher_model_setup_bios_regen_blocker.
bool regen_preconditions(const LauncherModel* m) {
    return m->codegen_available && m->bios_used && m->settings.bios_path[0] && m->bios_needs_prepare;
}

}  // namespace

// ---------------------------------------------------------------- media ----

const char* launcher_model_media_refusal(const LauncherModel* m) {
    return m ? s_media_refusal : "";
}

void launcher_model_set_rom(LauncherModel* m, const char* path) {
    if (!m) return;
    // Tested before anything is written, so a refused path leaves the whole earlier selection
    // intact.
    if (!fits(path)) {
        refuse_path("media");
        return;
    }
    s_media_refusal[0] = '\0';
    put(m->media_path, sizeof m->media_path, path);
    m->media_selected = m->media_path[0] != '\0';
    // These texts describe the previous image and must not outlive it.
    m->media_sha1_text[0] = m->prepared_rom_path[0] = m->prepared_rom_sha1_text[0] = '\0';
    put(m->media_label, sizeof m->media_label, m->media_selected ? leaf_of(m->media_path) : "(none)");
    // The label and match flags are cleared before measuring, because measure_media and
    // hash_cartridge signal failure by leaving them untouched.
    m->media_size_label[0] = '\0';
    std::memset(m->rom_hash_match, 0, sizeof m->rom_hash_match);
    m->rom_hashed = 0;
    if (m->media_selected) measure_media(m);
    if (!m->media_size_label[0]) put(m->media_size_label, sizeof m->media_size_label, "--");

    const int n = launcher_model_disc_count(m);
    if (n >= 1) {
        // An index outside the roster falls back to the first slot, since the code below writes
        // through it.
        if (m->disc_selected < 0 || m->disc_selected >= n) m->disc_selected = 0;
        if (m->media_path[0]) {
            char want[128];
            lm_path_stem(m->media_path, want);
            int found = -1;
            for (int i = 0; i < n && found < 0; ++i) {
                const char* p = launcher_model_disc_path(m, i);
                char stem[128];
                lm_path_stem(p, stem);
                // A slot matches by its full path or by an equal stem; the first match in slot
                // order wins.
                if ((p[0] && std::strcmp(p, m->media_path) == 0) || (stem[0] && std::strcmp(stem, want) == 0))
                    found = i;
            }
            if (found >= 0)
                m->disc_selected = found;
            else if (m->media_selected)
                put(m->disc_paths[m->disc_selected], kPathCap, m->media_path);
        }
        // The setting stores the disc's number, which need not equal its slot index.
        m->settings.disc_index = launcher_model_disc_number(m, m->disc_selected);
    } else {
        m->disc_selected = -1;
    }

    // Clears the old disc's verdict, which blocks Play and setup until the new check has been
    // applied.
    std::memset(&m->disc_verify, 0, sizeof m->disc_verify);
    if (disc_profile(m)) {
        if (m->media_selected && m->disc_verify_fn)
            start_check(m);
        else {
            // Comes before the placeholder, so that a running check for the earlier disc cannot
            // overwrite it at a later poll.
            forget_check(m);
            if (m->media_selected) fill_placeholder(m);
        }
    } else {
        forget_check(m);
    }

    // Needs the CRC match flag, so it has to follow measure_media.
    m->msu1_patch_offer = m->msu1_offered && m->msu1_patch_path && m->msu1_patch_path[0] &&
                          m->media_selected && m->rom_hash_match[0] && !m->msu1_patch_done;
    // That callback judges the BIOS together with the media path, so its answer may change with
    // the media.
    if (m->bios_used && m->bios_check_fn) launcher_model_refresh_bios_status(m);
}

// Applies a finished check once and returns 1 when disc_verify was rewritten. Meant to be called
// repeatedly; with nothing new it just reaps threads and returns 0.
int launcher_model_poll_disc_check(LauncherModel* m) {
    if (!m) return 0;
    reap_workers();
    bool identified = false;
    {
        std::lock_guard<std::mutex> lock(s_disc_mutex);
        if (s_disc.owner != m || s_disc.answered != s_disc.latest || s_disc.applied == s_disc.latest) return 0;
        // Marked before the path comparison, so an answer for another path is used up and not
        // looked at again.
        s_disc.applied = s_disc.latest;
        if (s_disc.path != m->media_path) return 0;
        if (s_disc.got)
            copy_answer(m, s_disc.answer);
        else
            fill_placeholder(m);  // the host could not answer
        // Taken from the host's answer and not from the model, because the placeholder also sets
        // identified.
        identified = s_disc.got && s_disc.answer.identified;
    }
    // Outside the lock: the host reads the disc again.
    if (identified) launcher_model_media_chosen(m);
    return 1;
}

int launcher_model_disc_check_pending(const LauncherModel* m) {
    if (!m) return 0;
    std::lock_guard<std::mutex> lock(s_disc_mutex);
    // Stays 1 after the worker has answered, until the poll applies the result.
    return s_disc.owner == m && s_disc.applied != s_disc.latest ? 1 : 0;
}

void launcher_model_wait_disc_check(const LauncherModel* m) {
    if (!m) return;
    std::unique_lock<std::mutex> lock(s_disc_mutex);
    // Waits for the answer, not for its effect on the model: the caller still has to poll
    // afterwards. Returns at once if the checks belong to another model.
    s_disc_cv.wait(lock, [&] { return s_disc.owner != m || s_disc.answered == s_disc.latest; });
}

void launcher_media_join_workers() {
    std::vector<Worker> all;
    {
        std::lock_guard<std::mutex> lock(s_disc_mutex);
        // The list is emptied under the lock but joined outside it: an unfinished worker needs
        // this mutex to publish, and joining while holding it would deadlock.
        all.swap(s_disc.workers);
    }
    for (Worker& w : all)
        if (w.thread.joinable()) w.thread.join();
}

void launcher_media_fail_thread_start(int fail) {
    s_fail_thread_start.store(fail != 0);
}

// Selecting the current slot again does nothing, so it does not start a second check. A slot with
// no path leaves the model without media but keeps the slot selected.
void launcher_model_select_disc(LauncherModel* m, int slot) {
    if (!m || slot < 0 || slot >= launcher_model_disc_count(m) || slot == m->disc_selected) return;
    m->disc_selected = slot;
    // Copied into a string of its own, so that launcher_model_set_rom can rewrite the model's
    // buffers while it reads its argument.
    const std::string p = launcher_model_disc_path(m, slot);
    launcher_model_set_rom(m, p.c_str());
}

void launcher_model_set_disc_path(LauncherModel* m, int slot, const char* path) {
    if (!m || slot < 0 || slot >= launcher_model_disc_count(m)) return;
    if (!fits(path)) {
        refuse_path("disc");
        return;
    }
    s_media_refusal[0] = '\0';
    put(m->disc_paths[slot], kPathCap, path ? path : "");
    // Only the selected slot is the current media; a change to another slot is stored without
    // measuring or checking it.
    if (slot == m->disc_selected) {
        const std::string p = launcher_model_disc_path(m, slot);
        launcher_model_set_rom(m, p.c_str());
    }
}

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Replaces every "<word><sep><from>" not followed by a digit with <to>;
// false when nothing matched.
bool derive_sibling(const std::string& src, const char* word, const char* sep, int from, int to,
                    std::string* out) {
    const std::string pattern = std::string(word) + sep + std::to_string(from);
    const std::string repl = std::to_string(to);
    const size_t wl = std::strlen(word);
    out->clear();
    bool any = false;
    size_t i = 0;
    while (i < src.size()) {
        // Keeps the comparison below inside the string.
        bool match = i + pattern.size() <= src.size();
        for (size_t k = 0; match && k < pattern.size(); ++k) {
            char c = src[i + k];
            // Only the word part ignores case, and it must be passed in lower case.
            if (k < wl && c >= 'A' && c <= 'Z') c = char(c + 32);
            match = c == pattern[k];
        }
        // Stops "Disc 1" from matching the start of "Disc 10".
        if (match && i + pattern.size() < src.size() && is_digit(src[i + pattern.size()])) match = false;
        if (match) {
            // Copies the word and separator from the source, which keeps their case: "Game (Disc
            // 1).cue" from 1 to 2 gives "Game (Disc 2).cue".
            out->append(src, i, pattern.size() - std::to_string(from).size());
            out->append(repl);
            i += pattern.size();
            any = true;
        } else {
            out->push_back(src[i++]);
        }
    }
    return any;
}

}  // namespace

// Takes the first slot whose file opens as the pattern and guesses the paths of the others from
// it. Returns how many slots it filled; slots that already open are left alone.
int launcher_model_autofill_sibling_discs(LauncherModel* m) {
    if (!m) return 0;
    const int n = launcher_model_disc_count(m);
    if (n < 2) return 0;
    int source = -1;
    for (int i = 0; i < n && source < 0; ++i) {
        const char* p = launcher_model_disc_path(m, i);
        if (p[0] && opens_for_reading(p)) source = i;
    }
    if (source < 0) return 0;
    const std::string src = launcher_model_disc_path(m, source);
    // Names carry disc numbers, not slot indices, so both sides of the replacement use the number.
    const int c = launcher_model_disc_number(m, source);
    int filled = 0;
    for (int t = 0; t < n; ++t) {
        if (t == source) continue;
        const char* p = launcher_model_disc_path(m, t);
        if (p[0] && opens_for_reading(p)) continue;
        const int b = launcher_model_disc_number(m, t);
        // With equal numbers the derived name would be the source itself.
        if (b == c) continue;
        static const char* const kWords[] = {"disc", "cd"};
        static const char* const kSeps[] = {" ", ""};
        bool done = false;
        // Tries "disc 1", "disc1", "cd 1" and "cd1" in turn: "Game CD1.bin" matches only the last
        // and gives "Game CD2.bin" for disc 2.
        for (const char* word : kWords)
            for (const char* sep : kSeps) {
                std::string cand;
                if (done || !derive_sibling(src, word, sep, c, b, &cand)) continue;
                // A guess counts only if that file really opens.
                if (cand.size() >= kPathCap || !opens_for_reading(cand.c_str())) continue;
                launcher_model_set_disc_path(m, t, cand.c_str());
                ++filled;
                done = true;
            }
    }
    return filled;
}

// ----------------------------------------------------------------- BIOS ----

void launcher_model_refresh_bios_status(LauncherModel* m) {
    if (!m) return;
    // All flags start at zero, so each early return below leaves just what it sets. This also ends
    // an earlier rejection mark.
    m->bios_accepted = m->bios_known = m->bios_needs_prepare = m->bios_openbios = m->bios_rejected = 0;
    m->bios_status[0] = '\0';
    if (!m->bios_used) {
        m->bios_accepted = 1;
        return;
    }
    const char* bios = m->settings.bios_path;
    VantoLauncherCBiosVerify v;
    bool asked;
    const int32_t got = ask_bios(m, bios, &v, &asked);
    // With no callback the file itself decides: empty means OpenBIOS, and otherwise it is enough
    // that the file opens.
    if (!asked) {
        if (!bios[0]) {
            m->bios_accepted = 1;
            put(m->bios_status, sizeof m->bios_status, "Using OpenBIOS.");
        } else if (opens_for_reading(bios)) {
            m->bios_accepted = 1;
        } else {
            put(m->bios_status, sizeof m->bios_status, "BIOS file not found.");
        }
        return;
    }
    if (!got) {
        put(m->bios_status, sizeof m->bios_status, "BIOS verification failed.");
        return;
    }
    // Only the answer's own flag says the choice does not apply: an empty
    // path that verifies is the built-in default, still a BIOS choice.
    const bool openbios = v.reserved != 0;
    m->bios_openbios = openbios;
    m->bios_accepted = openbios || v.ok;
    m->bios_known = v.mismatch == 0;
    // The built-in default has no image to prepare, whatever the answer says.
    m->bios_needs_prepare = bios[0] ? v.needs_prepare != 0 : 0;
    put(m->bios_status, sizeof m->bios_status, v.message);
    // Fallback text for an accepted empty path, used when the host gave no message and no
    // particular BIOS is required by name.
    if (!bios[0] && !m->bios_status[0] && m->bios_accepted &&
        !(m->bios_required_name && *m->bios_required_name))
        put(m->bios_status, sizeof m->bios_status, "Using OpenBIOS.");
}

// Stores the path without asking first, then refreshes the flags to match;
// launcher_model_request_bios_path is the one that checks before it commits.
void launcher_model_set_bios_path(LauncherModel* m, const char* path) {
    if (!m) return;
    char abs[kPathCap];
    if (!absolute_bios(path, abs)) {
        refuse_bios(m);
        return;
    }
    put(m->settings.bios_path, sizeof m->settings.bios_path, abs);
    clear_switch_state(m);
    launcher_model_refresh_bios_status(m);
    lm_persist_setup_sidecars(m);
}

// Sorts a proposal into three outcomes: adopt it now, reject it and keep the current BIOS, or hold
// it as pending because it must be prepared first.
void launcher_model_request_bios_path(LauncherModel* m, const char* path) {
    if (!m) return;
    char proposal[kPathCap];
    if (!absolute_bios(path, proposal)) {
        refuse_bios(m);
        return;
    }
    // A path that differs only in ASCII case counts as the current one, and nothing changes, the
    // status text included.
    if (equal_ci(proposal, m->settings.bios_path)) return;
    VantoLauncherCBiosVerify v;
    bool asked;
    int32_t got = ask_bios(m, proposal, &v, &asked);
    if (!asked) {
        v.ok = 1;  // without a checker any choice is taken as it is
        got = 1;
    }
    // A failed check is treated as "needs preparing", so a non-empty proposal goes on to the
    // pending branch and not to the rejection.
    if (proposal[0] && !got) {
        std::memset(&v, 0, sizeof v);
        v.needs_prepare = 1;
        put(v.message, sizeof v.message, "BIOS verification failed.");
    }
    // The empty path is taken whatever the answer was, so going back to the built-in BIOS is not
    // refused.
    if (!proposal[0] || (v.ok && !v.needs_prepare)) {
        put(m->settings.bios_path, sizeof m->settings.bios_path, proposal);
        clear_switch_state(m);
        launcher_model_refresh_bios_status(m);
        lm_persist_setup_sidecars(m);
        return;
    }
    if (!v.needs_prepare) {
        put(m->bios_status, sizeof m->bios_status,
            v.message[0] ? v.message : "That file is not a usable BIOS.");
        m->bios_rejected = 1;
        return;
    }
    put(m->bios_pending_path, sizeof m->bios_pending_path, proposal);
    put(m->bios_status, sizeof m->bios_status,
        v.message[0]
            ? v.message
            : "This retail BIOS is not compiled into the current build. Generate & rebuild to add it "
              "(or Use OpenBIOS).");
    // Outside setup the stored BIOS stays as it is until the confirm prompt is answered.
    if (!m->setup_open) {
        m->bios_confirm_open = 1;
        return;
    }
    // Saved on the first provisional switch only: going from A to B and then C still remembers A.
    if (!m->bios_switch_provisional)
        put(m->bios_previous_path, sizeof m->bios_previous_path, m->settings.bios_path);
    put(m->settings.bios_path, sizeof m->settings.bios_path, proposal);
    m->bios_switch_provisional = 1;
    // The refresh clears the status, so the message is kept aside and put back if the refresh has
    // none of its own.
    char kept[256];
    put(kept, sizeof kept, m->bios_status);
    launcher_model_refresh_bios_status(m);
    if (!m->bios_status[0]) put(m->bios_status, sizeof m->bios_status, kept);
}

// Drops the proposal and reopens setup if the prompt came from there. The refresh replaces the
// proposal's message with the status of the stored BIOS.
void launcher_model_bios_confirm_cancel(LauncherModel* m) {
    if (!m) return;
    m->bios_confirm_open = 0;
    m->bios_pending_path[0] = '\0';
    if (m->bios_confirm_from_setup) {
        m->bios_confirm_from_setup = 0;
        m->setup_open = 1;
    }
    launcher_model_refresh_bios_status(m);
}

void launcher_model_bios_play_prompt(LauncherModel* m) {
    if (m) m->bios_play_prompt_open = 1;
}

void launcher_model_bios_play_cancel(LauncherModel* m) {
    if (m) m->bios_play_prompt_open = 0;
}

void launcher_model_bios_play_use_openbios(LauncherModel* m) {
    if (!m) return;
    m->bios_play_prompt_open = 0;
    // The empty path takes the direct branch of the request, so no further prompt follows.
    launcher_model_request_bios_path(m, "");
}

int launcher_model_bios_applies(const LauncherModel* m) {
    return m && m->bios_used && !m->bios_openbios;
}

int launcher_model_bios_missing(const LauncherModel* m) {
    return m && m->bios_used && !m->bios_openbios && !m->bios_accepted;
}

// Tells whether the BIOS is what stands in the way of Play. It answers 0 when a job, the media or
// the disc blocks already, so the BIOS is not blamed for those.
int launcher_model_bios_blocks_play(const LauncherModel* m) {
    if (!m || !m->bios_used || m->job_running || !m->media_selected || no_size(m)) return 0;
    if (disc_profile(m) && disc_rejected(m)) return 0;
    if (!m->settings.bios_path[0]) return 0;
    // Here only a BIOS that needs preparing counts; one that is unaccepted for another reason
    // gives 0, though launcher_model_can_launch still refuses it.
    if ((m->bios_required_name && *m->bios_required_name) || m->bios_needs_prepare)
        return m->bios_needs_prepare;
    return !m->bios_accepted;
}

int launcher_model_setup_media_confirm_only(const LauncherModel* m) {
    return m && m->codegen_available && !m->generate_required && !m->codegen_offer_late &&
           (m->prepare_generate_fn || m->prepare_disc_fn);
}

int launcher_model_setup_needs_bios_regen(const LauncherModel* m) {
    return m && regen_preconditions(m);
}

int launcher_model_bios_prepare_available(const LauncherModel* m) {
    return m && m->codegen_available && m->bios_prepare_fn;
}

// This and the next two texts fall back to built-in wording when the host's is null or empty.
const char* launcher_model_bios_prepare_title(const LauncherModel* m) {
    return m && m->bios_prepare_title && *m->bios_prepare_title ? m->bios_prepare_title : "Prepare this BIOS";
}

const char* launcher_model_bios_prepare_note(const LauncherModel* m) {
    return m && m->bios_prepare_note && *m->bios_prepare_note
               ? m->bios_prepare_note
               : "This BIOS is not part of the build yet. Preparing it compiles a backend from your own "
                 "image on "
                 "this machine, once; no disc or rebuild is needed. Or switch back to OpenBIOS to play now.";
}

const char* launcher_model_bios_prepare_button(const LauncherModel* m) {
    return m && m->bios_prepare_button && *m->bios_prepare_button ? m->bios_prepare_button : "Prepare BIOS";
}

// Gives the first obstacle as text for the user. Null means either that nothing blocks or that
// there is nothing to prepare, so launcher_model_can_start_bios_regen tests the preconditions as
// well.
const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* m) {
    if (!m || !regen_preconditions(m)) return nullptr;
    if (m->job_running) return "Wait for the current job to finish";
    // A direct prepare callback needs no disc, so the generate and media conditions below do not
    // apply.
    if (m->bios_prepare_fn) return nullptr;
    if (!m->prepare_generate_fn && !m->prepare_disc_fn)
        return "Generate is unavailable (project/SDK not found)";
    if (!m->media_selected || !m->media_path[0] || no_size(m)) return "Select a disc image first";
    const int n = launcher_model_disc_count(m);
    if (n > 1 && launcher_model_discs_ready_count(m) < n) return "Locate every disc of the set first";
    if (disc_profile(m) && disc_rejected(m)) return "Disc image not accepted";
    return nullptr;
}

int launcher_model_can_start_bios_regen(const LauncherModel* m) {
    return m && regen_preconditions(m) && !launcher_model_setup_bios_regen_blocker(m);
}

// ------------------------------------------------------- Play and setup ----

int launcher_model_can_launch(const LauncherModel* m) {
    if (!m || !m->media_selected || no_size(m)) return 0;
    if (disc_profile(m)) {
        if (disc_rejected(m)) return 0;
    } else {
        if (m->rom_crc32_given && !m->rom_hash_match[0]) return 0;
        const bool sha256 = m->rom_expected_sha256 && m->rom_expected_sha256_count;
        const bool sha1 = m->rom_expected_sha1 && m->rom_expected_sha1_count;
        if ((sha256 && !m->rom_hash_match[1]) || (sha1 && !m->rom_hash_match[2])) return 0;
    }
    if (m->bios_used && !m->bios_accepted) return 0;
    return m->job_running ? 0 : 1;
}

int launcher_model_can_finish_setup(const LauncherModel* m) {
    return m && finish_setup_allowed(m);
}

void launcher_model_finish_setup(LauncherModel* m) {
    // Tests the rule again, so a call made too early changes nothing.
    if (!m || !finish_setup_allowed(m)) return;
    lm_persist_setup_sidecars(m);
    m->setup_open = 0;
    m->generate_invited = 0;
    m->job_text[0] = m->job_message[0] = '\0';
}

int launcher_model_netplay_disc_ok(const LauncherModel* m) {
    if (!m || !m->netplay_enabled) return 0;
    if (!disc_profile(m)) return 1;
    // Stricter than the Play rule: the verdict must be exactly 1, and a fingerprint must be
    // present. A cartridge needs no such proof and passes above.
    return m->media_selected && m->disc_verify.verdict == 1 && m->disc_verify.netplay_ok &&
           m->disc_verify.fingerprint[0];
}

// Writes 40 hex characters and a terminator, hence the 41-byte buffer.
void launcher_sha1_hex(const void* data, uint64_t size, char out[41]) {
    uint8_t digest[20];
    vantoui_sha1_compute(data, size_t(size), digest);
    vantoui_sha1_hex(digest, out);
}
