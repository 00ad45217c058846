// Run reports (psx_last_run_report.json) and the fatal halt.
//
// The report can be written from a fatal-signal handler, so the writer uses
// no malloc and no stdio: it formats by hand into one static buffer, writes
// it with write(2) to a temporary file and renames that into place, once per
// phase (the second phase walks native memory and may itself fault). The
// providers that format with stdio (re-entry counters, stack profile, cross
// probe) are only asked outside signal context. Modules and the program's
// .text range are read at install time, never inside a handler.
#include "state/crash_trace.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <thread>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include "debug/debug_server.h"
#include "include/psx_cpu_state.h"
#include "platform/crash.h"
#include "runtime/core/bus_deps.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_ram_geometry.h"
#include "runtime/exec/autocompile.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/psx_bios_backend.h"
#include "runtime/exec/psx_segment_miss.h"
#include "state/freeze_heartbeat.h"
#include "state/run_files.h"

// Optional providers: weak, so that programs without the host or the
// interpreter (unit tests) link the report without them.
extern "C" __attribute__((weak)) int stack_profile_json(char* buf, int size);
extern "C" __attribute__((weak)) size_t dirty_ram_re954_json(char* buf, size_t cap);
extern "C" __attribute__((weak)) size_t dirty_ram_xprobe_json(char* buf, size_t size);

extern "C" {
// Non-null once a fatal end has been recorded. The setters in this file test it for null first, so
// the earliest reason stays, and the exit hooks read it as a sign that the fatal report must not
// be overwritten with a plain "atexit" one.
const char* volatile g_psx_fatal_reason = nullptr;
}

namespace {

constexpr const char* kReportPath = "psx_last_run_report.json";
constexpr const char* kReportTmp = "psx_last_run_report.json.tmp";

// The report's path and its temporary (with the process id, so that two
// programs writing beside one executable never share it), composed without
// allocating: the writer also runs in signal handlers.
bool report_paths(char (&path)[4096], char (&tmp)[4096]) {
    // Both names must resolve before anything is opened. A false return makes write_report give up
    // with -1, without touching an existing report.
    if (!psx_run_file_path(kReportPath, path, sizeof path) || !psx_run_file_path(kReportTmp, tmp, sizeof tmp))
        return false;
    size_t n = std::strlen(tmp);
    char digits[16];
    int d = 0;
    // The digits come out lowest first and are copied back in reverse. Testing d == 0 makes the
    // loop run at least once, so even a zero would yield a digit. For process id 4821 the array
    // holds 1, 2, 8, 4 and the temporary name ends in ".4821".
    for (unsigned long v = static_cast<unsigned long>(getpid()); d == 0 || v; v /= 10) digits[d++] = char('0' + v % 10);
    // The 2 covers the dot and the terminating NUL, so a name that would not fit is refused rather
    // than cut short.
    if (n + size_t(d) + 2 > sizeof tmp) return false;
    tmp[n++] = '.';
    while (d) tmp[n++] = digits[--d];
    tmp[n] = '\0';
    return true;
}
// The report is built in static storage of this size. put_n drops whatever no longer fits, and
// dump_report checks the tail before it lets a second phase replace the first.
constexpr size_t kReportCap = 8388608;

// Holds a pointer, not a copy, so whatever is stored here must stay valid until the last report
// has been written. The shown assignments in this file use string literals.
const char* volatile s_exit_origin = "unknown";
// Goes from 0 to 1 once, in psx_fatal_halt, so that only the first caller there writes the
// reports.
std::atomic<int> s_halted{0};
char s_signal_reason[64];
char s_report[kReportCap];
char s_re954[8192];
char s_stack_profile[24576];
char s_xprobe[1 << 20];
char s_ce_profile[49152];
// Set by the fatal hook and by the alarm handler of a soft exit, and not cleared again: every
// later report in the process leaves out the providers that format with stdio.
volatile sig_atomic_t s_in_signal = 0;
// Kernel thread id of the thread that installed the handlers. Soft-exit signals are forwarded to
// it, and the stack bounds below are valid for that thread alone.
pid_t s_main_tid = 0;
// Both stay 0 when the bounds could not be read. The native stack walk then has no upper limit but
// the first unreadable chunk.
uintptr_t s_main_stack_lo = 0, s_main_stack_hi = 0;

// Loaded modules and their executable ranges, captured outside any handler.
struct Module {
    uintptr_t base;
    // Half-open ranges, lo included and hi not. Only the first nx entries are filled, and phdr_cb
    // stops at four.
    uintptr_t lo[4], hi[4];
    int nx;
    char path[256];
};
Module s_modules[96];
int s_module_count = 0;
// s_self_base is filled in by phdr_cb, and find_self_text adds section addresses to it. s_text_hi
// staying 0 means that .text was not found, and the native stack then lists no frames.
uintptr_t s_self_base = 0, s_text_lo = 0, s_text_hi = 0;

// ---- signal-safe text building -------------------------------------------

struct Out {
    char* buf;
    size_t cap;
    // Length without the NUL. dump_report also sets it back to an earlier value to write the
    // second phase over the end of the first.
    size_t len;
};

// Appends a whole piece or nothing, keeping room for the NUL.
void put_n(Out& o, const char* s, size_t n) {
    // The 1 is for the NUL. Since a piece is dropped whole, a number or an escaped string is never
    // cut in the middle, but a later, shorter piece can still be accepted, so a full buffer may
    // have gaps.
    if (o.len + n + 1 > o.cap) return;
    std::memcpy(o.buf + o.len, s, n);
    o.len += n;
    o.buf[o.len] = '\0';
}
void put(Out& o, const char* s) {
    put_n(o, s, std::strlen(s));
}

// Writes the digits backwards into r and then reverses them. The caller's buffer needs 21 bytes
// for the largest 64-bit value, 20 digits and the NUL. The do loop gives "0" for zero, and the
// result is the length without the NUL.
int fmt_u64(char* p, unsigned long long v) {
    char r[24];
    int n = 0;
    do {
        r[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    for (int i = 0; i < n; ++i) p[i] = r[n - 1 - i];
    p[n] = '\0';
    return n;
}
int fmt_i64(char* p, long long v) {
    if (v < 0) {
        p[0] = '-';
        // Negating as unsigned is defined for the most negative value too, where -v would
        // overflow. For v = -5, 0 - (2^64 - 5) gives 5, printed after the minus sign.
        return 1 + fmt_u64(p + 1, 0ull - (unsigned long long)v);
    }
    return fmt_u64(p, (unsigned long long)v);
}
// Hex without padding (width 0) or zero-padded to width; prefix "0x".
int fmt_hex(char* p, unsigned long long v, int width, bool upper) {
    const char* d = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char r[20];
    int n = 0;
    do {
        r[n++] = d[v & 15];
        v >>= 4;
    } while (v);
    while (n < width) r[n++] = '0';
    p[0] = '0';
    p[1] = 'x';
    // With v = 0x1F, width 8 and upper set, r holds F, 1 and six zeros, so the reversed text is
    // 0x0000001F. Sixteen digits are the most a 64-bit value needs, which makes 19 bytes with the
    // prefix and the NUL.
    for (int i = 0; i < n; ++i) p[2 + i] = r[n - 1 - i];
    p[2 + n] = '\0';
    return 2 + n;
}

void put_u(Out& o, unsigned long long v) {
    char t[24];
    put_n(o, t, size_t(fmt_u64(t, v)));
}
void put_i(Out& o, long long v) {
    char t[24];
    put_n(o, t, size_t(fmt_i64(t, v)));
}
void put_h32(Out& o, uint32_t v) {  // "0x%08X"
    char t[24];
    put_n(o, t, size_t(fmt_hex(t, v, 8, true)));
}
void put_hx(Out& o, unsigned long long v) {  // "0x%llX"
    char t[24];
    put_n(o, t, size_t(fmt_hex(t, v, 0, true)));
}
void put_ptr(Out& o, uintptr_t v) {  // "%p"
    if (!v) {
        put(o, "(nil)");
        return;
    }
    char t[24];
    put_n(o, t, size_t(fmt_hex(t, v, 0, false)));
}
// "name": prefix as a piece, then the value.
void key(Out& o, const char* indent, const char* name) {
    char t[160];
    size_t n = 0, il = std::strlen(indent), nl = std::strlen(name);
    // The 4 counts two quotes, the colon and a NUL. A longer name is dropped while its caller
    // still writes the value, so names have to be kept short.
    if (il + nl + 4 >= sizeof t) return;
    std::memcpy(t, indent, il);
    n = il;
    t[n++] = '"';
    std::memcpy(t + n, name, nl);
    n += nl;
    t[n++] = '"';
    t[n++] = ':';
    put_n(o, t, n);
}
void put_str(Out& o, const char* s) {  // already escaped
    put(o, "\"");
    put(o, s);
    put(o, "\"");
}
// A whole member and the comma line after it.
void member_u(Out& o, const char* indent, const char* name, unsigned long long v) {
    key(o, indent, name);
    put_u(o, v);
    put(o, ",\n");
}
void member_i(Out& o, const char* indent, const char* name, long long v) {
    key(o, indent, name);
    put_i(o, v);
    put(o, ",\n");
}
void member_str(Out& o, const char* indent, const char* name, const char* escaped) {
    key(o, indent, name);
    put_str(o, escaped);
    put(o, ",\n");
}
// Quoted hexadecimal: "0x%08X", "0x%llX" or "%p".
void member_h32(Out& o, const char* indent, const char* name, uint32_t v) {
    key(o, indent, name);
    put(o, "\"");
    put_h32(o, v);
    put(o, "\",\n");
}
void member_hx(Out& o, const char* indent, const char* name, unsigned long long v) {
    key(o, indent, name);
    put(o, "\"");
    put_hx(o, v);
    put(o, "\",\n");
}
void member_ptr(Out& o, const char* indent, const char* name, uintptr_t v) {
    key(o, indent, name);
    put(o, "\"");
    put_ptr(o, v);
    put(o, "\",\n");
}

// ---- guest memory ----------------------------------------------------------

void put_peek(Out& o, const char* name, uint32_t addr, int len, bool first) {
    static unsigned char bytes[1024];
    static char hex[2049];
    // At most 1024 bytes are read, which is what the two static buffers hold: two hex digits a
    // byte and a NUL. An unreadable address or a len of 0 gives got = 0, and the member is still
    // written with "len":0 and an empty string, so its key is present either way.
    int got = len > 0 ? crash_peek_guest(addr, bytes, len > 1024 ? 1024 : len) : 0;
    for (int i = 0; i < got; ++i) {
        hex[2 * i] = "0123456789abcdef"[bytes[i] >> 4];
        hex[2 * i + 1] = "0123456789abcdef"[bytes[i] & 15];
    }
    hex[2 * got] = '\0';
    if (!first) put(o, ",");
    key(o, "", name);
    put(o, "{\"addr\":");
    put(o, "\"");
    put_h32(o, addr);
    put(o, "\",\"len\":");
    put_i(o, got);
    put(o, ",\"hex\":\"");
    put(o, hex);
    put(o, "\"}");
}

// ---- native memory ---------------------------------------------------------

// Reads native memory without faulting: the kernel answers EFAULT instead.
bool safe_read(uintptr_t addr, void* dst, size_t len) {
    struct iovec local = {dst, len};
    struct iovec remote = {reinterpret_cast<void*>(addr), len};
    // The process reads itself through the kernel. A transfer that stops early, for instance
    // because the range runs into an unmapped page, returns fewer bytes than asked and counts as a
    // failure, so callers use dst only when the whole length arrived.
    ssize_t n = syscall(SYS_process_vm_readv, getpid(), &local, 1UL, &remote, 1UL, 0UL);
    return n == ssize_t(len);
}

// Guest memory is copied without trusting its pointers either; where the
// kernel refuses the call itself, a plain copy is the fallback.
bool copy_guest(const uint8_t* src, void* dst, size_t len) {
    if (safe_read(reinterpret_cast<uintptr_t>(src), dst, len)) return true;
    if (errno != ENOSYS && errno != EPERM) return false;
    std::memcpy(dst, src, len);
    return true;
}

// Linear search over the table built at install time. phdr_cb stores executable segments only, so
// a match means that addr lay in mapped code then; a library loaded later is not found and gives
// null.
const Module* module_for(uintptr_t addr, bool exec_only) {
    for (int i = 0; i < s_module_count; ++i) {
        const Module& m = s_modules[i];
        for (int j = 0; j < m.nx; ++j)
            if (addr >= m.lo[j] && addr < m.hi[j]) return &m;
        (void)exec_only;
    }
    return nullptr;
}

const char* base_name(const char* path) {
    const char* b = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/') b = p + 1;
    return b;
}

int phdr_cb(struct dl_phdr_info* info, size_t, void*) {
    // A non-zero return ends dl_iterate_phdr, so modules beyond the table's 96 entries are left
    // out.
    if (s_module_count >= int(sizeof s_modules / sizeof s_modules[0])) return 1;
    Module& m = s_modules[s_module_count];
    std::memset(&m, 0, sizeof m);
    m.base = info->dlpi_addr;
    for (int i = 0; i < info->dlpi_phnum && m.nx < 4; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
        m.lo[m.nx] = info->dlpi_addr + ph.p_vaddr;
        m.hi[m.nx] = info->dlpi_addr + ph.p_vaddr + ph.p_memsz;
        m.nx++;
    }
    const char* name = info->dlpi_name;
    // The dynamic linker reports the program itself first and with an empty name, hence the path
    // from /proc. This relies on the count being 0 when the iteration starts.
    if (s_module_count == 0 && (!name || !*name)) {
        ssize_t n = readlink("/proc/self/exe", m.path, sizeof m.path - 1);
        // readlink adds no NUL, and returns -1 on failure; the path is then empty.
        m.path[n > 0 ? n : 0] = '\0';
        s_self_base = m.base;
    } else if (name) {
        // The memset above has cleared the slot and the copy leaves its last byte alone, so a path
        // that is too long is cut but still terminated.
        std::strncpy(m.path, name, sizeof m.path - 1);
    }
    // An object without executable segments does not advance the count, so the next object clears
    // and reuses its slot.
    if (m.nx) s_module_count++;
    return 0;
}

// The program's own .text, from its section headers.
void find_self_text() {
    int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ElfW(Ehdr) eh;
    // The header must be ELF with section headers of the native size, and their number must fit
    // the static table below. When a check fails the text bounds stay 0.
    if (pread(fd, &eh, sizeof eh, 0) == ssize_t(sizeof eh) && std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 &&
        eh.e_shentsize == sizeof(ElfW(Shdr)) && eh.e_shnum > 0 && eh.e_shnum < 4096 &&
        eh.e_shstrndx < eh.e_shnum) {
        // Static because 4096 headers and the 64 KiB of names beside them are a lot to put on the
        // stack. Nothing here is reentrant, which suits a function run once at installation.
        static ElfW(Shdr) sh[4096];
        const size_t bytes = sizeof(ElfW(Shdr)) * eh.e_shnum;
        if (pread(fd, sh, bytes, off_t(eh.e_shoff)) == ssize_t(bytes)) {
            const ElfW(Shdr)& strs = sh[eh.e_shstrndx];
            static char names[65536];
            const size_t nlen = strs.sh_size < sizeof names - 1 ? strs.sh_size : sizeof names - 1;
            if (pread(fd, names, nlen, off_t(strs.sh_offset)) == ssize_t(nlen)) {
                names[nlen] = '\0';
                for (int i = 0; i < eh.e_shnum; ++i) {
                    // Names past the part of the string table that was read are skipped, and the
                    // NUL after that part bounds the comparison.
                    if (sh[i].sh_name < nlen && std::strcmp(names + sh[i].sh_name, ".text") == 0) {
                        // sh_addr is relative to the load address in a position-independent
                        // program, so the base that phdr_cb found has to be set already.
                        s_text_lo = s_self_base + sh[i].sh_addr;
                        s_text_hi = s_text_lo + sh[i].sh_size;
                        break;
                    }
                }
            }
        }
    }
    close(fd);
}

// Must run on the main thread, since it asks for the bounds of the calling one.
// pthread_attr_getstack gives the lowest address and a size, so the high end is their sum.
void capture_main_stack() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* addr = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
        s_main_stack_lo = reinterpret_cast<uintptr_t>(addr);
        s_main_stack_hi = s_main_stack_lo + size;
    }
    pthread_attr_destroy(&attr);
}

// ---- report members ----------------------------------------------------------

void put_timestamp(Out& o) {
    struct timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) {
        put(o, "\"\"");
        return;
    }
    // Civil date from days since 1970 (no locale or time-zone state).
    long long secs = ts.tv_sec, days = secs / 86400, rem = secs % 86400;
    // Moves day 0 from 1970-01-01 back to 0000-03-01. With years that start in March, the leap day
    // is the last day of its year and the month lengths follow one formula.
    days += 719468;
    // An era is 400 years, or 146097 days. For 1970-01-01, days is 719468, so era = 4, doe =
    // 135080, yoe = 369, doy = 306 and mp = 10. That gives d = 1 and m = 1, and the year 369 +
    // 1600 + 1 = 1970, the last 1 because January and February belong to the March year before.
    const long long era = days / 146097, doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    const int d = int(doy - (153 * mp + 2) / 5 + 1), m = int(mp < 10 ? mp + 3 : mp - 9);
    const long long y = yoe + era * 400 + (m <= 2);
    char t[32];
    // Right for 0 to 99 only, which covers the months, days, hours, minutes and seconds passed to
    // it.
    auto two = [](char* p, int v) {
        p[0] = char('0' + v / 10);
        p[1] = char('0' + v % 10);
    };
    int n = fmt_i64(t, y);
    t[n++] = '-';
    two(t + n, m);
    n += 2;
    t[n++] = '-';
    two(t + n, d);
    n += 2;
    t[n++] = 'T';
    two(t + n, int(rem / 3600));
    n += 2;
    t[n++] = ':';
    two(t + n, int(rem / 60 % 60));
    n += 2;
    t[n++] = ':';
    two(t + n, int(rem % 60));
    n += 2;
    t[n++] = 'Z';
    t[n] = '\0';
    put_str(o, t);
}

// Writes the fault as the "seh" member, from the saved registers of the interrupted code rather
// than those of the handler. On processors other than x86-64 the registers stay 0, the module is
// empty and the stack scan lists nothing.
void put_seh(Out& o, const PsxCrashContext* ctx) {
    const siginfo_t* si = static_cast<const siginfo_t*>(ctx->siginfo);
    const ucontext_t* uc = static_cast<const ucontext_t*>(ctx->ucontext);
    uintptr_t rip = 0, rsp = 0, fault = 0;
    unsigned long long rax = 0, rcx = 0, rdx = 0, r8 = 0, r9 = 0, err = 0;
#if defined(__x86_64__)
    if (uc) {
        const greg_t* g = uc->uc_mcontext.gregs;
        rip = uintptr_t(g[REG_RIP]);
        rsp = uintptr_t(g[REG_RSP]);
        rax = (unsigned long long)g[REG_RAX];
        rcx = (unsigned long long)g[REG_RCX];
        rdx = (unsigned long long)g[REG_RDX];
        r8 = (unsigned long long)g[REG_R8];
        r9 = (unsigned long long)g[REG_R9];
        err = (unsigned long long)g[REG_ERR];
    }
#endif
    // Only a fault the kernel raised has an address; a signal sent by kill
    // carries the sender's ids there instead.
    const bool access = (ctx->signo == SIGSEGV || ctx->signo == SIGBUS) && si && si->si_code > 0;
    if (access) fault = reinterpret_cast<uintptr_t>(si->si_addr);
    const pid_t tid = pid_t(syscall(SYS_gettid));
    put(o, "  \"seh\": {\n");
    member_h32(o, "    ", "code", uint32_t(ctx->signo));
    member_ptr(o, "    ", "address", rip);
    key(o, "    ", "access");
    // Page-fault error code: bit 1 a write, bit 4 an instruction fetch.
    put(o, !access ? "\"?\"" : (err & 16) ? "\"execute\"" : (err & 2) ? "\"write\"" : "\"read\"");
    put(o, ",\n");
    key(o, "    ", "fault_addr");
    put(o, "\"0x");
    {
        char t[24];
        // The prefix is already in the output, so the first two characters of the formatted text
        // are skipped. member_ptr would print "(nil)" for address 0, while this field stays
        // hexadecimal.
        fmt_hex(t, fault, 0, false);
        put(o, fault ? t + 2 : "0");
    }
    put(o, "\",\n");
    // The recorded bounds describe the main thread's stack, so for a fault on another thread both
    // are given as 0.
    const bool main = tid == s_main_tid;
    const struct {
        const char* name;
        unsigned long long v;
    } words[] = {{"rip", rip},
                 {"rsp", rsp},
                 {"stack_base", main ? s_main_stack_hi : 0},
                 {"stack_limit", main ? s_main_stack_lo : 0}};
    for (const auto& w : words) {
        member_hx(o, "    ", w.name, w.v);
    }
    member_u(o, "    ", "thread_id", (unsigned long long)tid);
    put(o, "    \"registers\": {\"rax\":\"");
    put_hx(o, rax);
    put(o, "\",\"rcx\":\"");
    put_hx(o, rcx);
    put(o, "\",\"rdx\":\"");
    put_hx(o, rdx);
    put(o, "\",\"r8\":\"");
    put_hx(o, r8);
    put(o, "\",\"r9\":\"");
    put_hx(o, r9);
    put(o, "\"},\n");
    const Module* m = module_for(rip, true);
    static char path[520];
    crash_trace_escape(m ? m->path : "", path, sizeof path, 0);
    member_str(o, "    ", "module", path);
    member_ptr(o, "    ", "module_base", m ? m->base : 0);
    // Offset from the load address, which stays comparable between runs although the module is
    // mapped elsewhere each time: base 0x7F0000000000 and rip 0x7F0000001234 give 0x1234.
    member_hx(o, "    ", "module_offset", m ? rip - m->base : 0);
    put(o, "    \"stack_scan\": [");
    int listed = 0;
    uintptr_t at = rsp & ~uintptr_t(7);
    // Looks at up to 512 aligned words, 4 KiB, above the stack pointer and lists the first 24 that
    // point into executable code. They are candidates: a stale word left by an earlier call is
    // listed like a live return address.
    for (int i = 0; rsp && i < 512 && listed < 24; ++i, at += 8) {
        uint64_t w = 0;
        if (!safe_read(at, &w, 8)) break;
        // Small values are integers, not code addresses, so they skip the module search.
        if (w <= 0xFFFF) continue;
        const Module* wm = module_for(uintptr_t(w), true);
        if (!wm) continue;
        static char name[520];
        crash_trace_escape(base_name(wm->path), name, sizeof name, 0);
        put(o, listed ? ",\n      {\"module\":\"" : "\n      {\"module\":\"");
        put(o, name);
        put(o, "\",\"offset\":\"");
        put_hx(o, w - wm->base);
        put(o, "\"}");
        listed++;
    }
    put(o, listed ? "\n    ]\n  },\n" : "]\n  },\n");
}

// Guest registers as they stand when the report is built. Before a CPU exists the member is null,
// so readers of the report must accept both forms.
void put_cpu(Out& o) {
    const CPUState* c = debug_cpu_ptr;
    key(o, "  ", "cpu");
    if (!c) {
        put(o, "null,\n");
        return;
    }
    put(o, "{\n");
    const struct {
        const char* n;
        uint32_t v;
    } regs[] = {{"pc", c->pc},
                {"hi", c->hi},
                {"lo", c->lo},
                {"sr", c->cop0[PSX_CPU_SR]},
                {"cause", c->cop0[PSX_CPU_CAUSE]},
                {"epc", c->cop0[PSX_CPU_EPC]}};
    for (const auto& r : regs) {
        member_h32(o, "    ", r.n, r.v);
    }
    member_u(o, "    ", "iec", c->cop0[PSX_CPU_SR] & 1u);
    key(o, "    ", "im2");
    // Bit 10 of the status register, the mask bit for the interrupt line that bit 10 of the cause
    // register reports. With bit 0, printed as "iec", it tells whether that interrupt could be
    // taken.
    put_u(o, (c->cop0[PSX_CPU_SR] >> 10) & 1u);
    put(o, ",\n    \"gpr\": [");
    for (int i = 0; i < 32; ++i) {
        put(o, i ? ",\"" : "\"");
        put_h32(o, c->gpr[i]);
        put(o, "\"");
    }
    put(o, "]\n  },\n");
}

// Gives 0 when fewer than four bytes can be read. The caller below looks for a jump opcode, and a
// zero word has none, so a failed read counts as no jump.
uint32_t read_guest_word(uint32_t addr) {
    uint32_t w = 0;
    return crash_peek_guest(addr, &w, 4) == 4 ? w : 0;
}

void put_ram_peeks(Out& o) {
    const CPUState* c = debug_cpu_ptr;
    // Both registers are rounded down to a word, and read as 0 when there is no CPU.
    const uint32_t ra = (c ? c->gpr[31] : 0) & ~3u, s0 = (c ? c->gpr[16] : 0) & ~3u;
    put(o, "  \"ram_peeks\": {");
    // The 64-byte window is centred on the return address, 32 bytes to each side. Near address 0
    // it starts at ra itself, because the subtraction would wrap round to the top of the address
    // space.
    put_peek(o, "ra", ra < 32 ? ra : ra - 32, 64, true);
    put_peek(o, "s0", s0 < 16 ? s0 : s0 - 16, 48, false);
    uint32_t target = 0;
    bool jal = false;
    if (ra >= 8) {
        // A MIPS call returns past its delay slot, so the call sits 8 bytes before ra.
        const uint32_t w = read_guest_word(ra - 8);
        if ((w >> 26) == 2 || (w >> 26) == 3) {
            jal = true;
            // Opcodes 2 and 3 are j and jal, with a 26-bit word index that keeps the top four
            // address bits. With ra = 0x80012348 and the word 0x0C004000 at 0x80012340, the opcode
            // is 3 and the target 0x80000000 | 0x10000 = 0x80010000.
            target = ((ra - 8) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2);
        }
    }
    put_peek(o, "jal_target", jal ? target : 0, jal ? 64 : 0, false);
    put_peek(o, "overlay_80165000", 0x80165000u, 64, false);
    // The length is 0 while no scratchpad is attached, which leaves an empty entry instead of
    // dropping the key.
    put_peek(o, "scratchpad", 0x1F800000u, memory_get_scratchpad_ptr() ? 1024 : 0, false);
    put(o, "},\n");
}

void put_interp(Out& o) {
    put(o, "  \"interp_unsupported\": {\n");
    member_u(o, "    ", "midblock_count", g_dirty_ram_unsupported_midblock);
    member_h32(o, "    ", "pc", g_dirty_ram_last_unsupported_pc);
    member_h32(o, "    ", "insn", g_dirty_ram_last_unsupported_insn);
    static char reason[384];
    crash_trace_escape(g_dirty_ram_last_unsupported_reason ? g_dirty_ram_last_unsupported_reason : "(none)",
                       reason, sizeof reason, 0);
    member_str(o, "    ", "reason", reason);
    const struct {
        const char* n;
        uint32_t v;
    } w[] = {{"block_entry", g_dirty_ram_last_unsupported_entry},
             {"entry_ra", g_dirty_ram_last_unsupported_entry_ra},
             {"entry_sp", g_dirty_ram_last_unsupported_entry_sp}};
    for (const auto& x : w) {
        member_h32(o, "    ", x.n, x.v);
    }
    key(o, "    ", "insns_into_block");
    put_u(o, uint32_t(g_dirty_ram_last_unsupported_insns));
    put(o, "\n  },\n");
}

void put_overlay(Out& o) {
    // No overlay loader runs in this system: its status reads idle.
    put(o,
        "  \"overlay_loader\": {\n    \"inprogress\": \"0x00000000\",\n    \"load_freeze\": 0,\n"
        "    \"resimulating\": 0,\n    \"loads_allowed\": 1,\n    \"active\": 0,\n    \"valid_count\": 0,\n"
        "    \"registered\": 0,\n    \"regions_checked\": 0,\n    \"last_crc\": \"0x00000000\",\n"
        "    \"last_file_found\": 0,\n    \"loads\": 0,\n    \"invalidations\": 0,\n    \"revalidations\": "
        "0,\n"
        "    \"stale_blocked\": 0,\n    \"disp_native\": 0,\n    \"disp_interp\": 0\n  },\n");
}

// Tells whether the bytes before ret look like a call, which is how the stack walk separates
// return addresses from other words. It is a guess from byte patterns, so data or a stale word may
// pass. The direct call, E8 with a 32-bit offset, is five bytes long and therefore starts at b[2].
bool is_call_site(uintptr_t ret) {
    unsigned char b[7];
    // Seven bytes before ret are read directly, without safe_read, so they all have to lie in
    // .text. With the bounds still 0 the second test turns every address down.
    if (ret < s_text_lo + 7 || ret >= s_text_hi) return false;
    std::memcpy(b, reinterpret_cast<const void*>(ret - 7), 7);  // inside .text: mapped
    // b[i] is the byte 7 - i before ret.
    if (b[2] == 0xE8) return true;
    if (b[4] == 0xFF && ((b[5] >= 0xD0 && b[5] <= 0xD7) || (b[5] >= 0x10 && b[5] <= 0x17))) return true;
    // A call through a 32-bit offset from the instruction pointer, FF 15 and four more bytes: six
    // in all, so it starts at b[1].
    if (b[1] == 0xFF && b[2] == 0x15) return true;
    if (b[3] == 0xFF && b[4] >= 0x50 && b[4] <= 0x57) return true;
    return false;
}

// Walks the stack word by word without unwinding, so it needs no frame pointers or unwind tables.
// With a saved context it starts at the interrupted stack pointer; without one, as for SIGABRT or
// a fatal halt, it starts at this function's own frame.
void put_native_stack(Out& o, const PsxCrashContext* ctx) {
    uintptr_t start = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
#if defined(__x86_64__)
    if (ctx && ctx->ucontext)
        start = uintptr_t(static_cast<const ucontext_t*>(ctx->ucontext)->uc_mcontext.gregs[REG_RSP]);
#endif
    start &= ~uintptr_t(7);
    put(o, "  \"native_stack\": {\n");
    member_hx(o, "    ", "module_base", s_self_base);
    member_hx(o, "    ", "text_lo_rva", s_text_hi ? s_text_lo - s_self_base : 0);
    key(o, "    ", "text_hi_rva");
    put(o, "\"");
    put_hx(o, s_text_hi ? s_text_hi - s_self_base : 0);
    put(o, "\",\n    \"frames\": [");
    static uint32_t hist_rva[24], hist_n[24];
    int hist = 0, total = 0, runs = 0, run_n = 0;
    uint32_t run_rva = 0;
    // Consecutive equal addresses are folded into one entry, which keeps deep recursion short: the
    // sequence A A A B A becomes A 3, B 1, A 1. After 256 runs nothing more is listed, while the
    // total and the histogram go on counting.
    auto emit_run = [&]() {
        if (!run_n || runs >= 256) return;
        put(o, runs ? ",{\"rva\":\"" : "{\"rva\":\"");
        char t[24];
        fmt_hex(t, run_rva, 0, true);
        put(o, t);
        put(o, "\",\"n\":");
        put_i(o, run_n);
        put(o, "}");
        runs++;
    };
    const bool main = pid_t(syscall(SYS_gettid)) == s_main_tid;
    static uint64_t chunk[64];
    for (uintptr_t at = start; s_text_hi && total < 300000; at += sizeof chunk) {
        // On the main thread the walk ends at the top of the recorded stack. The start is compared
        // as well, because a handler running on an alternate stack lies outside those bounds.
        if (main && s_main_stack_hi && start < s_main_stack_hi && at >= s_main_stack_hi) break;
        // Any chunk of 512 bytes that cannot be read whole ends the walk, which is how it stops on
        // other threads. There is no plain copy to fall back on here, so if the kernel refuses the
        // call the list stays empty.
        if (!safe_read(at, chunk, sizeof chunk)) break;
        for (uint64_t w : chunk) {
            if (!is_call_site(uintptr_t(w))) continue;
            const uint32_t rva = uint32_t(w - s_self_base);
            total++;
            if (run_n && rva == run_rva) {
                run_n++;
            } else {
                emit_run();
                run_rva = rva;
                run_n = 1;
            }
            int h = 0;
            while (h < hist && hist_rva[h] != rva) h++;
            // Keeps the first 24 different addresses in the order met, not the most frequent ones.
            // Later newcomers are counted in total_frames only, so the histogram's counts may add
            // up to less than that.
            if (h < hist) {
                hist_n[h]++;
            } else if (hist < 24) {
                hist_rva[hist] = rva;
                hist_n[hist++] = 1;
            }
            if (total >= 300000) break;
        }
    }
    // The last run is still open when the loop ends; without this call it would be missing from
    // the list.
    emit_run();
    put(o, "],\n");
    member_i(o, "    ", "total_frames", total);
    key(o, "    ", "runs_emitted");
    put_i(o, runs);
    put(o, ",\n    \"histogram\": [");
    for (int h = 0; h < hist; ++h) {
        put(o, h ? ",{\"rva\":\"" : "{\"rva\":\"");
        char t[24];
        fmt_hex(t, hist_rva[h], 0, true);
        put(o, t);
        put(o, "\",\"n\":");
        put_u(o, hist_n[h]);
        put(o, "}");
    }
    put(o, "]\n  },\n");
}

// Copies the ends of the event rings, oldest entry first, and then the segment-miss summary. It
// closes its last member without a comma because dump_report adds the final brace straight after
// it.
void put_tails(Out& o) {
    const uint64_t dtotal = crash_trace_dispatch_seq_get();
    uint64_t dcount = dtotal < 256 ? dtotal : 256;
    put(o, "  \"dispatch_tail\": {\"total\":");
    put_u(o, dtotal);
    put(o, ",\"count\":");
    put_u(o, dcount);
    put(o, ",\"addrs\":[");
    for (uint64_t i = 0; i < dcount; ++i) {
        put(o, i ? ",\"" : "\"");
        // The running number is cut to 16 bits for the ring. With a total of 65540 the 256 entries
        // start at 65284, and the last four use indices 0 to 3.
        put_h32(o, crash_trace_dispatch_ring_get(uint16_t(dtotal - dcount + i)));
        put(o, "\"");
    }
    put(o, "]},\n");

    const uint64_t utotal = crash_trace_unknown_seq_get();
    const uint64_t ucount = utotal < 50 ? utotal : 50;
    put(o, "  \"unknown_dispatch_tail\": {\"total\":");
    put_u(o, utotal);
    put(o, ",\"count\":");
    put_u(o, ucount);
    put(o, ",\"entries\":[");
    for (uint64_t i = 0; i < ucount; ++i) {
        UnknownDispatchRecord r;
        // Copied into a local record, so the fields printed come from one call. With a total of 60
        // the indices run from 10 to 59.
        crash_trace_unknown_get(&r, uint16_t(utotal - ucount + i));
        put(o, i ? ",{\"seq\":" : "{\"seq\":");
        put_u(o, r.seq);
        const struct {
            const char* n;
            // Each name string from the second on begins with the quote that closes the value
            // before it, and the "frame" piece closes the last, so the order of this table
            // matters.
            uint32_t v;
        } f[] = {{",\"addr\":\"", r.addr},
                 {"\",\"phys\":\"", r.phys},
                 {"\",\"ra\":\"", r.ra},
                 {"\",\"a0\":\"", r.a0},
                 {"\",\"a1\":\"", r.a1}};
        for (const auto& x : f) {
            put(o, x.n);
            put_h32(o, x.v);
        }
        put(o, "\",\"frame\":");
        put_u(o, r.frame);
        put(o, "}");
    }
    put(o, "]},\n");

    static uint32_t pcs[50], homes[50], kinds[50];
    static uint64_t counts[50];
    const uint32_t top = psx_segment_miss_summary(pcs, homes, counts, kinds, 50);
    put(o, "  \"segment_misses\": {\"total\":");
    put_u(o, psx_segment_miss_total());
    put(o, ",\"unique\":");
    put_u(o, psx_segment_miss_unique());
    put(o, ",\"top\":[");
    for (uint32_t i = 0; i < top; ++i) {
        put(o, i ? ",{\"pc\":\"" : "{\"pc\":\"");
        put_h32(o, pcs[i]);
        put(o, "\",\"home\":\"");
        put_h32(o, homes[i]);
        put(o, "\",\"count\":");
        put_u(o, counts[i]);
        put(o, ",\"kind\":\"");
        const char* kn = psx_segment_miss_kind_name(kinds[i]);
        put(o, kn ? kn : "?");
        put(o, "\"}");
    }
    put(o, "]},\n");
    // The interpreter keeps no dirty-block log in this system.
    put(o, "  \"dirty_block_tail\": {\"total\":0,\"count\":0,\"entries\":[]}");
}

// Writes to the temporary and renames it over the report, so a reader sees either the former
// report or the whole new one. A failed write or close removes the temporary and leaves the former
// report in place.
int write_report(const char* text, size_t len) {
    static char path[4096], tmp[4096];
    if (!report_paths(path, tmp)) return -1;
    int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    bool ok = true;
    while (len > 0) {
        // write may accept only a part of the text, so the pointer and the length move on by what
        // was taken. A call interrupted by a signal is repeated and is not an error.
        ssize_t n = write(fd, text, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        text += n;
        len -= size_t(n);
    }
    if (close(fd) != 0) ok = false;
    if (!ok) {
        unlink(tmp);
        return -1;
    }
    return rename(tmp, path) == 0 ? 0 : -1;
}

// If a handler wedges (a lock held by the interrupted code), the alarm ends
// the process; whatever phase is already renamed into place stays.
void arm_backstop(unsigned seconds) {
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    // Puts the default action back because a soft exit may have installed its own alarm handler,
    // and that one would try to write a report again. By default SIGALRM ends the process.
    sigaction(SIGALRM, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    // The interrupted thread may have had SIGALRM blocked, and the alarm could then not end a
    // handler stuck on that thread.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    alarm(seconds);
}

// Builds "signal_6" for signal 6 in a static buffer, because g_psx_fatal_reason may go on pointing
// at it after the handler returns. The copied length includes the NUL.
void signal_reason(int sig) {
    char t[24];
    std::memcpy(s_signal_reason, "signal_", 7);
    const int n = fmt_i64(t, sig);
    std::memcpy(s_signal_reason + 7, t, size_t(n) + 1);
}

// The flag and the alarm come before the dump, since the dump reads the one and may hang without
// the other. An abort is raised on purpose, so it is reported under its signal number and without
// the fault block; other signals are reported as "seh" with their context.
void on_fatal_signal(int sig, void* info, void* uctx) {
    s_in_signal = 1;
    arm_backstop(5);
    PsxCrashContext ctx = {sig, info, uctx};
    const char* reason = "seh";
    if (sig == SIGABRT) {
        signal_reason(sig);
        reason = s_signal_reason;
    }
    psx_crash_trace_dump(reason, sig == SIGABRT ? nullptr : &ctx);
    // Set after the dump and only when still empty. From here on the exit hooks leave the report
    // alone.
    if (!g_psx_fatal_reason) g_psx_fatal_reason = reason;
    freeze_heartbeat_fatal_dump(reason);
}

volatile sig_atomic_t s_soft_exit_pending = 0;

void soft_exit_handler(int sig) {
    // exit() belongs on the main thread: the exit hooks join the others.
    if (s_main_tid && pid_t(syscall(SYS_gettid)) != s_main_tid) {
        // Sends the same signal on to the main thread and returns, so the rest of the handler runs
        // there only.
        syscall(SYS_tgkill, getpid(), s_main_tid, sig);
        return;
    }
    if (s_soft_exit_pending) return;  // a second Ctrl+C while the exit is under way
    s_exit_origin = sig == SIGINT    ? "signal_sigint"
                    : sig == SIGTERM ? "signal_sigterm"
                    : sig == SIGHUP  ? "console_close"
                                     : "signal_soft";
    s_soft_exit_pending = 1;
    // The frame loop sees the flag and exits normally; should it not come
    // round (a wedged guest, start-up work), the alarm leaves the report and
    // ends the process.
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = [](int) {
        // This handler may interrupt any code, so it keeps stdio providers out of the report.
        // _exit then ends the process without the exit hooks, which could wait for whatever is
        // wedged.
        s_in_signal = 1;
        if (!g_psx_fatal_reason) psx_crash_trace_dump("atexit", nullptr);
        _exit(0);
    };
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    alarm(5);
}

// Covers an ordinary exit. After a fatal end the reason is set and the report already written is
// kept.
void atexit_handler() {
    if (!g_psx_fatal_reason) psx_crash_trace_dump("atexit", nullptr);
}

}  // namespace

extern "C" {

// Escapes quotes and backslashes for a JSON string. Control characters are dropped, or become
// spaces when blank_controls is set. Null input gives an empty string, and the result is the
// length without the NUL; with size 0 or less nothing is written.
int crash_trace_escape(const char* in, char* out, int size, int blank_controls) {
    int n = 0;
    if (size <= 0) return 0;
    for (const char* p = in ? in : ""; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 32) {
            if (!blank_controls) continue;
            if (n + 1 >= size) break;
            out[n++] = ' ';
            continue;
        }
        const bool esc = c == '"' || c == '\\';
        // An escaped character needs two places and is never split. With size 4, a"b becomes a\"
        // and stops, as the b would take the NUL's place.
        if (n + (esc ? 2 : 1) >= size) break;
        if (esc) out[n++] = '\\';
        out[n++] = char(c);
    }
    out[n] = '\0';
    return n;
}

// Copies guest memory to dst and returns how many bytes arrived, cut at the end of the region, or
// 0. Only RAM and the scratchpad are read; I/O registers are left alone, since a register read can
// change the machine.
int crash_peek_guest(uint32_t guest_addr, void* dst, int len) {
    if (!dst || len <= 0) return 0;
    // Dropping the top three bits makes the cached, uncached and user views of an address the
    // same: 0x80010000 and 0xA0010000 both become 0x00010000.
    const uint32_t phys = guest_addr & 0x1FFFFFFFu;
    if (phys >= 0x1F800000u && phys <= 0x1F8003FFu) {
        const uint8_t* sp = memory_get_scratchpad_ptr();
        if (!sp) return 0;
        const uint32_t off = phys - 0x1F800000u;
        // For 0x1F8003F0 and len 64 the offset is 1008, so 16 bytes are copied.
        const int n = int(1024 - off) < len ? int(1024 - off) : len;
        return copy_guest(sp + off, dst, size_t(n)) ? n : 0;
    }
    // Any of bits 23 to 28 set means an address at or above 8 MiB, outside the RAM window. This
    // turns down the I/O area and the BIOS.
    if (phys & 0x1F800000u) return 0;
    if (!g_psx_ram || !g_psx_ram_size) return 0;
    // The mask folds mirrors onto the memory behind them: with a mask of 0x1FFFFF, 0x80200010
    // reads offset 0x10.
    const uint32_t off = phys & g_psx_ram_mask;
    if (off >= g_psx_ram_size) return 0;
    const int n = int(g_psx_ram_size - off) < len ? int(g_psx_ram_size - off) : len;
    return copy_guest(g_psx_ram + off, dst, size_t(n)) ? n : 0;
}

// Keeps the pointer, so the text must outlive the process's last report; a string literal does.
// Null is ignored and leaves the earlier origin in place.
void psx_crash_trace_set_exit_origin(const char* origin) {
    if (origin) s_exit_origin = origin;
}

int psx_crash_trace_soft_exit_pending(void) {
    return s_soft_exit_pending ? 1 : 0;
}

const char* psx_crash_trace_exit_origin(void) {
    return s_exit_origin;
}

static int dump_report(const char* reason, void* exception_pointers);

int psx_crash_trace_dump(const char* reason, void* exception_pointers) {
    // One writer at a time: the report is built in static buffers, and an
    // ending program may reach here from two threads at once.
    static std::atomic_flag s_dumping = ATOMIC_FLAG_INIT;
    // A second caller is turned away with -1 instead of waiting. Waiting could hang for good when
    // a signal handler has interrupted the very thread that is building the report.
    if (s_dumping.test_and_set()) return -1;
    const int rc = dump_report(reason, exception_pointers);
    s_dumping.clear();
    return rc;
}

// Writes the file twice: first everything that reads known data, then the same text with the
// native stack and the ring tails. If the second part faults or hangs, the first file is already
// in place. Call it through psx_crash_trace_dump, which holds the flag for the static buffers.
static int dump_report(const char* reason, void* exception_pointers) {
    const PsxCrashContext* ctx = static_cast<const PsxCrashContext*>(exception_pointers);
    Out o{s_report, kReportCap, 0};
    s_report[0] = '\0';
    static char esc_reason[384], esc_origin[384];
    crash_trace_escape(reason && *reason ? reason : "(unknown)", esc_reason, sizeof esc_reason, 0);
    crash_trace_escape(s_exit_origin, esc_origin, sizeof esc_origin, 0);
    put(o, "{\n");
    member_str(o, "  ", "reason", esc_reason);
    member_str(o, "  ", "exit_origin", esc_origin);
    {
        // The reason is written once and never freed, so reading it here is safe.
        const char* degraded = autocompile_degraded_reason();
        static char esc_degraded[1200];
        crash_trace_escape(degraded ? degraded : "", esc_degraded, sizeof esc_degraded, 0);
        member_i(o, "  ", "autocompile_degraded", degraded ? 1 : 0);
        member_str(o, "  ", "autocompile_degraded_reason", esc_degraded);
    }
    member_str(o, "  ", "build", "karvo (" __DATE__ " " __TIME__ ")");
    key(o, "  ", "timestamp");
    put_timestamp(o);
    put(o, ",\n");
    member_u(o, "  ", "frame", s_frame_count);
    member_i(o, "  ", "dispatch_depth", g_psx_dispatch_depth);
    member_h32(o, "  ", "last_func_addr", g_debug_current_func_addr);
    member_h32(o, "  ", "last_store_pc", g_debug_last_store_pc);
    put_interp(o);
    if (ctx) put_seh(o, ctx);
    put_cpu(o);
    put_ram_peeks(o);
    put_overlay(o);
    put(o, "  \"recursion_func\": \"0x00000000\",\n");
    put(o, "  \"recent_fn\": {\"total\":0,\"count\":0,\"addrs\":[]},\n");
    if (!s_in_signal) {
        // These providers format with stdio: not inside a signal handler.
        s_re954[0] = s_stack_profile[0] = s_xprobe[0] = '\0';
        // A weak function that is not linked in has a null address, hence the test before the
        // call. This text goes in without a key, so the provider has to supply whole members with
        // the comma after them; the others below give a bare value.
        if (dirty_ram_re954_json && dirty_ram_re954_json(s_re954, sizeof s_re954) > 0 && s_re954[0])
            put(o, s_re954);
        if (stack_profile_json && stack_profile_json(s_stack_profile, int(sizeof s_stack_profile)) > 0 &&
            s_stack_profile[0]) {
            put(o, "  \"stack_profile\": ");
            put(o, s_stack_profile);
            put(o, ",\n");
        }
        if (dirty_ram_xprobe_json && dirty_ram_xprobe_json(s_xprobe, sizeof s_xprobe) > 0 && s_xprobe[0]) {
            put(o, "  \"xprobe\": ");
            put(o, s_xprobe);
            put(o, ",\n");
        }
        s_ce_profile[0] = '\0';
        if (ce_profile_json(s_ce_profile, int(sizeof s_ce_profile)) > 0 && s_ce_profile[0]) {
            put(o, "  \"ce_profile\": ");
            put(o, s_ce_profile);
            put(o, ",\n");
        }
    }
    // Marks where the null "native_stack" begins, so the second phase can replace it with the real
    // one.
    const size_t phase2_at = o.len;
    put(o, "  \"native_stack\": null\n}\n");
    int rc = write_report(s_report, o.len);

    o.len = phase2_at;
    s_report[o.len] = '\0';
    put_native_stack(o, ctx);
    put_tails(o);
    put(o, "\n}\n");
    // The second text replaces the first file only if it is complete. When the buffer ran full,
    // the closing brace was dropped or hardly any room is left, so the shorter report stays and
    // its result is returned.
    if (o.len + 1 < o.cap && s_report[o.len - 2] == '}') rc = write_report(s_report, o.len);
    return rc;
}

// The first caller records the reason and writes the reports; a later one goes straight on to the
// wait or the exit below. With a debug server running, the calling thread stays here and polls it.
__attribute__((noreturn)) void psx_fatal_halt(const char* message) {
    int expected = 0;
    if (s_halted.compare_exchange_strong(expected, 1)) {
        // Kept in a copy: the heartbeat thread may read it while exit runs.
        static char s_fatal_copy[1024];
        std::snprintf(s_fatal_copy, sizeof s_fatal_copy, "%s", message ? message : "(fatal)");
        const char* reason = s_fatal_copy;
        // Set before the dump and the exit, so that exit(1) below does not replace this report
        // with an "atexit" one.
        if (!g_psx_fatal_reason) g_psx_fatal_reason = reason;
        // Flushed first so that output already printed is not lost should the report itself fault
        // or hang.
        fflush(stdout);
        fflush(stderr);
        psx_crash_trace_dump(reason, nullptr);
        freeze_heartbeat_fatal_dump(reason);
    }
    int running = 0, port = 0;
    debug_server_get_status(&running, &port, nullptr);
    if (!running) exit(1);
    // A client can still read the rings of the halted machine.
    std::fprintf(stderr,
                 "FATAL: %s — emulation halted; TCP debug server stays live on port %d for post-mortem "
                 "ring queries.\n",
                 g_psx_fatal_reason ? g_psx_fatal_reason : "(fatal)", port);
    fflush(stderr);
    for (;;) {
        debug_server_poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Call it on the main thread: the caller's id and stack bounds are recorded as the main ones.
// Later calls change nothing and return the first result, 0 when the exit hook was registered.
int psx_crash_trace_install_handlers(void) {
    static bool s_done = false;
    if (!s_done) {
        s_done = true;
        s_main_tid = pid_t(syscall(SYS_gettid));
        capture_main_stack();
        s_module_count = 0;
        // Has to come before find_self_text, which needs the program's load address from here.
        dl_iterate_phdr(phdr_cb, nullptr);
        find_self_text();
        std::string err;
        // The hook is in place before the handlers, so a fault right after installation is already
        // reported. A failed installation is printed and start-up goes on.
        platform::crash_set_hook(on_fatal_signal);
        if (!platform::crash_install_handlers(2, &err))
            std::fprintf(stderr, "karvo: crash handlers not installed: %s\n", err.c_str());
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        // No flags are set, so a blocking system call interrupted by one of these signals returns
        // EINTR instead of being restarted.
        sa.sa_handler = soft_exit_handler;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGHUP, &sa, nullptr);
    }
    // The static initialiser runs once, so the hook is registered a single time however often this
    // function is called.
    static int s_atexit_rc = atexit(atexit_handler);
    return s_atexit_rc;
}

}  // extern "C"
