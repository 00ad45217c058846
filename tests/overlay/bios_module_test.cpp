// BIOS modules: known images, the cache path, the toolchain probe, loading
// with every refusal, and acquisition through a fake builder (a shell script
// standing in for the toolchain's interpreter) that prints progress lines and
// copies a module built here from a small C fixture.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "include/psx_bios_module_host.h"
#include "overlay_program_run.h"
#include "platform/process.h"
#include "runtime/core/crc32.h"
#include "runtime/exec/psx_bios_backend.h"
#include "runtime/exec/psx_bios_module.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using karvo_test::TempDir;

constexpr uint32_t kScph1001 = 0x37157331u;

const char* kModuleSource = R"(#include <stdint.h>
#include "psx_bios_module_host.h"
#include "runtime/exec/psx_bios_backend.h"
#define EXPORT __attribute__((visibility("default")))
#ifndef FIX_ABI
#define FIX_ABI 1u
#endif
#ifndef FIX_HASH
#define FIX_HASH 0x0BEA7895u
#endif
static const BiosModuleHostTable* host;
static PsxBiosImage image = {0, 0, 0, 0, 0, 0x80000u, 0x37157331u, 0, "", "SCPH1001-FIXTURE", 0};
static void run(CPUState* c, uint32_t pc) { (void)c; (void)pc; }
static void run_call(CPUState* c, uint32_t pc, uint32_t ra) { (void)c; (void)pc; (void)ra; }
#ifdef FIX_NO_DISPATCH
static PsxBiosBackend backend = {&image, 0, run_call, 0, 0, 0, 0};
#else
static PsxBiosBackend backend = {&image, run, run_call, 0, 0, 0, 0};
#endif
EXPORT uint32_t psx_bios_module_abi(void) { return FIX_ABI; }
EXPORT uint32_t psx_bios_module_codegen_hash(void) { return FIX_HASH; }
EXPORT int psx_bios_module_init(const OverlayCallbacks* cb, const BiosModuleHostTable* h) {
#ifdef FIX_REFUSE
    return 0;
#endif
    host = h;
    return cb && h && h->size == 176u && h->g_psx_dispatch_depth && h->dirty_ram_dispatch;
}
#ifndef FIX_NO_BACKEND
EXPORT const PsxBiosBackend* psx_bios_module_backend(void) { return &backend; }
#endif
)";

void write_file(const fs::path& p, const std::string& text, bool executable = false) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    if (executable) fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// An image of 512 KiB with the CRC of a known retail BIOS.
fs::path known_image(const fs::path& dir) {
    std::vector<uint8_t> data(0x80000u - 4, 0);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    const auto tail = karvo_test::crc_suffix(data.data(), data.size(), kScph1001);
    data.insert(data.end(), tail.begin(), tail.end());
    const fs::path p = dir / "scph1001.bin";
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return p;
}

struct Progress {
    std::vector<std::pair<float, std::string>> lines;
};
void record(void* user, float fraction, const char* text) {
    static_cast<Progress*>(user)->lines.emplace_back(fraction, text);
}

class BiosModule : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::filesystem::path cc;
        std::string why;
        if (!platform::find_program("cc", cc, &why)) return;
        s_lib_dir = new TempDir();
        write_file(s_lib_dir->path() / "module.c", kModuleSource);
        const std::vector<std::pair<std::string, std::string>> variants = {{"good", ""},
                                                                           {"abi2", "-DFIX_ABI=2u"},
                                                                           {"hash", "-DFIX_HASH=0x1234u"},
                                                                           {"desc", "-DFIX_NO_DISPATCH"},
                                                                           {"refuse", "-DFIX_REFUSE"},
                                                                           {"noexport", "-DFIX_NO_BACKEND"}};
        for (const auto& [name, def] : variants) {
            platform::SpawnOptions o;
            o.argv = {cc.string(),
                      "-std=gnu17",
                      "-O1",
                      "-fPIC",
                      "-shared",
                      "-fvisibility=hidden",
                      "-I" + (karvo_test::source_dir() / "include").string(),
                      "-I" + karvo_test::source_dir().string(),
                      (s_lib_dir->path() / "module.c").string(),
                      "-o",
                      (s_lib_dir->path() / (name + ".so")).string()};
            if (!def.empty()) o.argv.push_back(def);
            o.stderr_mode = platform::StdioMode::ToStdout;
            platform::ExitStatus st;
            std::string out;
            ASSERT_TRUE(platform::run_process(o, 60000, st, &out, &why)) << why;
            ASSERT_TRUE(st.exited && st.exit_code == 0) << out;
        }
    }
    static void TearDownTestSuite() {
        delete s_lib_dir;
        s_lib_dir = nullptr;
    }

    void SetUp() override {
        if (!s_lib_dir) GTEST_SKIP() << "no host C compiler";
        psx_bios_reset_for_tests();
        builtin_image.builtin = 1;
        builtin_image.size = 0x80000u;
        builtin_image.image_id = "OPENBIOS";
        builtin.image = &builtin_image;
        builtin.dispatch = [](CPUState*, uint32_t) {};
        builtin.dispatch_call = [](CPUState*, uint32_t, uint32_t) {};
        ASSERT_TRUE(psx_bios_register(&builtin));
        image = known_image(dir.path());
        psx_bios_module_set_progress(record, &progress);
    }
    void TearDown() override {
        psx_bios_module_set_progress(nullptr, nullptr);
        psx_bios_reset_for_tests();
    }

    static fs::path lib(const std::string& name) { return s_lib_dir->path() / (name + ".so"); }

    // The toolchain beside the program, with a builder that prints its
    // progress, copies `module` (when given) to --out and exits with `code`.
    void toolchain(const std::string& module, int code) {
        const fs::path k = dir / "overlay_toolchain";
        std::string script =
            "#!/bin/sh\nout=\nwhile [ $# -gt 0 ]; do\n  case \"$1\" in --out) out=\"$2\"; shift;; esac\n"
            "  shift\ndone\necho \"$*\" > /dev/null\n"
            "echo 'dump: reading the image'\necho '  compile: cc -O2 bios.c'\n"
            "echo 'emit: opcode 0x2F left to the interpreter'\necho ''\n";
        if (!module.empty())
            script += "cp '" + module + "' \"$out\"\necho \"PSX_BIOS_MODULE_PUBLISHED $out\"\n";
        script += "exit " + std::to_string(code) + "\n";
        write_file(k / "python" / "python3", script, true);
        write_file(k / "bios_module_build.py", "# builder\n");
        write_file(k / "karvo-bios", "#!/bin/sh\n", true);
        write_file(k / "compiler.txt", "/bin/sh  \r\n");
    }

    std::string module_path() {
        char path[1500];
        EXPECT_EQ(psx_bios_module_cache_path(image.c_str(), root().c_str(), path, sizeof path), 1);
        return path;
    }
    std::string root() const { return dir.path().string(); }

    const PsxBiosBackend* acquire(int allow_build, std::string& why) {
        char error[256] = "";
        const PsxBiosBackend* b =
            psx_bios_module_acquire(image.c_str(), root().c_str(), allow_build, error, sizeof error);
        why = error;
        return b;
    }

    static TempDir* s_lib_dir;
    TempDir dir;
    fs::path image;
    PsxBiosImage builtin_image{};
    PsxBiosBackend builtin{};
    Progress progress;
};
TempDir* BiosModule::s_lib_dir = nullptr;

TEST(BiosModuleTable, known_images_by_size_and_crc) {
    EXPECT_STREQ(psx_bios_module_known_id(0x37157331u, 0x80000u), "SCPH-1001");
    EXPECT_STREQ(psx_bios_module_known_id(0xD786F0B9u, 0x80000u), "SCPH-5552");
    EXPECT_EQ(psx_bios_module_known_id(0x37157331u, 0x80004u), nullptr);
    EXPECT_EQ(psx_bios_module_known_id(0x12345678u, 0x80000u), nullptr);
}

TEST_F(BiosModule, cache_path_names_the_interfaces_it_depends_on) {
    EXPECT_EQ(module_path(), root() + "/cache/bios/linux-x64/bm1_0bea7895_f0/SCPH1001_37157331.so");
    EXPECT_EQ(psx_bios_module_is_cached(image.c_str(), root().c_str()), 0);
    write_file(module_path(), "x");
    EXPECT_EQ(psx_bios_module_is_cached(image.c_str(), root().c_str()), 1);
    char path[64];
    EXPECT_EQ(psx_bios_module_cache_path(image.c_str(), std::string(1400, 'r').c_str(), path, sizeof path),
              0);
}

TEST_F(BiosModule, refusals_before_any_build) {
    toolchain(lib("good").string(), 0);
    std::vector<uint8_t> zeros(0x80000u, 0);
    const fs::path unknown = dir / "unknown.bin";
    std::ofstream(unknown, std::ios::binary).write(reinterpret_cast<const char*>(zeros.data()), 0x80000);
    struct Case {
        const char* what;
        fs::path file;
        int allow;
        const char* error;
    } cases[] = {
        {"unknown CRC", unknown, 1, "no shipped profile matches this image (size/CRC)"},
        {"no file", dir / "missing.bin", 1, "cannot read the BIOS file"},
        {"building not allowed", image, 0, "not built yet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char error[256] = "";
        EXPECT_EQ(psx_bios_module_acquire(c.file.c_str(), root().c_str(), c.allow, error, sizeof error),
                  nullptr);
        EXPECT_STREQ(error, c.error);
    }
    EXPECT_FALSE(fs::exists(module_path())) << "nothing was built";
    psx_bios_reset_for_tests();
    std::string why;
    EXPECT_EQ(acquire(1, why), nullptr);
    EXPECT_EQ(why, "no bundled backend (setup host)");
}

TEST_F(BiosModule, the_toolchain_probe) {
    EXPECT_EQ(psx_bios_module_supported(root().c_str()), 0);
    toolchain("", 0);
    EXPECT_EQ(psx_bios_module_supported(root().c_str()), 1);
    fs::remove(dir / "overlay_toolchain" / "karvo-bios");
    EXPECT_EQ(psx_bios_module_supported(root().c_str()), 0);
    std::string why;
    EXPECT_EQ(acquire(1, why), nullptr);
    EXPECT_EQ(why, "no overlay toolchain beside the executable (or no compiler)");
}

TEST_F(BiosModule, a_build_reports_progress_and_registers_the_module) {
    toolchain(lib("good").string(), 0);
    std::string why;
    const PsxBiosBackend* b = acquire(1, why);
    ASSERT_NE(b, nullptr) << why;
    EXPECT_STREQ(b->image->image_id, "SCPH1001-FIXTURE");
    EXPECT_EQ(psx_bios_module_is_cached(image.c_str(), root().c_str()), 1);
    const std::vector<std::pair<float, std::string>> want = {
        {0.02f, "Starting the BIOS build…"},
        {0.05f, "dump: reading the image"},
        {0.3f, "Compiling the BIOS backend (this is the long step)…"},
        {1.0f, "BIOS backend ready."},
    };
    EXPECT_EQ(progress.lines, want) << "two leading spaces skipped, opcode 0x2F and empty lines dropped";
    // Registered for the rest of the run: found again without the disk.
    fs::remove(module_path());
    EXPECT_EQ(acquire(0, why), b);
}

TEST_F(BiosModule, failed_builds) {
    struct Case {
        const char* what;
        std::string module;
        int code;
        const char* error;
    } cases[] = {
        {"no module written", "", 0, "builder reported success but wrote no module"},
        {"builder failed", lib("good").string(), 3, "bios_module_build.py exited 3 (see log above)"},
        {"built module of another ABI", lib("abi2").string(), 0,
         "freshly built module rejected: ABI tag 00000002 != host 00000001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove(module_path(), ec);
        toolchain(c.module, c.code);
        std::string why;
        EXPECT_EQ(acquire(1, why), nullptr);
        EXPECT_EQ(why, c.error);
    }
}

TEST_F(BiosModule, cached_modules_of_another_interface_are_rebuilt_and_others_kept) {
    struct Case {
        const char* variant;
        bool deleted;
        const char* error;  // without building
    } cases[] = {
        {"abi2", true, "not built yet"},
        {"hash", true, "not built yet"},
        {"desc", true, "not built yet"},
        {"refuse", false, "cached module rejected: module init refused the callback tables"},
        {"noexport", false, "cached module rejected: not a BIOS module (exports missing)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        // A root of its own: a module path once loaded stays this process's.
        TempDir other;
        const std::string r = other.path().string();
        char path[1500];
        ASSERT_EQ(psx_bios_module_cache_path(image.c_str(), r.c_str(), path, sizeof path), 1);
        fs::create_directories(fs::path(path).parent_path());
        fs::copy_file(lib(c.variant), path);
        char error[256] = "";
        EXPECT_EQ(psx_bios_module_acquire(image.c_str(), r.c_str(), 0, error, sizeof error), nullptr);
        EXPECT_STREQ(error, c.error);
        EXPECT_EQ(fs::exists(path), !c.deleted);
    }
    // With the toolchain a rejected module is built again and loaded.
    toolchain(lib("good").string(), 0);
    fs::create_directories(fs::path(module_path()).parent_path());
    fs::copy_file(lib("abi2"), module_path());
    std::string why;
    const PsxBiosBackend* b = acquire(1, why);
    ASSERT_NE(b, nullptr) << why;
    EXPECT_EQ(b->image->crc32, kScph1001);
}

TEST_F(BiosModule, load_checks) {
    struct Case {
        const char* what;
        fs::path file;
        const char* error;
    } cases[] = {
        {"missing", dir / "none.so", "module file missing"},
        {"abi", lib("abi2"), "ABI tag 00000002 != host 00000001"},
        {"hash", lib("hash"), "codegen hash 00001234 != host 0bea7895"},
        {"descriptor", lib("desc"), "module descriptor incomplete"},
        {"init", lib("refuse"), "module init refused the callback tables"},
        {"exports", lib("noexport"), "not a BIOS module (exports missing)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char error[256] = "";
        EXPECT_EQ(psx_bios_module_load(c.file.c_str(), error, sizeof error), nullptr);
        EXPECT_STREQ(error, c.error);
    }
    write_file(dir / "junk.so", "not a library");
    char error[8] = "";
    EXPECT_EQ(psx_bios_module_load((dir / "junk.so").c_str(), error, sizeof error), nullptr);
    EXPECT_STREQ(error, "LoadLib") << "truncated to the buffer";
}

}  // namespace
