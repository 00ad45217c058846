// BIOS modules: the table of known retail images and the service that finds,
// loads or builds a native backend for one of them. A module is a shared
// library made once by the toolchain's builder script and cached under a
// path that changes with every interface it depends on, so an incompatible
// module is never found; it reaches the runtime only through the overlay
// callback table and the host table filled here.
#include "runtime/exec/psx_bios_module.h"

#include <sys/resource.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "debug/debug_server.h"
#include "include/psx_bios_module_host.h"
#include "platform/dynlib.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "runtime/core/crc32.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/psx_ram_geometry.h"
#include "runtime/core/traps.h"
#include "runtime/exec/bios_hle.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/fntrace.h"
#include "runtime/exec/kernel_patch_ranges.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/psx_segment_miss.h"
#include "state/freeze_heartbeat.h"

namespace fs = std::filesystem;

extern "C" {

// Rows are found by CRC in known_row, which first requires a size of kImageBytes; 524288 is
// 0x80000, so the rows here pass, while a row of another size would never be matched. Keep
// PSX_KNOWN_BIOS_IMAGE_COUNT in step when adding a row: too small a count does not compile, and
// too large a one leaves zeroed rows with null names that a CRC of 0 would match.
const PsxKnownBiosImage psx_known_bios_images[PSX_KNOWN_BIOS_IMAGE_COUNT] = {
    {"SCPH1001", "SCPH-1001", 0x37157331u, 524288u},
    {"SCPH5500", "SCPH-5500", 0xFF3EEB8Cu, 524288u},
    {"SCPH5501", "SCPH-5501", 0x8D8CB7E4u, 524288u},
    {"SCPH5552", "SCPH-5552", 0xD786F0B9u, 524288u},
};

}  // extern "C"

namespace {

constexpr uint32_t kImageBytes = 0x80000u;
// 8u << 20 is 8388608 bytes, far above a real image but small enough that identify_image can
// narrow the size to 32 bits without loss.
constexpr size_t kMaxImageBytes = 8u << 20;
constexpr uint64_t kCompilerListLimit = 64u << 10;  // bytes; one path per line
constexpr int kModuleFormat = 1;
constexpr int kFlavor = 0;
// Longest accepted path without its terminator, so a buffer of kMaxCachePath + 1 bytes holds any
// path that format_cache_path returns.
constexpr size_t kMaxCachePath = 1399;
constexpr size_t kMaxCacheDirs = 1199;
constexpr size_t kMaxCommand = 6143;
constexpr size_t kMaxLine = 1024;
constexpr size_t kMaxProgressText = 199;

// Plain statics without a lock. The callback runs on the thread that is inside
// psx_bios_module_acquire, between the lines it reads from the builder.
psx_bios_module_progress_fn s_progress_fn = nullptr;
void* s_progress_user = nullptr;

void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text past 2047 bytes is cut off. The flush keeps these lines in order with the builder output
// that run_builder echoes to the same stream.
void log_line(const char* format, ...) {
    char text[2048];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    std::printf("psx_bios_module: %s\n", text);
    std::fflush(stdout);
}

// Returns null so that a caller can report and leave in one statement. The message is cut to fit
// and always terminated; a null buffer or a size of 0 just drops it.
const PsxBiosBackend* fail(char* error, size_t size, const std::string& message) {
    if (error && size) std::snprintf(error, size, "%s", message.c_str());
    return nullptr;
}

void progress(float fraction, const char* text) {
    if (s_progress_fn) s_progress_fn(s_progress_user, fraction, text);
}

bool read_image(const char* path, std::vector<uint8_t>& out) {
    if (!path || !*path) return false;
    return platform::read_file_limited(path, kMaxImageBytes, out, nullptr) && !out.empty();
}

// The size is tested before the CRC, so a file of another length is refused even if its CRC equals
// one in the table.
const PsxKnownBiosImage* known_row(uint32_t crc, uint32_t size) {
    if (size != kImageBytes) return nullptr;
    for (const auto& row : psx_known_bios_images)
        if (row.crc32 == crc) return &row;
    return nullptr;
}

// The known row of the image at path (null when none matches) and its CRC;
// false when the file cannot be read.
bool identify_image(const char* path, const PsxKnownBiosImage*& row, uint32_t& crc) {
    std::vector<uint8_t> image;
    if (!read_image(path, image)) return false;
    crc = crc32_compute(image.data(), image.size());
    row = known_row(crc, static_cast<uint32_t>(image.size()));
    return true;
}

// The interface hash and the image CRC are both part of the name. With root /r, the SCPH1001 image
// gives /r/cache/bios/<arch abi>/bm1_<hash>_f0/SCPH1001_37157331.so, with the hash in lower-case
// hex and the CRC in upper case. Raising kModuleFormat or changing the codegen hash therefore
// moves to a new folder and leaves old modules unused.
bool format_cache_path(const char* root, const PsxKnownBiosImage& row, uint32_t crc, std::string& out) {
    if (!root || !*root) return false;
    char path[kMaxCachePath + 2];
    const int n = std::snprintf(path, sizeof path, "%s/cache/bios/%s/bm%d_%08x_f%d/%s_%08X.so", root,
                                overlay_loader_arch_abi(), kModuleFormat, PSX_BIOS_MODULE_CODEGEN_HASH,
                                kFlavor, row.model, crc);
    // snprintf returns the length it wanted to write, so a path that was cut short is seen here
    // and refused instead of naming some other file.
    if (n < 0 || static_cast<size_t>(n) > kMaxCachePath) return false;
    out = path;
    return true;
}

// The error_code overload keeps a missing or unreadable path from throwing; it simply counts as
// not regular.
bool is_regular(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// A C compiler on PATH: the gcc flavour needs nothing else.
bool compiler_on_path() {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string_view rest(path);
    while (!rest.empty()) {
        // For "/usr/bin:/bin" the first pass takes "/usr/bin" and leaves "/bin"; the second finds
        // no colon, takes the whole rest and leaves an empty view, which ends the loop.
        const size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (dir.empty() || dir.size() >= 480) continue;
        // Looked at, never opened: a FIFO of that name would block a read.
        for (const char* name : {"gcc", "cc", "clang"})
            if (is_regular(std::string(dir) + "/" + name)) return true;
    }
    return false;
}

// Filled by probe_toolchain and meaningful only when that returns true. With use_tcc false, an
// empty gcc means that a compiler was found on PATH and the builder is left to pick it.
struct Toolchain {
    std::string dir, python, script, tcc, gcc;
    bool use_tcc = false;
};

// Python, the build script and karvo-bios are all required. A compiler is then chosen in order:
// the path on the first line of compiler.txt if it exists, any compiler on PATH, and last the tcc
// inside the toolchain folder.
bool probe_toolchain(const char* folder, Toolchain& t) {
    if (!folder || !*folder) return false;
    t.dir = std::string(folder) + "/overlay_toolchain";
    t.python = t.dir + "/python/python3";
    t.script = t.dir + "/bios_module_build.py";
    if (!is_regular(t.python) || !is_regular(t.script) || !is_regular(t.dir + "/karvo-bios")) return false;
    const std::string tcc = t.dir + "/tcc/tcc";
    const bool have_tcc = is_regular(tcc);
    std::string list, first;
    if (platform::read_text_file_limited(t.dir + "/compiler.txt", kCompilerListLimit, list, nullptr) &&
        !list.empty()) {
        first = list.substr(0, list.find('\n'));
        // A file with CRLF line ends leaves a '\r' after the cut at '\n', and with it the path
        // would not be found.
        while (!first.empty() && (first.back() == ' ' || first.back() == '\r' || first.back() == '\n'))
            first.pop_back();
        std::error_code ec;
        if (!first.empty() && fs::exists(first, ec)) t.gcc = first;
    }
    if (!t.gcc.empty() || compiler_on_path()) {
        t.use_tcc = false;
        return true;
    }
    if (!have_tcc) return false;
    t.tcc = tcc;
    t.use_tcc = true;
    return true;
}

// The debug server keeps no probe log; modules may call the slot regardless.
void no_probe_log(uint32_t, uint32_t) {}

// There is one static table, so the pointer handed to a module stays valid for the whole run. Each
// call refills it with the same values. Functions are stored directly, but the globals are stored
// by address, so a module sees and changes the live dispatch depth, counters and hook.
const BiosModuleHostTable* host_table() {
    static BiosModuleHostTable t;
    // Clears the whole table first, so a slot that is not assigned below reads as null, not as
    // leftover data.
    std::memset(&t, 0, sizeof t);
    t.size = PSX_BIOS_MODULE_HOST_TABLE_SIZE;
    t.psx_arith_overflow = psx_arith_overflow;
    t.psx_break = psx_break;
    t.psx_unaligned_access = psx_unaligned_access;
    t.psx_rfe_escape_check = psx_rfe_escape_check;
    t.dirty_ram_dispatch = dirty_ram_dispatch;
    t.dirty_ram_is_dirty = dirty_ram_is_dirty;
    t.dirty_ram_text_native_ok = dirty_ram_text_native_ok;
    t.psx_kernel_bless_dispatchable = psx_kernel_bless_dispatchable;
    t.psx_game_address_in_text = psx_game_address_in_text;
    t.fntrace_is_game_started = fntrace_is_game_started;
    t.fntrace_record = fntrace_record;
    t.debug_server_trace_dispatch = debug_server_trace_dispatch;
    t.debug_server_log_probe = no_probe_log;
    t.psx_segment_miss_record_kind = psx_segment_miss_record_kind;
    t.g_psx_bios_hle_hook = &g_psx_bios_hle_hook;
    t.g_psx_dispatch_depth = &g_psx_dispatch_depth;
    t.g_dispatch_static_hits = &g_dispatch_static_hits;
    t.g_debug_current_func_addr = &g_debug_current_func_addr;
    t.g_psx_bail_flattened = &g_psx_bail_flattened;
    t.g_psx_ram_mask = &g_psx_ram_mask;
    t.s_frame_count = &s_frame_count;
    return &t;
}

// The kind matters to psx_bios_module_acquire: Abi, Hash and Descriptor make it delete the cached
// file and go on to a build, while the others make it stop with an error.
enum class LoadFailure { None, Missing, Open, Exports, Abi, Hash, Init, Descriptor, Registry };

// Opens the library and checks it step by step: exports, ABI tag, codegen hash, init, descriptor,
// registration. On success the library is left open for good, because the registry now points at a
// descriptor and functions inside it. kind and why are set on every failure.
const PsxBiosBackend* load_module(const char* path, std::string& why, LoadFailure& kind) {
    kind = LoadFailure::None;
    if (!path || !is_regular(path)) {
        kind = LoadFailure::Missing;
        why = "module file missing";
        return nullptr;
    }
    platform::DynLib* lib = platform::dynlib_open(path);
    if (!lib) {
        kind = LoadFailure::Open;
        why = "LoadLibrary failed (" + platform::dynlib_last_error() + ")";
        return nullptr;
    }
    // Closes the library on every refusal after the open. This is sound only because nothing from
    // the module has been registered by then, so no refusal may be added after psx_bios_register
    // has succeeded.
    auto refuse = [&](LoadFailure k, std::string message) -> const PsxBiosBackend* {
        platform::dynlib_close(lib);
        kind = k;
        why = std::move(message);
        return nullptr;
    };
    auto abi = reinterpret_cast<psx_bios_module_abi_fn>(platform::dynlib_symbol(lib, "psx_bios_module_abi"));
    auto hash = reinterpret_cast<psx_bios_module_codegen_hash_fn>(
        platform::dynlib_symbol(lib, "psx_bios_module_codegen_hash"));
    auto init =
        reinterpret_cast<psx_bios_module_init_fn>(platform::dynlib_symbol(lib, "psx_bios_module_init"));
    auto backend =
        reinterpret_cast<psx_bios_module_backend_fn>(platform::dynlib_symbol(lib, "psx_bios_module_backend"));
    if (!abi || !hash || !init || !backend)
        return refuse(LoadFailure::Exports, "not a BIOS module (exports missing)");
    char text[96];
    // Both tags are compared before init is called, since init receives tables whose layout the
    // module must agree on.
    if (const uint32_t v = abi(); v != PSX_BIOS_MODULE_ABI) {
        std::snprintf(text, sizeof text, "ABI tag %08x != host %08x", v, PSX_BIOS_MODULE_ABI);
        return refuse(LoadFailure::Abi, text);
    }
    // The hash is also part of the cache path, but a file can be copied or renamed, so the module
    // is asked for its own value.
    if (const uint32_t v = hash(); v != PSX_BIOS_MODULE_CODEGEN_HASH) {
        std::snprintf(text, sizeof text, "codegen hash %08x != host %08x", v, PSX_BIOS_MODULE_CODEGEN_HASH);
        return refuse(LoadFailure::Hash, text);
    }
    if (!init(overlay_loader_callbacks(), host_table()))
        return refuse(LoadFailure::Init, "module init refused the callback tables");
    const PsxBiosBackend* b = backend();
    if (!b || !b->image || !b->dispatch || !b->dispatch_call)
        return refuse(LoadFailure::Descriptor, "module descriptor incomplete");
    // A null backend or image was refused just above, so a zero here can only mean that all
    // PSX_BIOS_REGISTRY_MAX slots are taken. Registering a backend that is already listed succeeds
    // without using another slot.
    if (!psx_bios_register(b)) return refuse(LoadFailure::Registry, "backend registry full");
    log_line("loaded %s (%s, CRC %08X)", path, b->image->image_id ? b->image->image_id : "?",
             b->image->crc32);
    return b;
}

// One builder output line, as the launcher's progress sees it.
void report_builder_line(std::string_view line) {
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    // Lines dropped here are hidden from the progress callback only; run_builder has already
    // echoed them to stdout.
    if (line.empty() || line.find("opcode 0x2F") != std::string_view::npos) return;
    // The callback needs a terminated string, which a string_view does not give. This copy lives
    // only until the function returns, so a callback that keeps the text must copy it.
    const std::string text(line.substr(0, kMaxProgressText));
    // substr clamps to the line length, so a line shorter than the prefix compares unequal instead
    // of reading past its end.
    auto starts = [&](const char* p) { return line.substr(0, std::strlen(p)) == p; };
    if (starts("dump:"))
        progress(0.05f, text.c_str());
    else if (starts("emit:"))
        progress(0.15f, "Rovedeiling your BIOS image…");
    else if (starts("compile:"))
        progress(0.3f, "Compiling the BIOS backend (this is the long step)…");
    else if (starts("self-check:"))
        progress(0.9f, "Checking the built backend…");
    else if (starts("PSX_BIOS_MODULE_PUBLISHED"))
        progress(1.0f, "BIOS backend ready.");
    else
        progress(-1.0f, text.c_str());
}

// Runs the builder to its end, echoing and reporting its output; the exit
// code, or -1 when it could not start or did not exit.
int run_builder(const std::vector<std::string>& argv) {
    platform::SpawnOptions o;
    o.argv = argv;
    o.stdin_mode = platform::StdioMode::Inherit;
    o.stdout_mode = platform::StdioMode::Pipe;
    // Errors join the same pipe, so compiler messages reach the log and the progress callback in
    // one stream.
    o.stderr_mode = platform::StdioMode::ToStdout;
    platform::Process p;
    std::string error;
    if (!p.start(o, &error)) {
        log_line("cannot start the builder: %s", error.c_str());
        return -1;
    }
    // Below normal, before the builder starts its compilers (they inherit it).
    setpriority(PRIO_PROCESS, static_cast<id_t>(p.pid()), 10);
    std::string line;
    platform::OutputStream stream;
    while (p.read_line(line, &stream, -1) == platform::Process::ReadResult::Line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        // Long lines are reported in pieces of kMaxLine: 2500 bytes give pieces at 0, 1024 and
        // 2048, the last of 452 bytes. Each piece is matched against the stage prefixes on its
        // own. The at == 0 test lets an empty line through once, where report_builder_line ignores
        // it.
        for (size_t at = 0; at < line.size() || at == 0; at += kMaxLine) {
            report_builder_line(std::string_view(line).substr(at, kMaxLine));
            if (line.empty()) break;
        }
    }
    const platform::ExitStatus st = p.wait(-1);
    // A builder ended by a signal has no exit code and yields -1, which the caller treats like any
    // other non-zero result.
    return st.exited ? st.exit_code : -1;
}

// For the log and the length check only; the builder is started from the argument list itself. The
// arguments {"a b", "c"} show as "a b" c, and an empty argument shows as a pair of quotes so that
// it stays visible.
std::string display_command(const std::vector<std::string>& argv) {
    std::string s;
    for (const auto& a : argv) {
        if (!s.empty()) s += ' ';
        const bool plain = !a.empty() && a.find_first_of(" \t\"'\\") == std::string::npos;
        s += plain ? a : "\"" + a + "\"";
    }
    return s;
}

}  // namespace

extern "C" {

// Needs both a built-in backend in the registry and a usable toolchain; it builds and loads
// nothing.
int psx_bios_module_supported(const char* exe_dir) {
    Toolchain t;
    return psx_bios_bundled() && probe_toolchain(exe_dir, t) ? 1 : 0;
}

// The returned label belongs to the static table, so the caller must not free it.
const char* psx_bios_module_known_id(uint32_t crc32, uint32_t size) {
    const PsxKnownBiosImage* row = known_row(crc32, size);
    return row ? row->label : nullptr;
}

// Reads and hashes the whole image on every call, so it is not something to run per frame. Returns
// 0 for an unreadable or unknown image or a path that is too long. out may be null when only the
// answer is wanted.
int psx_bios_module_cache_path(const char* bios_path, const char* cache_root, char* out, size_t out_size) {
    const PsxKnownBiosImage* row = nullptr;
    uint32_t crc = 0;
    std::string path;
    if (!identify_image(bios_path, row, crc) || !row || !format_cache_path(cache_root, *row, crc, path))
        return 0;
    if (out && out_size) std::snprintf(out, out_size, "%s", path.c_str());
    return 1;
}

int psx_bios_module_is_cached(const char* bios_path, const char* cache_root) {
    char path[kMaxCachePath + 1];
    return psx_bios_module_cache_path(bios_path, cache_root, path, sizeof path) && is_regular(path) ? 1 : 0;
}

const PsxBiosBackend* psx_bios_module_load(const char* path, char* error, size_t error_size) {
    std::string why;
    LoadFailure kind;
    const PsxBiosBackend* b = load_module(path, why, kind);
    return b ? b : fail(error, error_size, why);
}

// Tries the cheapest source first: a backend already registered, then the cached module, then a
// build if allow_build is set. It blocks until the builder ends. The result is registered but not
// activated; that is left to the caller through psx_bios_activate.
const PsxBiosBackend* psx_bios_module_acquire(const char* bios_path, const char* cache_root, int allow_build,
                                              char* error, size_t error_size) {
    if (!psx_bios_bundled()) return fail(error, error_size, "no bundled backend (setup host)");
    const PsxKnownBiosImage* row = nullptr;
    uint32_t crc = 0;
    if (!identify_image(bios_path, row, crc)) return fail(error, error_size, "cannot read the BIOS file");
    if (!row) return fail(error, error_size, "no shipped profile matches this image (size/CRC)");
    // A module loaded earlier in this run is reused, so asking again for the same image neither
    // opens the library twice nor takes a second registry slot.
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const PsxBiosBackend* b = psx_bios_registry[i];
        if (b && b->image && b->image->crc32 == crc && b->image->size == kImageBytes) return b;
    }
    std::string module;
    if (!format_cache_path(cache_root, *row, crc, module))
        return fail(error, error_size, "cache path too long");

    std::string why;
    LoadFailure kind;
    if (is_regular(module)) {
        if (const PsxBiosBackend* b = load_module(module.c_str(), why, kind)) return b;
        // Only a module built for another interface is thrown away; any
        // other refusal leaves the file for the user to look at.
        if (kind != LoadFailure::Abi && kind != LoadFailure::Hash && kind != LoadFailure::Descriptor)
            return fail(error, error_size, "cached module rejected: " + why);
        log_line("cached module %s rejected: %s (rebuilding)", module.c_str(), why.c_str());
        // The removal comes before the allow_build test, so a stale module is deleted even when no
        // build may follow and the call ends with "not built yet". A failed removal does not
        // throw, and the build still targets the same path.
        std::error_code ec;
        fs::remove(module, ec);
    }
    if (!allow_build) return fail(error, error_size, "not built yet");

    Toolchain t;
    if (!probe_toolchain(cache_root, t))
        return fail(error, error_size, "no overlay toolchain beside the executable (or no compiler)");
    const fs::path folder = fs::path(module).parent_path();
    std::error_code ec;
    // create_directories returns false when the folder already exists, so its result is discarded
    // by the comma and only ec decides. The length test comes first, so nothing is created for a
    // folder name that is too long.
    if (folder.string().size() > kMaxCacheDirs || (fs::create_directories(folder, ec), ec))
        return fail(error, error_size, "cannot create the module cache folder " + folder.string());

    // --out is the same path that is checked and loaded after the build, and --flavor and
    // --arch-abi repeat the values used in that path. Change them together with format_cache_path.
    std::vector<std::string> argv = {t.python,      t.script,
                                     "--dump",      bios_path,
                                     "--toolchain", t.dir,
                                     "--stem",      row->model,
                                     "--out",       module,
                                     "--flavor",    std::to_string(kFlavor),
                                     "--arch-abi",  overlay_loader_arch_abi(),
                                     "--compiler",  t.use_tcc ? "tcc" : "gcc"};
    if (t.use_tcc) {
        argv.insert(argv.end(), {"--tcc", t.tcc});
    } else if (!t.gcc.empty()) {
        argv.insert(argv.end(), {"--gcc", t.gcc});
    }
    const std::string shown = display_command(argv);
    if (shown.size() > kMaxCommand) return fail(error, error_size, "build command too long");

    log_line("building %s backend from %s with %s (one-time; this can take a while)", row->label, bios_path,
             t.use_tcc ? "tcc" : "gcc");
    progress(0.02f, "Starting the BIOS build…");
    log_line("%s", shown.c_str());
    const int code = run_builder(argv);
    if (code != 0) {
        char text[96];
        std::snprintf(text, sizeof text, "bios_module_build.py exited %d (see log above)", code);
        return fail(error, error_size, text);
    }
    // An exit code of 0 is not taken as proof: the file must exist, and it then passes the same
    // checks as a cached module. If it is refused it stays on disk, and the next call meets it as
    // a cached module.
    if (!is_regular(module)) return fail(error, error_size, "builder reported success but wrote no module");
    if (const PsxBiosBackend* b = load_module(module.c_str(), why, kind)) return b;
    return fail(error, error_size, "freshly built module rejected: " + why);
}

// Passing a null fn turns reporting off and also drops the user pointer, so no stale pointer is
// kept.
void psx_bios_module_set_progress(psx_bios_module_progress_fn fn, void* user) {
    s_progress_fn = fn;
    s_progress_user = fn ? user : nullptr;
}

}  // extern "C"
