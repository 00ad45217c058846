// Overlay autocompile worker (runtime/exec/autocompile.h).
//
// Design notes:
// - The configured command is the user's own setting: it runs through
//   /bin/sh -c with an environment block prepared for the child; this
//   process's environment is never changed.
// - The child leads its own process group, which stands for the job: poll
//   and shutdown kill the whole group, so nothing the command started
//   outlives the run.
// - The watch thread splits the child's raw output into lines itself (1023
//   characters at most, carriage returns dropped), so a line without its line
//   feed at the end of the output is still seen as unfinished.
// - At most one prepared library waits for the main thread; the next is
//   prepared only after it was committed.
#include "runtime/exec/autocompile.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/process.h"
#include "runtime/core/host_time.h"
#include "runtime/exec/overlay_loader.h"

namespace {

// The limits leave out the terminating zero, so the buffers built from them are one byte larger.
constexpr size_t kCmdMax = 8191;
constexpr size_t kLineMax = 1023;
constexpr size_t kPublishPathMax = 767;
constexpr size_t kTailSize = 8192;
constexpr uint64_t kBackoffCapMs = 300000;
constexpr size_t kPathArgMax = 4095;  // interpreter and path arguments, as PATH_MAX allows

// Configuration.
char s_cmd[kCmdMax + 1];
char s_cwd[512];
char s_cache_dir[512];
char s_captures[512];

// Run state.
std::atomic<uint32_t> s_state{0};  // 0 idle, 1 running, 2 done
// The counters are atomic because autocompile_status_json reads them without taking s_out_lock.
std::atomic<uint32_t> s_runs{0}, s_fails{0}, s_rescans{0}, s_consecutive_fails{0}, s_shard_fail_total{0};
std::atomic<uint64_t> s_retry_not_before_ms{0};
bool s_reported_broken = false;
std::atomic<int32_t> s_exit_code{-1};
uint32_t s_shard_ok = 0, s_shard_fail = 0, s_shard_skipped = 0;
bool s_shard_result_seen = false;
// Written once under s_degraded_lock, then readable without it as soon as s_degraded_set is true.
char s_degraded[600];
std::atomic<bool> s_degraded_set{false};
std::mutex s_degraded_lock;

// Output tail and line assembly (under s_out_lock).
char s_out[kTailSize];
size_t s_out_len = 0;
char s_child_line[kLineMax + 1];
size_t s_child_line_len = 0;
bool s_child_line_overflow = false;

// The child's process group, which stands for the job until the run is
// finished; 0 for none.
pid_t s_job = 0;
std::thread s_watch_thread, s_prepare_thread;

// One library path announced by the child. An entry is owned by the raw list, then by the prepare
// thread, then by the ready slot, and the poll deletes it after the commit.
struct PublishEntry {
    PublishEntry* next;
    OverlayPrepared* prepared;  // null while raw
    char path[kPublishPathMax + 1];
};

std::mutex s_out_lock;
std::condition_variable s_publish_cv;
// Becomes true at the first accepted configure call, even with an empty command; until then poll,
// request and shutdown do nothing.
std::atomic<bool> s_out_lock_init{false};

PublishEntry *s_publish_raw_head = nullptr, *s_publish_raw_tail = nullptr;
PublishEntry* s_publish_ready = nullptr;  // the one prepared library waiting for a commit
uint32_t s_publish_ready_highwater = 0;
// Both cover the time in which an entry is in neither the raw list nor the ready slot. Discarding
// and ending a run must wait until they are 0.
uint32_t s_publish_preparing = 0, s_publish_commit_active = 0;
// input_done says that no more paths will come; stop tells both threads to leave without finishing
// the work.
bool s_publish_input_done = false, s_publish_stop = false;
uint32_t s_publish_parse_fail_run = 0, s_publish_load_fail_run = 0, s_publish_drops_run = 0;
uint32_t s_publish_prepare_count = 0, s_publish_prepare_fail = 0, s_publish_prepare_retry = 0,
         s_publish_prepare_giveup = 0;
uint64_t s_publish_prepare_last_us = 0, s_publish_prepare_max_us = 0, s_publish_prepare_total_us = 0;

int s_cached = -1;  // toolchain probe: -1 not yet

// Whole seconds and the remainder are scaled apart, because t * 1000000 would overflow 64 bits
// after about five hours of a 1 GHz counter. A clock without a frequency gives 0.
uint64_t now_us() {
    const platform::HostClock& c = platform::host_clock();
    const uint64_t f = c.frequency(c.user);
    if (!f) return 0;
    const uint64_t t = c.counter(c.user);
    return t / f * 1000000u + t % f * 1000000u / f;
}

// Null counts as empty text, and text that is too long is cut to fit with its terminator.
void copy_text(char* dst, size_t cap, const char* src) {
    if (!src) src = "";
    std::snprintf(dst, cap, "%s", src);
}

void set_degraded(const char* text) {
    std::lock_guard<std::mutex> g(s_degraded_lock);
    if (s_degraded_set.load()) return;  // the first reason stays
    copy_text(s_degraded, sizeof s_degraded, text);
    // Set after the text is complete, since readers look at the flag without the lock.
    s_degraded_set.store(true);
}

// ---- result lines ----

void skip_space(const char*& p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
}

// Needs at least one digit, after optional whitespace, and leaves p behind the last digit. Values
// above the 32-bit range are clamped: 5000000000 gives 4294967295.
bool parse_u32(const char*& p, uint32_t& out) {
    skip_space(p);
    if (*p < '0' || *p > '9') return false;
    uint64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + uint64_t(*p - '0');
        // Held just above the limit, v stays small enough that the next digit cannot overflow 64
        // bits, however long the number is.
        if (v > UINT32_MAX) v = UINT32_MAX + uint64_t(1);  // saturates: kept out of range
        ++p;
    }
    out = v > UINT32_MAX ? UINT32_MAX : uint32_t(v);
    return true;
}

// On a mismatch p stays where the comparison stopped, so callers give up on the line instead of
// trying another word.
bool literal(const char*& p, const char* word) {
    // A space in the pattern matches any run of whitespace, none included.
    for (; *word; ++word) {
        if (*word == ' ') {
            skip_space(p);
            continue;
        }
        if (*p != *word) return false;
        ++p;
    }
    return true;
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The outputs are written only when the whole line fits. "PSX_SHARD_RESULT ok=3 failed=0 skipped=1
// ms=40" gives 3, 0 and 1; with "done" at the end it is refused.
bool parse_result(const char* line, uint32_t& ok, uint32_t& failed, uint32_t& skipped) {
    const char* p = line;
    uint32_t a, b, c;
    if (!literal(p, "PSX_SHARD_RESULT ok=") || !parse_u32(p, a) || !literal(p, " failed=") ||
        !parse_u32(p, b) || !literal(p, " skipped=") || !parse_u32(p, c))
        return false;
    // Only further name=digits items may follow, each after a separator.
    for (;;) {
        const char* sep = p;
        while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
        if (!*p) break;
        // Text glued to the number before it, as in "skipped=1x", makes the line invalid.
        if (p == sep) return false;
        const char* name = p;
        while (is_name_char(*p)) ++p;
        if (p == name || *p != '=') return false;
        ++p;
        const char* digits = p;
        while (*p >= '0' && *p <= '9') ++p;
        if (p == digits) return false;
    }
    ok = a;
    failed = b;
    skipped = c;
    return true;
}

// ---- the watch thread's side (s_out_lock held) ----

void append_tail(const char* data, size_t n) {
    if (n >= kTailSize) {
        std::memcpy(s_out, data + (n - kTailSize), kTailSize);
        s_out_len = kTailSize;
        return;
    }
    // Drops just enough of the oldest bytes: with 8000 held and 500 new, 308 go, 7692 move to the
    // front and the buffer is full again.
    if (s_out_len + n > kTailSize) {
        const size_t drop = s_out_len + n - kTailSize;
        std::memmove(s_out, s_out + drop, s_out_len - drop);
        s_out_len -= drop;
    }
    std::memcpy(s_out + s_out_len, data, n);
    s_out_len += n;
}

// Handles one complete line: a result line replaces the numbers of an earlier one, a publication
// line queues its path for the prepare thread. Other lines are ignored.
void finish_line() {
    s_child_line[s_child_line_len] = '\0';
    uint32_t ok, failed, skipped;
    if (parse_result(s_child_line, ok, failed, skipped)) {
        s_shard_ok = ok;
        s_shard_fail = failed;
        s_shard_skipped = skipped;
        s_shard_result_seen = true;
    }
    static const char kPub[] = "PSX_SHARD_PUBLISHED ";
    constexpr size_t kPubLen = sizeof kPub - 1;
    // A line with the prefix but no path behind it is passed over without being counted.
    if (s_child_line_len <= kPubLen || std::memcmp(s_child_line, kPub, kPubLen) != 0) return;
    const char* path = s_child_line + kPubLen;
    const size_t len = s_child_line_len - kPubLen;
    // Possible because a line may hold 1003 characters after the 20 of the prefix. The path is
    // refused, not cut, since a cut path would name another file, and the count makes the run
    // fail.
    if (len > kPublishPathMax) {
        ++s_publish_parse_fail_run;
        return;
    }
    // The no-throw form matters: an exception leaving the watch thread would end the process. A
    // lost path is counted and fails the run.
    PublishEntry* e = new (std::nothrow) PublishEntry;
    if (!e) {
        ++s_publish_drops_run;
        return;
    }
    e->next = nullptr;
    e->prepared = nullptr;
    std::memcpy(e->path, path, len);
    e->path[len] = '\0';
    if (s_publish_raw_tail)
        s_publish_raw_tail->next = e;
    else
        s_publish_raw_head = e;
    // Added at the tail, so libraries are prepared in the order in which the child announced them.
    s_publish_raw_tail = e;
    s_publish_cv.notify_one();
}

void take_bytes(const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const char c = data[i];
        if (c == '\r') continue;
        if (c == '\n') {
            // An overlong line is never parsed in part. It counts as a parse failure whatever it
            // held, since it may have been a publication.
            if (s_child_line_overflow)
                ++s_publish_parse_fail_run;
            else
                finish_line();
            s_child_line_len = 0;
            s_child_line_overflow = false;
            continue;
        }
        // Stops at 1023 characters to leave room for the zero that finish_line adds.
        if (s_child_line_len <= kLineMax - 1)
            s_child_line[s_child_line_len++] = c;
        else
            s_child_line_overflow = true;
    }
    // The tail gets the raw bytes, carriage returns and overlong lines included.
    append_tail(data, n);
}

// Reads the child's output to its end, reaps the child and reports the exit code. The thread owns
// child and deletes it.
void watch_main(platform::Process* child) {
    std::string data;
    for (;;) {
        // The 100 ms limit lets the loop look at the stop flag even when the child is silent.
        const platform::Process::ReadResult r = child->read_raw(data, 100);
        if (r == platform::Process::ReadResult::End) break;
        if (r == platform::Process::ReadResult::Timeout) {
            // Shutdown killed the group; a process that left it must not
            // keep this thread reading.
            std::lock_guard<std::mutex> g(s_out_lock);
            if (s_publish_stop) break;
            continue;
        }
        // Taking the lock anew for each 1024 bytes gives the main thread and the prepare thread a
        // chance between the pieces of a large read.
        for (size_t off = 0; off < data.size(); off += 1024) {
            std::lock_guard<std::mutex> g(s_out_lock);
            take_bytes(data.data() + off, std::min<size_t>(1024, data.size() - off));
        }
    }
    bool stopping;
    {
        std::lock_guard<std::mutex> g(s_out_lock);
        stopping = s_publish_stop;
    }
    if (stopping) child->kill_group(SIGKILL);
    const platform::ExitStatus st = child->wait(-1);
    const int32_t code = st.exited ? st.exit_code : -1;
    {
        std::lock_guard<std::mutex> g(s_out_lock);
        // Output that ends without a line feed may be a cut-off publication, so it counts as a
        // failure and is not parsed as a line.
        if (s_child_line_len || s_child_line_overflow) {
            ++s_publish_parse_fail_run;
            s_child_line_len = 0;
            s_child_line_overflow = false;
        }
    }
    delete child;
    // Stored before input_done is set: that flag lets the prepare thread mark the run as done, and
    // the poll then reads this code.
    s_exit_code.store(code);
    std::lock_guard<std::mutex> g(s_out_lock);
    s_publish_input_done = true;
    s_publish_cv.notify_all();
}

// ---- the prepare thread ----

void prepare_main() {
    std::unique_lock<std::mutex> lk(s_out_lock);
    for (;;) {
        s_publish_cv.wait(lk, [] { return s_publish_stop || s_publish_raw_head || s_publish_input_done; });
        if (s_publish_stop) return;
        if (!s_publish_raw_head) break;  // input done, nothing left
        // Waits until the library before was taken and its commit has finished, so no preparation
        // overlaps a commit.
        s_publish_cv.wait(lk, [] {
            return s_publish_stop || !s_publish_raw_head || (!s_publish_ready && !s_publish_commit_active);
        });
        if (s_publish_stop) return;
        // The list may have been emptied by a discard during the wait.
        if (!s_publish_raw_head) continue;
        PublishEntry* e = s_publish_raw_head;
        s_publish_raw_head = e->next;
        if (!s_publish_raw_head) s_publish_raw_tail = nullptr;
        e->next = nullptr;
        // Counted before the lock is released, so the entry now held only by this thread still
        // shows up as work in progress.
        ++s_publish_preparing;
        lk.unlock();

        OverlayPrepared* lib = nullptr;
        uint64_t us = 0;
        // Up to three tries, 100 ms apart. Each try overwrites the measured time, so the
        // statistics hold the last try alone, without the pauses.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt > 0) {
                {
                    std::lock_guard<std::mutex> g(s_out_lock);
                    ++s_publish_prepare_retry;
                    // Leaves the retry loop with no library; the entry is then counted as failed
                    // and the outer loop returns at its next wait.
                    if (s_publish_stop) break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            const uint64_t t0 = now_us();
            lib = overlay_loader_prepare_published(e->path);
            us = now_us() - t0;
            if (lib) break;
        }

        lk.lock();
        // Only this thread fills the ready slot, so without a stop the wait below passes at once
        // and the lock is held until the entry is in the slot. The poll can therefore never see it
        // as missing and end the run early.
        --s_publish_preparing;
        ++s_publish_prepare_count;
        s_publish_prepare_last_us = us;
        s_publish_prepare_total_us += us;
        s_publish_prepare_max_us = std::max(s_publish_prepare_max_us, us);
        if (!lib) {
            ++s_publish_prepare_fail;
            ++s_publish_prepare_giveup;
            ++s_publish_load_fail_run;
            delete e;
            s_publish_cv.notify_all();  // discard waits for no preparation
            continue;
        }
        s_publish_cv.wait(lk, [] { return s_publish_stop || !s_publish_ready; });
        // The library is in no list at this point, so discard_all_publications would not find it
        // and it must be released here.
        if (s_publish_stop) {
            lk.unlock();
            overlay_loader_discard_prepared(lib);
            delete e;
            return;
        }
        e->prepared = lib;
        s_publish_ready = e;
        s_publish_ready_highwater = 1;
    }
    uint32_t running = 1;
    // Only a running state becomes done. A library may still be in the ready slot; the poll
    // commits it before it ends the run.
    s_state.compare_exchange_strong(running, 2);
}

// ---- publications, failures, the end of a run ----

// What one run counts and reads, back to its start (s_out_lock held).
void clear_run_locked() {
    s_publish_parse_fail_run = s_publish_load_fail_run = s_publish_drops_run = 0;
    s_publish_ready_highwater = s_publish_preparing = s_publish_commit_active = 0;
    s_publish_prepare_count = s_publish_prepare_fail = s_publish_prepare_retry = s_publish_prepare_giveup = 0;
    s_publish_prepare_last_us = s_publish_prepare_max_us = s_publish_prepare_total_us = 0;
    s_publish_input_done = s_publish_stop = false;
    s_child_line_len = 0;
    s_child_line_overflow = false;
    s_out_len = 0;
    s_shard_ok = s_shard_fail = s_shard_skipped = 0;
    s_shard_result_seen = false;
}

// 0 while a preparation or commit is in progress.
int discard_all_publications() {
    if (!s_out_lock_init.load()) return 1;
    PublishEntry *raw, *ready;
    {
        std::lock_guard<std::mutex> g(s_out_lock);
        if (s_publish_preparing || s_publish_commit_active) return 0;
        raw = s_publish_raw_head;
        ready = s_publish_ready;
        s_publish_raw_head = s_publish_raw_tail = nullptr;
        s_publish_ready = nullptr;
        s_publish_cv.notify_all();
    }
    while (raw) {
        PublishEntry* n = raw->next;
        delete raw;
        raw = n;
    }
    if (ready) {
        overlay_loader_discard_prepared(ready->prepared);
        delete ready;
    }
    return 1;
}

void broken_report() {
    // Speaks up at the third failed run in a row, and only once, even if a good run comes in
    // between.
    if (s_reported_broken || s_consecutive_fails.load() <= 2) return;
    s_reported_broken = true;
    const uint32_t n = s_consecutive_fails.load();
    const int32_t code = s_exit_code.load();
    char reason[600];
    std::snprintf(
        reason, sizeof reason,
        "overlay autocompile failed %u consecutive runs (last exit %d); nothing is being compiled to "
        "native code, so overlay execution stays in the interpreter. Check [runtime] "
        "overlay_autocompile_cmd in game.toml: every path in it must resolve from the process working "
        "directory.",
        n, code);
    set_degraded(reason);
    std::string tail;
    {
        std::lock_guard<std::mutex> g(s_out_lock);
        // Copied under the lock and printed later, so slow console output does not block the watch
        // thread.
        const size_t keep = std::min<size_t>(s_out_len, kTailSize - 1);
        tail.assign(s_out + (s_out_len - keep), keep);
    }
    std::string shown;
    if (tail.empty())
        shown = "    (no output captured)\n";
    else
        shown = tail + (tail.back() == '\n' ? "" : "\n");
    std::printf(
        "karvo: WARNING: overlay autocompile has failed %u consecutive runs (last exit %d).\n"
        "  Nothing is being compiled to native code, so overlay execution stays in the interpreter and\n"
        "  frame times will be far worse than this build is capable of.\n"
        "  Check [runtime] overlay_autocompile_cmd in game.toml: every path in it must resolve from the\n"
        "  process working directory, and the rovedeiler and tools/compile_overlays.py it names must exist.\n"
        "  Last compiler output:\n%s",
        n, code, shown.c_str());
    std::fflush(stdout);
}

void failed_run() {
    s_fails.fetch_add(1);
    // Taken before the increment, so the first failure waits as long as autocompile_backoff_ms(0),
    // one second. The count stops at 31.
    const uint32_t c = s_consecutive_fails.load();
    if (c <= 30) s_consecutive_fails.store(c + 1);
    s_retry_not_before_ms.store(psx_host_mono_ms() + autocompile_backoff_ms(c));
    broken_report();
}

// Must run before the next request: assigning to a std::thread that is still joinable ends the
// process.
void join_threads() {
    if (s_prepare_thread.joinable()) s_prepare_thread.join();
    if (s_watch_thread.joinable()) s_watch_thread.join();
}

// Ends whatever the command left running in its group.
void close_job() {
    pid_t job;
    {
        std::lock_guard<std::mutex> g(s_out_lock);
        // Taken and cleared in one step, so a second call finds 0 and sends nothing.
        job = s_job;
        s_job = 0;
    }
    // A negative number addresses the whole group. The test for a positive job is vital, because
    // kill with 0 would hit this program's own group.
    if (job > 0) ::kill(-job, SIGKILL);
}

// ---- configure-time checks ----

// One word as /bin/sh reads it: quotes and backslashes taken away, up to
// the first unquoted blank.
std::string shell_word(const char* p) {
    std::string w;
    while (*p && *p != ' ' && *p != '\t' && *p != '\n') {
        // Nothing is special between single quotes. Without a closing quote the rest of the text
        // belongs to the word.
        if (*p == '\'') {
            const char* end = std::strchr(p + 1, '\'');
            const size_t n = end ? size_t(end - p - 1) : std::strlen(p + 1);
            w.append(p + 1, n);
            p += n + 1 + (end ? 1 : 0);
        } else if (*p == '"') {
            for (++p; *p && *p != '"'; ++p) {
                // Between double quotes a backslash is dropped only before these four characters;
                // otherwise it stays. Thus "a\"b" gives a"b, and "a\b" stays a\b.
                if (*p == '\\' && (p[1] == '"' || p[1] == '\\' || p[1] == '$' || p[1] == '`')) ++p;
                w += *p;
            }
            if (*p) ++p;
        } else if (*p == '\\' && p[1]) {
            w += p[1];
            p += 2;
        } else {
            w += *p++;
        }
    }
    return w;
}

// Looks up the first word of the command as the program to run. This only reports; a command that
// fails the check stays configured and can still be requested.
void interpreter_report() {
    std::string token = shell_word(s_cmd);
    if (token.size() > kPathArgMax) token.resize(kPathArgMax);
    if (token.empty()) return;
    std::string lookup = token;
    // A name without a slash is searched on PATH; a relative path is looked up from the working
    // directory of the child, not of this process.
    if (token.find('/') != std::string::npos && token[0] != '/' && s_cwd[0])
        lookup = std::string(s_cwd) + "/" + token;  // the child starts in its own folder
    std::filesystem::path found;
    if (!platform::find_program(lookup, found, nullptr)) {
        char reason[600];
        std::snprintf(
            reason, sizeof reason,
            "overlay autocompile interpreter \"%s\" does not resolve on PATH; every compile run will fail "
            "and overlay execution will stay in the interpreter.",
            token.c_str());
        set_degraded(reason);
        std::printf(
            "karvo: overlay autocompile interpreter '%s' does not resolve on PATH — every compile run will "
            "fail.\n",
            token.c_str());
        return;
    }
    std::printf("karvo: overlay autocompile interpreter: %s\n", found.string().c_str());
}

// Checks the path behind the first occurrence of flag, written as "flag value" or "flag=value". A
// missing flag or empty value is not reported.
void path_argument_check(const char* flag) {
    const char* at = std::strstr(s_cmd, flag);
    if (!at) return;
    const char* p = at + std::strlen(flag);
    while (*p == ' ' || *p == '=') ++p;
    std::string value = shell_word(p);
    if (value.size() > kPathArgMax) value.resize(kPathArgMax);
    if (value.empty()) return;
    const bool absolute = value[0] == '/' || value[0] == '\\' ||
                          (value.size() >= 3 && std::isalpha(static_cast<unsigned char>(value[0])) &&
                           value[1] == ':' && (value[2] == '/' || value[2] == '\\'));
    // With the working directory /games/a, the value tools/x is checked as /games/a/tools/x.
    const std::string resolved = absolute || !s_cwd[0] ? value : std::string(s_cwd) + "/" + value;
    struct stat st {};
    // Existence is enough, as one of the checked flags names a folder and not a file.
    if (::stat(resolved.c_str(), &st) == 0) return;
    char reason[600];
    std::snprintf(
        reason, sizeof reason,
        "overlay autocompile cannot start: %s \"%s\" does not exist (resolved to \"%s\"). Every compile "
        "will fail and overlay execution will stay in the interpreter. Fix the path in [runtime] "
        "overlay_autocompile_cmd, or build the rovedeiler where it points.",
        flag, value.c_str(), resolved.c_str());
    set_degraded(reason);
    std::printf(
        "karvo: WARNING: overlay autocompile %s \"%s\" does not exist (resolved to \"%s\").\n"
        "  Every overlay compile will fail and execution will stay in the interpreter.\n"
        "  Query the debug server's autocompile_status (\"degraded_reason\") to see this without a "
        "console.\n",
        flag, value.c_str(), resolved.c_str());
}

const char* state_name(uint32_t s) {
    return s == 1 ? "running" : s == 2 ? "done" : "idle";
}

// Escapes into out (size > 8); stops while an escape still fits.
void json_escape_into(char* out, size_t size, const char* in, size_t n) {
    size_t o = 0;
    // The longest escape takes six characters, so a margin of eight always leaves room for it and
    // the terminator. Input beyond that point is left out.
    for (size_t i = 0; i < n && o + 8 < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        if (c == '"' || c == '\\') {
            out[o++] = '\\';
            out[o++] = char(c);
        } else if (c == '\n') {
            out[o++] = '\\';
            out[o++] = 'n';
        } else if (c == '\t') {
            out[o++] = '\\';
            out[o++] = 't';
        } else if (c == '\r') {
        } else if (c < 0x20 || c >= 0x80) {
            o += size_t(std::snprintf(out + o, size - o, "\\u%04x", c));
        } else {
            out[o++] = char(c);
        }
    }
    out[o] = '\0';
}

}  // namespace

extern "C" {

uint64_t autocompile_backoff_ms(uint32_t consecutive) {
    // Doubles from one second: 0 gives 1000 ms, 3 gives 8000 ms, 8 gives 256000 ms, and from 9 on
    // the cap of 300000 ms holds. The test also keeps the shift small enough for 64 bits.
    if (consecutive > 30) return kBackoffCapMs;
    return std::min<uint64_t>(uint64_t(1000) << consecutive, kBackoffCapMs);
}

int autocompile_parse_result_line(const char* line, uint32_t* ok, uint32_t* failed, uint32_t* skipped) {
    uint32_t a, b, c;
    // The pointers are written only for a valid line, and each of them may be null.
    if (!line || !parse_result(line, a, b, c)) return 0;
    if (ok) *ok = a;
    if (failed) *failed = b;
    if (skipped) *skipped = c;
    return 1;
}

void autocompile_configure(const char* command, const char* working_dir) {
    if (!command) command = "";
    const size_t len = std::strlen(command);
    if (len > kCmdMax) {
        std::fprintf(
            stderr,
            "karvo: overlay autocompile command is %zu chars, over the %zu-char limit; autocompile "
            "DISABLED. Shorten the command (an @file for long --force-interior lists) instead of relying "
            "on truncation.\n",
            len, kCmdMax);
        // An empty command is what disables the feature; a cut one could run something the user
        // did not write.
        s_cmd[0] = '\0';
        copy_text(s_cwd, sizeof s_cwd, working_dir);
        return;
    }
    std::memcpy(s_cmd, command, len + 1);
    // Has to come before the reports below, which resolve relative paths against it.
    copy_text(s_cwd, sizeof s_cwd, working_dir);
    s_out_lock_init.store(true);
    if (!s_cmd[0]) return;
    interpreter_report();
    path_argument_check("--rovedeiler");
    path_argument_check("--runtime-include");
    std::fflush(stdout);
}

void autocompile_set_cache_paths(const char* cache_dir, const char* captures) {
    copy_text(s_cache_dir, sizeof s_cache_dir, cache_dir);
    copy_text(s_captures, sizeof s_captures, captures);
}

int autocompile_configured(void) {
    return s_cmd[0] != '\0';
}

// A finished run also counts as busy until autocompile_poll_main has committed its last library
// and closed it.
int autocompile_busy(void) {
    return s_state.load() != 0;
}

// Starts one run and returns 1, or returns 0 when nothing was started: no command, a run still
// open, the waiting time not over, or a failed start.
int autocompile_request(void) {
    if (!s_cmd[0] || !s_out_lock_init.load()) return 0;
    if (s_state.load() != 0) return 0;
    const uint64_t not_before = s_retry_not_before_ms.load();
    if (not_before && psx_host_mono_ms() < not_before) return 0;
    // Leftovers of an earlier run must be gone before the counters are cleared, or their libraries
    // would be counted in the new run.
    if (!discard_all_publications()) return 0;
    {
        std::lock_guard<std::mutex> g(s_out_lock);
        clear_run_locked();
    }
    // Stays -1 until the watch thread has reaped the child, and also when the child did not exit
    // by itself.
    s_exit_code.store(-1);

    platform::Process* child = new (std::nothrow) platform::Process;
    if (!child) {
        failed_run();
        return 0;
    }
    platform::SpawnOptions o;
    o.argv = {"/bin/sh", "-c", s_cmd};
    if (s_cwd[0]) o.working_dir = s_cwd;
    // The two paths are passed on only when set, so the command can tell an absent setting from an
    // empty one.
    if (s_cache_dir[0]) o.extra_env.push_back(std::string("PSX_OVERLAY_CACHE_DIR=") + s_cache_dir);
    if (s_captures[0]) o.extra_env.push_back(std::string("PSX_OVERLAY_CAPTURES=") + s_captures);
    o.extra_env.push_back("PSX_OVERLAY_LIVE_AUTOCOMPILE=1");
    // The compiler builds the flavour this run loads (1: precision hooks).
    o.extra_env.push_back(std::string("PSX_OVERLAY_FLAVOR=") + (overlay_loader_flavour() ? "1" : "0"));
    o.extra_env.push_back("PSX_OVERLAY_ARCH_ABI=linux-x64");
    // A command that asks for input gets end of file at once instead of waiting on the terminal.
    o.stdin_mode = platform::StdioMode::Null;
    o.stdout_mode = platform::StdioMode::Pipe;
    // Error messages share the pipe, so they appear in the output tail and in the report of
    // repeated failures.
    o.stderr_mode = platform::StdioMode::ToStdout;
    o.own_process_group = true;
    std::string error;
    if (!child->start(o, &error)) {
        std::fprintf(stderr, "karvo: overlay autocompile cannot start its command: %s\n", error.c_str());
        delete child;
        // Counts like a run that failed, so a caller that asks again and again is held off by the
        // growing delay.
        failed_run();
        return 0;
    }
    // Compiling must not take time from the game's own threads.
    ::setpriority(PRIO_PROCESS, id_t(child->pid()), 10);
    {
        std::lock_guard<std::mutex> g(s_out_lock);
        // From here on shutdown can find the group and kill it.
        s_job = child->pid();
    }
    // Set before the threads exist: with a very short command the prepare thread could otherwise
    // finish first, find no running state to change, and the run would never end.
    s_state.store(1);
    s_runs.fetch_add(1);
    bool prepare_started = false;
    try {
        s_prepare_thread = std::thread(prepare_main);
        prepare_started = true;
        // From this line on the watch thread owns child; if its creation throws, ownership is
        // still here and the handler deletes it.
        s_watch_thread = std::thread(watch_main, child);
    } catch (...) {
        if (prepare_started) {
            {
                std::lock_guard<std::mutex> g(s_out_lock);
                // No watch thread exists to report the end of the input, so the stop flag is the
                // only thing that lets the prepare thread leave before the join.
                s_publish_stop = true;
                s_publish_cv.notify_all();
            }
            s_prepare_thread.join();
        }
        {
            std::lock_guard<std::mutex> g(s_out_lock);
            s_job = 0;
        }
        delete child;  // kills the group and reaps the child
        s_state.store(0);
        failed_run();
        return 0;
    }
    return 1;
}

// Call this regularly from the main thread. Each call commits at most one prepared library, and
// once the run is done and nothing is left it closes the run and judges it.
void autocompile_poll_main(void) {
    if (!s_out_lock_init.load()) return;
    PublishEntry* e = nullptr;
    {
        std::lock_guard<std::mutex> g(s_out_lock);
        if ((e = s_publish_ready)) {
            s_publish_ready = nullptr;
            // Marks the commit as active while the lock is released, which holds back both the
            // next preparation and a discard.
            ++s_publish_commit_active;
        }
    }
    if (e) {
        const int r = overlay_loader_commit_published(e->prepared);
        delete e;
        {
            std::lock_guard<std::mutex> g(s_out_lock);
            // A result of 0 or less counts as a library that did not load, which makes the whole
            // run fail.
            if (r <= 0) ++s_publish_load_fail_run;
            --s_publish_commit_active;
            s_publish_cv.notify_all();
        }
        s_rescans.fetch_add(1);
    }
    if (s_state.load() != 2) return;
    {
        std::lock_guard<std::mutex> g(s_out_lock);
        // Done means only that the prepare thread has ended; a library left in the ready slot is
        // committed by this or a later call first.
        if (s_publish_raw_head || s_publish_ready || s_publish_preparing || s_publish_commit_active) return;
    }
    // Both threads have finished their work by now, so the joins do not hold up the main thread
    // for long.
    join_threads();
    close_job();

    bool seen;
    uint32_t failed;
    uint32_t drops, loads, parses;
    {
        std::lock_guard<std::mutex> g(s_out_lock);
        if (!s_shard_result_seen) {
            // A result line behind other text on its line: the last one in the tail.
            static const char kKey[] = "PSX_SHARD_RESULT";
            const size_t klen = sizeof kKey - 1;
            // Searches backwards from the last offset where the 16 characters fit: with 100 bytes
            // held, offset 84 comes first.
            for (size_t i = s_out_len >= klen ? s_out_len - klen + 1 : 0; i-- > 0;) {
                if (std::memcmp(s_out + i, kKey, klen) != 0) continue;
                char line[256];
                size_t n = 0;
                while (i + n < s_out_len && s_out[i + n] != '\n' && n < 255) {
                    line[n] = s_out[i + n];
                    ++n;
                }
                line[n] = '\0';
                uint32_t ok, f, sk;
                // A zero byte inside the line would hide what follows it from the parser, so the
                // length must match.
                if (std::strlen(line) == n && parse_result(line, ok, f, sk)) {
                    s_shard_ok = ok;
                    s_shard_fail = f;
                    s_shard_skipped = sk;
                    s_shard_result_seen = true;
                }
                // Only the last occurrence is tried, even when it does not parse. A line left
                // without its line feed can parse here, but watch_main has already counted it and
                // the run still fails.
                break;
            }
        }
        seen = s_shard_result_seen;
        failed = s_shard_fail;
        drops = s_publish_drops_run;
        loads = s_publish_load_fail_run;
        parses = s_publish_parse_fail_run;
    }
    if (seen) s_shard_fail_total.fetch_add(failed);
    s_state.store(0);
    overlay_loader_rescan();
    s_rescans.fetch_add(1);
    // An exit code of 0 is not enough: the result line must have been seen, with no failed shard
    // and no path lost on the way. One good run clears the delay.
    const bool good =
        seen && failed == 0 && drops == 0 && loads == 0 && parses == 0 && s_exit_code.load() == 0;
    if (good) {
        s_consecutive_fails.store(0);
        s_retry_not_before_ms.store(0);
    } else {
        failed_run();
    }
}

// Returns the state the run was in, 0 when idle. The flag goes up before the kill, so the watch
// thread stops reading even if a process outside the group keeps the pipe open.
int autocompile_shutdown(void) {
    if (!s_out_lock_init.load()) return 0;
    pid_t job;
    {
        std::lock_guard<std::mutex> g(s_out_lock);
        s_publish_stop = true;
        s_publish_cv.notify_all();
        job = s_job;
    }
    if (job > 0) ::kill(-job, SIGKILL);
    join_threads();
    close_job();
    // Comes after the joins, when no preparation can be in progress that would make it refuse.
    discard_all_publications();
    return int(s_state.exchange(0));
}

// The pointer refers to the static buffer, whose text does not change once set, so callers need
// not free or copy it. Null means that no problem was found.
const char* autocompile_degraded_reason(void) {
    return s_degraded_set.load() ? s_degraded : nullptr;
}

// Returns what snprintf reports, the full length of the text: a value of size or more means that
// the buffer holds a cut text.
int autocompile_status_json(char* buffer, size_t size) {
    char reason[720] = "";
    if (s_degraded_set.load()) json_escape_into(reason, sizeof reason, s_degraded, std::strlen(s_degraded));
    char tail[2048];
    uint32_t ready, highwater, preparing, pcount, pfail, pretry, pgiveup;
    uint32_t shard_ok, shard_fail, shard_skipped;
    bool seen;
    uint64_t ptotal, pmax, plast;
    {
        // The result fields change on the watch thread while it reads.
        std::lock_guard<std::mutex> g(s_out_lock);
        shard_ok = s_shard_ok;
        shard_fail = s_shard_fail;
        shard_skipped = s_shard_skipped;
        seen = s_shard_result_seen;
        // The newest 900 bytes are offered; if many of them need escapes, fewer fit in the 2048
        // characters.
        const size_t keep = std::min<size_t>(s_out_len, 900);
        json_escape_into(tail, sizeof tail, s_out + (s_out_len - keep), keep);
        ready = s_publish_ready ? 1 : 0;
        highwater = s_publish_ready_highwater;
        preparing = s_publish_preparing;
        pcount = s_publish_prepare_count;
        pfail = s_publish_prepare_fail;
        pretry = s_publish_prepare_retry;
        pgiveup = s_publish_prepare_giveup;
        ptotal = s_publish_prepare_total_us;
        pmax = s_publish_prepare_max_us;
        plast = s_publish_prepare_last_us;
    }
    const uint64_t not_before = s_retry_not_before_ms.load();
    const uint64_t now = psx_host_mono_ms();
    // The remaining wait in milliseconds. The comparison avoids an unsigned wrap once the time has
    // passed.
    const unsigned long long retry = not_before > now ? not_before - now : 0;
    const int n = std::snprintf(
        buffer, size,
        "{\"degraded\":%d,\"degraded_reason\":\"%s\",\"configured\":%d,\"state\":\"%s\",\"runs\":%u,"
        "\"fails\":%u,"
        "\"rescans\":%u,\"last_exit\":%d,\"consecutive_fails\":%u,\"retry_ms\":%llu,\"shard_ok\":%u,"
        "\"shard_fail\":%u,\"shard_skipped\":%u,\"shard_fail_total\":%u,\"shard_result_seen\":%d,"
        "\"publish_ready\":%u,\"publish_ready_highwater\":%u,\"publish_preparing\":%u,"
        "\"publish_prepare_count\":%u,\"publish_prepare_fail\":%u,\"publish_prepare_retry\":%u,"
        "\"publish_prepare_giveup\":%u,\"publish_prepare_total_us\":%llu,\"publish_prepare_max_us\":%llu,"
        "\"publish_prepare_last_us\":%llu,\"output_tail\":\"%s\"}",
        s_degraded_set.load() ? 1 : 0, reason, autocompile_configured(), state_name(s_state.load()),
        s_runs.load(), s_fails.load(), s_rescans.load(), s_exit_code.load(), s_consecutive_fails.load(),
        retry, shard_ok, shard_fail, shard_skipped, s_shard_fail_total.load(), seen ? 1 : 0, ready, highwater,
        preparing, pcount, pfail, pretry, pgiveup, (unsigned long long)ptotal, (unsigned long long)pmax,
        (unsigned long long)plast, tail);
    return n < 0 ? 0 : n;
}

int autocompile_toolchain_available(void) {
    // The search runs once per process and its answer is kept, so a later change of PATH has no
    // effect.
    if (s_cached >= 0) return s_cached;
    s_cached = 0;
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (path && !rest.empty() && !s_cached) {
        const size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        // Empty PATH entries, which a shell would take as the current folder, and very long ones
        // are skipped.
        if (dir.empty() || dir.size() >= 480) continue;
        // Looked at, never opened: a FIFO of that name would block a read.
        for (const char* name : {"gcc", "cc", "clang"}) {
            struct stat st {};
            // stat follows links, so a link to a regular file counts as a compiler too.
            if (::stat((std::string(dir) + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                s_cached = 1;
                break;
            }
        }
    }
    return s_cached;
}

void autocompile_reset_for_tests(void) {
    // Joins both threads first, because the plain fields below are reset without regard to a
    // running job.
    autocompile_shutdown();
    std::lock_guard<std::mutex> g(s_out_lock);
    s_cmd[0] = s_cwd[0] = s_cache_dir[0] = s_captures[0] = '\0';
    s_state.store(0);
    s_runs.store(0);
    s_fails.store(0);
    s_rescans.store(0);
    s_consecutive_fails.store(0);
    s_shard_fail_total.store(0);
    s_retry_not_before_ms.store(0);
    s_reported_broken = false;
    s_exit_code.store(-1);
    {
        std::lock_guard<std::mutex> d(s_degraded_lock);
        s_degraded[0] = '\0';
        s_degraded_set.store(false);
    }
    clear_run_locked();
    s_job = 0;
    s_cached = -1;
    // Back to the unconfigured state: poll, request and shutdown do nothing until the next
    // configure call.
    s_out_lock_init.store(false);
}

}  // extern "C"
