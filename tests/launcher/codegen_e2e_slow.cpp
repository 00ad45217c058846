// The whole rebuild road on the demo disc: a project root outside the source
// tree, a toolchain pack of the system's cmake, clang and lld installed from
// a local zip, a real generate, the rebuild job, the relaunch through the
// shell twin of the deferred rebuild file, the build of psx-runtime, and the
// new program booting the demo headless from disc.cfg with the title running
// natively.
//
// The folders keep fixed names under the build folder so that ccache finds a
// second run's objects; a first run on a cold cache builds the runtime once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "launcher/codegen_setup.h"
#include "launcher/karvo_codegen_host.h"
#include "launcher/launcher_model.h"
#include "support/program_copy.h"
#include "tests/launcher/codegen_fixture.h"

using namespace codegen;
using namespace codegen_test;

namespace {

using Clock = std::chrono::steady_clock;

bool have_tools() {
    for (const char* t : {"zip", "bsdtar", "clang", "clang++", "ld.lld", "cmake", "ninja", "ccache", "python3"})
        if (system_tool(t).empty()) return false;
    return true;
}

int run(const std::vector<std::string>& argv, const fs::path& cwd, std::string* out) {
    platform::SpawnOptions o;
    o.argv = argv;
    o.working_dir = cwd;
    o.stderr_mode = platform::StdioMode::ToStdout;
    platform::ExitStatus st;
    std::string err;
    if (!platform::run_process(o, 60000, st, out, &err)) return -1;
    return st.exited ? st.exit_code : -1;
}

// Polls the model until its job is done (or the time is up); false on time-out.
bool poll_until_idle(LauncherModel* m, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        launcher_model_poll_prepare_disc(m);
        if (!m->job_running) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The interpreted instruction count of a headless run over frames 1..N, or -1
// when the program ended or timed out first; `lines` keeps its output.
long long interpreted_instructions(const std::vector<std::string>& argv, const fs::path& cwd,
                                   std::string* lines) {
    platform::SpawnOptions o;
    o.argv = argv;
    o.working_dir = cwd;
    o.stdout_mode = platform::StdioMode::Pipe;
    o.stderr_mode = platform::StdioMode::Pipe;
    o.extra_env = {"PSX_HEADLESS=1",         "PSX_NO_LAUNCHER=1",      "PSX_RUNTIME_PERF_DIAG=1",
                   "PSX_BENCH_WINDOW=1:120", "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
                   "APPIMAGE"};
    platform::Process p;
    std::string error;
    if (!p.start(o, &error)) {
        *lines = error;
        return -1;
    }
    long long count = -1;
    const auto end = Clock::now() + std::chrono::seconds(180);
    std::string line;
    while (count < 0 && Clock::now() < end) {
        platform::OutputStream s;
        const auto r = p.read_line(line, &s, 1000);
        if (r == platform::Process::ReadResult::End) break;
        if (r != platform::Process::ReadResult::Line) continue;
        lines->append(line).push_back('\n');
        const size_t k = line.find("dirty_insns=+");
        if (line.rfind("[BENCH]", 0) == 0 && k != std::string::npos)
            count = std::strtoll(line.c_str() + k + 13, nullptr, 10);
    }
    p.kill_group(SIGKILL);
    p.wait(10000);
    return count;
}

// The value of a CMakeCache.txt entry NAME:TYPE=VALUE; empty when missing.
std::string cache_value(const std::string& cache, const std::string& name) {
    size_t at = 0;
    while ((at = cache.find(name + ":", at)) != std::string::npos) {
        if (at == 0 || cache[at - 1] == '\n') {
            const size_t eq = cache.find('=', at), end = cache.find('\n', at);
            if (eq != std::string::npos && eq < end) return cache.substr(eq + 1, end - eq - 1);
        }
        at += name.size();
    }
    return {};
}

}  // namespace

class CodegenEndToEnd : public CodegenTest {};

TEST_F(CodegenEndToEnd, demo_disc_to_a_rebuilt_program_running_the_title_natively) {
    const fs::path bin = karvo_test::binary_dir();
    const fs::path disc = bin / "demo/demo.cue", exe = karvo_test::guest_dir() / "demo.exe",
                   bios = bin / "bios/openbios.bin", layout = bin / "bios/openbios.json";
    if (!have_tools()) GTEST_SKIP() << "zip, bsdtar, clang, clang++, ld.lld, cmake, ninja, ccache or python3 missing";
    if (!fs::exists(disc) || !fs::exists(exe) || !fs::exists(bios) || !fs::exists(layout) ||
        !fs::exists(bin / "karvo"))
        GTEST_SKIP() << "the demo disc, the built-in BIOS or the program is not built";

    const fs::path base = bin / "cg_e2e_test";
    const fs::path root = base / "root", build = root / "build";
    std::error_code ec;
    fs::remove_all(base, ec);

    // The project root: a complete game.toml (the demo's, plus the built-in
    // BIOS for the generator) and the generator's entry.
    write_file(root / "game.toml", "[game]\nname = \"demo\"\nexe = \"" + exe.string() +
                                       "\"\n\n[rovedeiler]\nseeds = \"seeds.txt\"\n\n[bios]\nopenbios = \"" +
                                       bios.string() + "\"\nopenbios_layout = \"" + layout.string() + "\"\n");
    write_file(root / "karvo/karvo_cli.py",
               "import sys\nsys.path.insert(0, \"" + (karvo_test::source_dir() / "tools/generator").string() +
                   "\")\nimport karvo_gen\nsys.exit(karvo_gen.main(sys.argv[1:]))\n");

    // The pack: wrapper scripts around the system's tools, zipped in one folder.
    const fs::path pack = base / "pack-src/cmake-clang-v1";
    make_pack(pack);
    write_file(pack / "bin/clang++", "#!/bin/sh\nexec " + system_tool("clang++") + " \"$@\"\n", true);
    const fs::path zip = base / "cmake-clang-v1-linux-x64.zip";
    std::string out;
    ASSERT_EQ(run({"zip", "-q", "-r", "-y", zip.string(), "cmake-clang-v1"}, base / "pack-src", &out), 0) << out;

    set_env("VELMORA_VANTO_PROJECT_ROOT", root);
    set_env("VELMORA_VANTO_BUILD_DIR", build);
    // Children: ninja, three jobs, ccache comparing the wrappers by content
    // (they are written anew each run), and no window.
    codegen_env_set("CMAKE_GENERATOR", "Ninja");
    codegen_env_set("CMAKE_BUILD_PARALLEL_LEVEL", "3");
    // Unoptimised: clang needs about ten minutes for the BIOS unit at -O1 or
    // above on a cold cache, and the road is the same at any level.
    codegen_env_set("CMAKE_BUILD_TYPE", "Debug");
    codegen_env_set("CMAKE_C_COMPILER_LAUNCHER", "ccache");
    codegen_env_set("CMAKE_CXX_COMPILER_LAUNCHER", "ccache");
    codegen_env_set("CCACHE_COMPILERCHECK", "content");
    // HOME points into a scratch folder, where ccache would keep a cache of
    // its own: the children use this machine's cache and base folder.
    for (const char* key : {"cache_dir", "base_dir"}) {
        std::string value;
        if (run({"ccache", "-k", key}, {}, &value) != 0) continue;
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
        if (!value.empty())
            codegen_env_set(std::strcmp(key, "cache_dir") == 0 ? "CCACHE_DIR" : "CCACHE_BASEDIR", value.c_str());
    }
    codegen_env_set("SDL_VIDEODRIVER", "dummy");
    codegen_env_set("SDL_AUDIODRIVER", "dummy");

    VantoLauncherCGameInfo info{};
    karvo_codegen_host_apply(&info, &kCodegenConfig);
    ASSERT_EQ(g_ready, 1);
    EXPECT_EQ(info.setup_required, 1);  // no generated code yet
    ASSERT_EQ(info.rebuild_available, 1);
    EXPECT_EQ(info.rebuild_after_generate, 1);
    EXPECT_EQ(info.relaunch_after_build, 1);
    g_wizard_bios_explicit = 1;  // the built-in BIOS

    VantoLauncherCSettings settings{};
    settings.output_method = 2;
    LauncherModel m{};
    launcher_model_init(&m, &settings, &info, disc.c_str());

    // The host's install code unpacks the pack into the cache.
    m.toolchain_download = 0;
    std::snprintf(m.toolchain_zip_path, sizeof m.toolchain_zip_path, "%s", zip.c_str());
    ASSERT_EQ(launcher_model_start_ensure_toolchain(&m), 1) << m.job_text;
    ASSERT_TRUE(poll_until_idle(&m, std::chrono::seconds(120)));
    ASSERT_STREQ(m.job_text, "Build tools ready — continue with BIOS and disc.") << m.job_message;
    ASSERT_TRUE(g_toolchain_bin[0]);
    const fs::path pack_bin = fs::canonical(g_toolchain_bin, ec);
    EXPECT_EQ(read_file(pack_bin / "clang").rfind("#!/bin/sh", 0), 0u);  // the pack's, not the system's

    // Generate, which chains into the rebuild job, which asks for the relaunch.
    ASSERT_EQ(launcher_model_start_prepare_disc(&m, m.media_path), 1);
    ASSERT_TRUE(poll_until_idle(&m, std::chrono::seconds(300)));
    ASSERT_TRUE(fs::exists(root / "generated/QXRW_318.07_dispatch.c")) << m.job_message;
    ASSERT_TRUE(m.job_running || m.result == 3) << m.job_message;
    ASSERT_TRUE(poll_until_idle(&m, std::chrono::seconds(120)));
    ASSERT_EQ(m.result, 3) << m.job_message;
    EXPECT_EQ(fs::path(m.relaunch_path), build / kHelperCmdName);
    launcher_model_join_job_thread();

    RelaunchPlan plan;
    std::string message;
    ASSERT_TRUE(relaunch_plan(disc.c_str(), &plan, &message)) << message;
    ASSERT_TRUE(plan.helper);
    ASSERT_EQ(plan.argv, (std::vector<std::string>{"/bin/sh", (build / kHelperShName).string()}));
    EXPECT_EQ(plan.log_path, (build / kHelperLogName).string());

    // The twin waits for its parent: here a stand-in that ends by itself, as
    // this process goes on.
    platform::Process parent;
    platform::SpawnOptions so;
    so.argv = {"sleep", "2"};
    ASSERT_TRUE(parent.start(so, &message)) << message;
    std::string twin;
    ASSERT_TRUE(deferred_rebuild_sh_text(0, nullptr, parent.pid(), &twin));
    write_file(build / kHelperShName, twin, true);

    const auto started = Clock::now();
    const long pid = relaunch_start(plan);
    ASSERT_GT(pid, 0);
    parent.wait(10000);
    // The twin ends in the new program (the same process, in its own session),
    // which shows the launcher: once it has started, its group is stopped.
    std::string log;
    int status = 0;
    bool ended = false;
    const std::string start_line = std::string("Starting ") + g_display + "...";
    while (Clock::now() - started < std::chrono::minutes(60)) {
        log = read_file(plan.log_path);
        if (log.find(start_line) != std::string::npos) break;
        if (::waitpid(static_cast<pid_t>(pid), &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const auto build_seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (!ended) {
        ::kill(-static_cast<pid_t>(pid), SIGKILL);
        ::waitpid(static_cast<pid_t>(pid), &status, 0);
    }
    log = read_file(plan.log_path);
    ASSERT_NE(log.find(start_line), std::string::npos) << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
    std::printf("rebuild through the twin: %lld s\n", static_cast<long long>(build_seconds));
    for (const char* step : {"Waiting for ", "Ensuring toolchain...", "Building..."})
        EXPECT_NE(log.find(step), std::string::npos) << step;
    // Only the one program was built, with the pack's clang.
    EXPECT_EQ(read_file(build / "karvo_exe_name-psx-runtime.txt"), "Velmora__Rovedeiled\n");
    EXPECT_FALSE(fs::exists(build / "karvo"));
    const std::string cache_text = read_file(build / "CMakeCache.txt");
    EXPECT_EQ(cache_value(cache_text, "CMAKE_HOME_DIRECTORY"), karvo_test::source_dir().string());
    EXPECT_EQ(cache_value(cache_text, "KARVO_PROJECT_ROOT"), root.string());
    EXPECT_EQ(fs::canonical(cache_value(cache_text, "CMAKE_C_COMPILER"), ec), pack_bin / "clang");
    const fs::path program = build / "Velmora__Rovedeiled";
    ASSERT_TRUE(fs::exists(program));
    EXPECT_EQ(read_file(build / "disc.cfg").find(disc.string()), 0u);

    // The new program boots from disc.cfg; the plain one is given the disc.
    std::string fresh_out, plain_out;
    const long long fresh = interpreted_instructions({program.string(), "--headless", "--no-launcher"}, root,
                                                     &fresh_out);
    karvo_test::TempDir plain_dir;
    const fs::path plain = karvo_test::copy_program(plain_dir.path());
    const long long interp = interpreted_instructions(
        {plain.string(), "--headless", "--no-launcher", "--disc", disc.string()}, plain_dir.path(), &plain_out);
    ASSERT_GE(fresh, 0) << fresh_out;
    ASSERT_GT(interp, 0) << plain_out;
    std::printf("interpreted instructions over frames 1..120: rebuilt %lld, plain %lld\n", fresh, interp);
    EXPECT_NE(fresh_out.find("tty: demo: start"), std::string::npos) << fresh_out;
    EXPECT_NE(plain_out.find("tty: demo: start"), std::string::npos) << plain_out;
    // The title's code is native: what is left to the interpreter is a small
    // part of what the plain program interprets (about a fifth here, most of
    // it the BIOS's waits on the drive, which this project has no unit for).
    EXPECT_LT(fresh * 4, interp) << fresh_out;

    codegen_state_reset();
    fs::remove_all(base, ec);
    EXPECT_FALSE(fs::exists(fs::current_path() / "disc.cfg"));  // the relaunch leaves none in the working folder
}
