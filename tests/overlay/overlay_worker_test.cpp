// The overlay worker: compiler backend resolution, where the capture store
// goes (environment and environment files, in their order), the compile
// commands it builds and how /bin/sh reads them, the worker's steps with a
// fake toolchain beside the program, its exception slot, and the shutdown
// order that stops a running compile.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/bringup.h"
#include "host/host_frame.h"
#include "host/host_switches.h"
#include "host/runtime_paths.h"
#include "platform/env.h"
#include "platform/process.h"
#include "runtime/exec/autocompile.h"
#include "runtime/exec/code_provider.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/overlay_backend.h"
#include "runtime/exec/overlay_capture.h"
#include "runtime/exec/overlay_loader.h"
#include "runtime/exec/overlay_worker.h"
#include "runtime/gpu/gpu.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;

// Variables the fixture clears before and after its tests, so a value in the developer's shell or
// one left by an earlier test cannot steer a result. A fixture test that sets a further overlay
// variable needs it listed here, or it leaks into the next test.
const char* const kEnvNames[] = {"PSX_OVERLAY_BACKEND",         "PSX_OVERLAY_CAPTURES",
                                 "PSX_OVERLAY_CAPTURE_ROOT",    "PSX_OVERLAY_AUTOCOMPILE_CMD",
                                 "PSX_OVERLAY_AUTOCOMPILE_OFF", "PSX_OVERLAY_AUTOCOMPILE_CWD"};

// A null value unsets the variable, while "" sets it to empty. The case tables below use both,
// since the two are separate inputs to the code under test.
void set_env(const char* name, const char* value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
    // The platform layer keeps a cache of the environment. Without this reset a lookup could still
    // answer with the value from before the change.
    platform::env_reset_cache_for_tests();
}

// Missing parent folders are made first. The mode is set explicitly rather than left to the umask,
// because the environment-file tests depend on who may write the file.
void write_file(const fs::path& p, const std::string& text, bool exec = false) {
    fs::create_directories(p.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the mode changes and before anyone runs or reads the file.
    std::ofstream(p, std::ios::binary) << text;
    chmod(p.c_str(), exec ? 0755 : 0644);
}

// A file that cannot be opened reads as an empty string, so a missing output shows up as a failed
// comparison instead of an exception.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class OverlayWorker : public ::testing::Test {
protected:
    // Declared first because members are initialised in declaration order: base, project and exe
    // are all derived from it.
    karvo_test::TempDir base_dir;
    const fs::path base = base_dir.path();
    const fs::path project = base / "project";
    // Every path of a built command must survive the shell.
    const fs::path exe = base / "inst all" / "it's bin";

    void SetUp() override {
        for (const char* n : kEnvNames) set_env(n, nullptr);
        fs::create_directories(project);
        fs::create_directories(exe);
        autocompile_reset_for_tests();
    }
    // The autocompiler, capture store, loader and program-folder override are process-wide state,
    // so they are put back here for whichever test runs next in the same process.
    void TearDown() override {
        for (const char* n : kEnvNames) set_env(n, nullptr);
        autocompile_reset_for_tests();
        overlay_capture_reset_for_tests();
        overlay_loader_shutdown();
        host_set_exe_dir_for_tests({});
    }
    // The project folder and the program folder are passed separately: relative names from the
    // environment land under the first, and the default store lies beside the program in the
    // second. The game id becomes a folder name when a capture root is set.
    fs::path store() { return resolve_overlay_capture_path(project, exe, "SLUS-00001"); }
};

// The order of decision is: a recognised variable first, then the configured wish, then auto. An
// unknown or empty variable is passed over, and an unknown wish counts as auto. Only auto looks at
// the toolchain flag, giving 1 (gcc) when it is set and 3 (tcc) when not. So wish "gcc" with
// variable "clang" and no toolchain still ends at 1, because the wish is explicit.
TEST(OverlayBackend, the_wish_the_variable_and_the_toolchain_decide) {
    struct Case {
        const char* wanted;
        const char* env;
        int toolchain;
        int effective;
        const char* msg;
    } cases[] = {
        {nullptr, nullptr, 1, 1, "backend resolved: want=auto effective=gcc (gcc_toolchain=1)"},
        {nullptr, nullptr, 0, 3, "backend resolved: want=auto effective=tcc (gcc_toolchain=0)"},
        {"", nullptr, 1, 1, "backend resolved: want=auto effective=gcc (gcc_toolchain=1)"},
        {"auto", nullptr, 0, 3, "backend resolved: want=auto effective=tcc (gcc_toolchain=0)"},
        {"gcc", nullptr, 0, 1, "backend resolved: want=gcc effective=gcc (gcc_toolchain=0)"},
        {"tcc", nullptr, 1, 3, "backend resolved: want=tcc effective=tcc (gcc_toolchain=1)"},
        {"auto-no-gcc", nullptr, 1, 3, "backend resolved: want=auto-no-gcc effective=tcc (gcc_toolchain=1)"},
        {"clang", nullptr, 1, 1, "backend resolved: want=auto effective=gcc (gcc_toolchain=1)"},
        {"gcc", "tcc", 1, 3, "backend resolved: want=tcc effective=tcc (gcc_toolchain=1)"},
        {"gcc", "clang", 0, 1, "backend resolved: want=gcc effective=gcc (gcc_toolchain=0)"},
        {"tcc", "gcc", 0, 1, "backend resolved: want=gcc effective=gcc (gcc_toolchain=0)"},
        {"gcc", "auto-no-gcc", 1, 3, "backend resolved: want=auto-no-gcc effective=tcc (gcc_toolchain=1)"},
        {"tcc", "auto", 1, 1, "backend resolved: want=auto effective=gcc (gcc_toolchain=1)"},
        {"tcc", "", 1, 3, "backend resolved: want=tcc effective=tcc (gcc_toolchain=1)"},
    };
    for (const Case& c : cases) {
        // Set on each pass, also when null, so the variable of the previous case does not carry
        // over.
        set_env("PSX_OVERLAY_BACKEND", c.env);
        const std::string what =
            std::string(c.wanted ? c.wanted : "(null)") + " / " + (c.env ? c.env : "(unset)");
        EXPECT_EQ(overlay_backend_resolve(c.wanted, c.toolchain), c.effective) << what;
        EXPECT_EQ(overlay_backend_active(), c.effective) << what;
        EXPECT_STREQ(overlay_backend_last_msg(), c.msg) << what;
    }
    set_env("PSX_OVERLAY_BACKEND", nullptr);
    // Numbers without a name of their own, here 2 and -1, read as "auto" rather than failing.
    EXPECT_STREQ(overlay_backend_name(0), "auto");
    EXPECT_STREQ(overlay_backend_name(1), "gcc");
    EXPECT_STREQ(overlay_backend_name(2), "auto");
    EXPECT_STREQ(overlay_backend_name(3), "tcc");
    EXPECT_STREQ(overlay_backend_name(4), "auto-no-gcc");
    EXPECT_STREQ(overlay_backend_name(-1), "auto");
    // Choosing tcc changes the active backend but not the provider: the one installed is named
    // "gcc" in both tiers.
    code_provider_init("tcc", 1);
    EXPECT_EQ(overlay_backend_active(), 3);
    EXPECT_STREQ(code_provider_active()->name, "gcc");
}

// Precedence runs from the environment, through the project's .karvo.env and .env, to the
// program's folder and its parent. A relative path is taken from the folder of the file that names
// it, or from the project when it comes from the environment. A capture root set in the project's
// file beats a full capture path in the program's file, so the place of the setting counts before
// its kind.
TEST_F(OverlayWorker, the_capture_store_follows_the_environment_then_the_files_in_order) {
    // Held in a named string because the case table keeps only the pointer from c_str(), which
    // must stay valid through the loop.
    const std::string abs_path = (base / "abs/c.json").string();
    const fs::path e_env = exe / ".karvo.env", r_env = project / ".karvo.env", r_dot = project / ".env";
    struct Case {
        const char* what;
        const char* captures;  // environment
        const char* root;
        std::vector<std::pair<fs::path, std::string>> files;
        fs::path want;
    } cases[] = {
        {"nothing: beside the program", nullptr, nullptr, {}, exe / "overlay_captures.json"},
        {"relative variable: under the project", "caps/c.json", nullptr, {}, project / "caps/c.json"},
        {"absolute variable", abs_path.c_str(), nullptr, {}, base / "abs/c.json"},
        {"capture root only", nullptr, "roots", {}, project / "roots/SLUS-00001/overlay_captures.json"},
        {"both set: the root is ignored", "both.json", "roots", {}, project / "both.json"},
        {"the program's file: under its folder",
         nullptr,
         nullptr,
         {{e_env, "PSX_OVERLAY_CAPTURES=c/e.json\n"}},
         exe / "c/e.json"},
        {"a parent of the program's folder",
         nullptr,
         nullptr,
         {{exe.parent_path() / ".karvo.env", "PSX_OVERLAY_CAPTURES=up.json\n"}},
         exe.parent_path() / "up.json"},
        {"the project's file wins over the program's",
         nullptr,
         nullptr,
         {{r_env, "PSX_OVERLAY_CAPTURE_ROOT = r\n"}, {e_env, "PSX_OVERLAY_CAPTURES=e.json\n"}},
         project / "r/SLUS-00001/overlay_captures.json"},
        {".env after .karvo.env",
         nullptr,
         nullptr,
         {{r_env, "# nothing here\n"}, {r_dot, "PSX_OVERLAY_CAPTURES=dot.json\n"}},
         project / "dot.json"},
        {"quotes, comments, spaces",
         nullptr,
         nullptr,
         {{r_env, "  # PSX_OVERLAY_CAPTURES=no.json\nnoise\nPSX_OVERLAY_CAPTURES  =  \"q d/c.json\"  \n"}},
         project / "q d/c.json"},
        {"single quotes", nullptr, nullptr, {{r_env, "PSX_OVERLAY_CAPTURES='s.json'\n"}}, project / "s.json"},
        {"only an opening quote stays",
         nullptr,
         nullptr,
         {{r_env, "PSX_OVERLAY_CAPTURES=\"o.json\n"}},
         project / "\"o.json"},
        {"a later line wins",
         nullptr,
         nullptr,
         {{r_env, "PSX_OVERLAY_CAPTURES=a.json\nPSX_OVERLAY_CAPTURES=b.json\n"}},
         project / "b.json"},
        {"the environment wins over files",
         "env.json",
         nullptr,
         {{r_env, "PSX_OVERLAY_CAPTURES=file.json\n"}},
         project / "env.json"},
        {"dot segments are normalised", "x/../n.json", nullptr, {}, project / "n.json"},
    };
    for (const Case& c : cases) {
        // Files of the previous case go first, since a leftover project file would win over the
        // program's file in a later case. Removing a file that is not there is no error.
        for (const fs::path& f : {e_env, r_env, r_dot, exe.parent_path() / ".karvo.env"}) fs::remove(f);
        for (const auto& [path, text] : c.files) write_file(path, text);
        set_env("PSX_OVERLAY_CAPTURES", c.captures);
        set_env("PSX_OVERLAY_CAPTURE_ROOT", c.root);
        const fs::path got = store();
        EXPECT_EQ(got, c.want.lexically_normal()) << c.what;
        // Resolving has a side effect: the store's folder exists afterwards, including nested ones
        // such as roots/SLUS-00001.
        EXPECT_TRUE(fs::is_directory(got.parent_path())) << c.what << ": the folder is made";
    }
}

// A file another user wrote, or could put in place, must not redirect the
// store: the file and its folder must be the user's own and writable by no
// one else (a world-writable /tmp-like folder fails even with its sticky bit).
TEST_F(OverlayWorker, an_environment_file_others_could_write_is_ignored) {
    const std::string file_rule = "it must be owned by this user and writable by no one else";
    const std::string folder_rule = "its folder must be owned by this user and writable by no one else";
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* what;
        mode_t file_mode, folder_mode;
        bool foreign_file, foreign_folder;  // owned by "nobody" (only root can arrange it)
        const std::string* why;             // null: honoured
    } cases[] = {
        {"the user's own, private", 0644, 0755, false, false, nullptr},
        {"file writable by all", 0666, 0755, false, false, &file_rule},
        {"file writable by the group", 0664, 0755, false, false, &file_rule},
        {"folder writable by all, sticky", 0644, 01777, false, false, &folder_rule},
        {"folder writable by the group", 0644, 0775, false, false, &folder_rule},
        {"file of another user", 0644, 0755, true, false, &file_rule},
        {"folder of another user", 0644, 0755, false, true, &folder_rule},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without root the cases with a foreign owner are skipped silently, so a run as an
        // ordinary user covers the mode bits only.
        if ((c.foreign_file || c.foreign_folder) && !root) continue;  // cannot give a file away
        const fs::path env = project / ".karvo.env";
        write_file(env, "PSX_OVERLAY_CAPTURES=bad.json\n");
        // Replaces the 0644 that write_file has just set; the modes must be applied after the
        // writing.
        chmod(env.c_str(), c.file_mode);
        chmod(project.c_str(), c.folder_mode);
        if (c.foreign_file) ASSERT_EQ(::chown(env.c_str(), 65534, 65534), 0);
        if (c.foreign_folder) ASSERT_EQ(::chown(project.c_str(), 65534, 65534), 0);
        testing::internal::CaptureStderr();
        const fs::path got = store();
        const std::string err = testing::internal::GetCapturedStderr();
        // Mode and owner are put back before the checks, so the folder is the user's own again for
        // the next case. Each pass sets the mode afresh but not the owner, which would otherwise
        // stay foreign.
        chmod(project.c_str(), 0755);
        if (root) ASSERT_EQ(::chown(project.c_str(), 0, 0), 0);
        // Removed rather than overwritten: writing to an existing file keeps its owner, so the
        // file given away in one case would still be foreign in the next and trip the file rule
        // there.
        fs::remove(env);
        if (!c.why) {
            EXPECT_EQ(got, project / "bad.json");
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(got, exe / "overlay_captures.json");
            // The whole of stderr is compared, so a second warning for the same file would fail as
            // well as a wrong reason.
            EXPECT_EQ(err, "karvo: ignoring environment file " + env.string() + ": " + *c.why + "\n");
        }
    }
}

TEST_F(OverlayWorker, a_store_folder_that_cannot_be_made_falls_back_beside_the_program) {
    // A regular file stands where a folder is needed, so making file/sub fails even for root,
    // which a folder without write permission would not ensure.
    write_file(project / "file", "x");
    set_env("PSX_OVERLAY_CAPTURES", "file/sub/c.json");
    testing::internal::CaptureStderr();
    EXPECT_EQ(store(), exe / "overlay_captures.json");
    const std::string err = testing::internal::GetCapturedStderr();
    // The text after the colon is the system's error message and varies, so just the part before
    // it is checked.
    EXPECT_NE(
        err.find("karvo: cannot create overlay capture store " + (project / "file/sub").string() + ": "),
        std::string::npos)
        << err;
}

// Two halves: the exact text of the built command, then a real shell reading quoted arguments. The
// paths of the first half need not exist, because building the command only joins strings.
TEST_F(OverlayWorker, built_commands_quote_every_path_for_the_shell) {
    const fs::path ex = "/opt/karvo bin";
    OverlayToolchain k;
    k.dir = ex / "overlay_toolchain";
    const std::string K = k.dir.string(), E = ex.string();
    const std::string tail = " --rovedeiler '" + K + "/karvo-game' --runtime-include '" + K +
                             "/include' --project-root '" + K + "' --out-dir '" + E + "/cache'";
    const std::string head =
        "'" + K + "/python/python3' '" + K + "/compile_overlays.py' --captures '/s/c.json'";
    struct Case {
        const char* what;
        const char* compiler;
        std::optional<std::string> cc;
        std::optional<fs::path> game;
        bool cps;
        std::string want;
    } cases[] = {
        {"gcc from PATH", "gcc", std::nullopt, std::nullopt, false,
         head + " --game-toml 'game.toml'" + tail + " --compiler gcc"},
        {"gcc named by compiler.txt", "gcc", "/opt/cc/bin/gcc-12", fs::path("/p/game.toml"), false,
         head + " --game-toml '/p/game.toml'" + tail + " --compiler gcc --gcc '/opt/cc/bin/gcc-12'"},
        {"tcc", "tcc", "/opt/cc/bin/gcc-12", fs::path("/p/game.toml"), true,
         head + " --game-toml '/p/game.toml'" + tail + " --cps --compiler tcc --tcc '" + K + "/tcc/tcc'"},
    };
    for (const Case& c : cases) {
        // The tcc case also carries a gcc path here, to show that it is left out: tcc is named by
        // its place inside the toolchain folder.
        k.compiler = c.cc;
        EXPECT_EQ(overlay_build_compile_command(c.compiler, k, ex, "/s/c.json", c.game, c.cps), c.want)
            << c.what;
    }
    // What the shell makes of awkward paths: each one stays one argument.
    const std::vector<std::string> awkward = {
        "it's here", "a b", "$(touch /tmp/ovl-never)", "back\\slash", "\"dq\"", "'", "", "semi;colon&"};
    // printf repeats its format for each argument, which gives one output line per argument. Had
    // "a b" been split it would print two lines, and the empty argument must still print an empty
    // one.
    std::string cmd = "printf '%s\\n'";
    for (const std::string& a : awkward) cmd += " " + overlay_shell_quote(a);
    platform::SpawnOptions o;
    // The command reaches sh as a single argument, so it is parsed by a shell exactly once.
    o.argv = {"/bin/sh", "-c", cmd};
    platform::ExitStatus st;
    std::string out, error;
    ASSERT_TRUE(platform::run_process(o, 10000, st, &out, &error)) << error;
    std::string want;
    for (const std::string& a : awkward) want += a + "\n";
    EXPECT_EQ(out, want);
}

TEST_F(OverlayWorker, the_bundled_toolchain_gives_a_command_that_reaches_the_script) {
    host_set_exe_dir_for_tests(exe);
    const fs::path k = exe / "overlay_toolchain";
    const fs::path args = base / "args.txt";
    // A shell script stands in for the interpreter. It writes its arguments one per line to
    // args.txt, then prints the result line that the autocompiler reads.
    write_file(k / "python" / "python3",
               "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + args.string() +
                   "'\necho 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'\n",
               true);
    write_file(k / "compile_overlays.py", "# the compile script\n");
    write_file(k / "karvo-game", "#!/bin/sh\n", true);
    fs::create_directories(k / "include");
    // The trailing space, carriage return and blank line must all be trimmed: the compiler is
    // expected as plain /bin/sh, both in the log and in the arguments.
    write_file(k / "compiler.txt", "/bin/sh \r\n\n");

    OverlayWorkerInputs in;
    in.argv = {(exe / "karvo").string()};
    in.project_root = project;
    in.game_id = "SLUS-00001";
    in.config_hash = 0x12345678u;
    in.native_block = {0x80101000u, 0x80102000u};
    in.game_file = project / "game.toml";
    // The mode is a global that would add --cps to the command, so it is forced to 0 for the run
    // and then restored for later tests.
    const int cps = g_psx_cps_mode;
    g_psx_cps_mode = 0;
    testing::internal::CaptureStdout();
    overlay_worker_run(in);
    g_psx_cps_mode = cps;
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string st = (exe / "overlay_captures.json").string();
    for (const std::string& want : std::vector<std::string>{
             "karvo: additive overlay capture store = " + st + " (+ .d history)\n",
             std::string("karvo: overlay native blocklist seeded with 2 entries\n"),
             "karvo: gcc tier using bundled toolchain (" + k.string() + ") with /bin/sh\n",
             "karvo: overlay autocompile enabled (gcc); cache=" + (exe / "cache").string() +
                 "; captures=" + st + "\n"})
        EXPECT_NE(out.find(want), std::string::npos) << want << "in:\n" << out;
    EXPECT_EQ(autocompile_configured(), 1);
    EXPECT_EQ(autocompile_degraded_reason(), nullptr) << "every quoted path of the built command resolves";
    EXPECT_EQ(overlay_backend_active(), 1);
    uint32_t blocked[4] = {};
    // The buffer has room for four, so a count of 2 shows that nothing beyond the two inputs was
    // added. The addresses are compared without their segment bits: 0x80101000 becomes 0x00101000.
    EXPECT_EQ(overlay_loader_native_block_list(blocked, 4), 2u);
    EXPECT_EQ(blocked[0] & 0x1FFFFFFFu, 0x00101000u);
    EXPECT_EQ(blocked[1] & 0x1FFFFFFFu, 0x00102000u);

    ASSERT_EQ(autocompile_request(), 1);
    // A finished compile stays busy until the main-thread poll has evaluated it, so the loop must
    // poll and not merely sleep. It gives up after 5000 rounds of 2 ms, about ten seconds.
    for (int i = 0; i < 5000 && autocompile_busy(); ++i) {
        autocompile_poll_main();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::string K = k.string();
    // The program's folder holds a space and an apostrophe, so a quoting mistake would show as a
    // split or altered line. The script path comes first because "$@" leaves out the interpreter
    // itself.
    EXPECT_EQ(read_file(args), K + "/compile_overlays.py\n--captures\n" + st + "\n--game-toml\n" +
                                   (project / "game.toml").string() + "\n--rovedeiler\n" + K +
                                   "/karvo-game\n--runtime-include\n" + K + "/include\n--project-root\n" + K +
                                   "\n--out-dir\n" + (exe / "cache").string() +
                                   "\n--compiler\ngcc\n--gcc\n/bin/sh\n");
}

// No toolchain lies beside the program here, so a command can come only from the variable or the
// configured tcc text. The off switch beats both; unset, empty and "0" leave compiling on, while
// "1" and "yes" turn it off. The last row has no command at all and ends unconfigured.
TEST_F(OverlayWorker, the_environment_can_replace_or_switch_off_the_command) {
    host_set_exe_dir_for_tests(exe);
    struct Case {
        const char* off;
        const char* cmd;
        const char* tcc_cmd;  // configured tcc command
        const char* backend;
        int configured;
        const char* line;
    } cases[] = {
        {nullptr, nullptr, nullptr, "tcc", 0, "karvo: tcc tier active but no bundled toolchain at "},
        {nullptr, nullptr, "true tcc", "tcc", 1, "karvo: overlay autocompile enabled (tcc)"},
        {nullptr, "true from-env", nullptr, "gcc", 1,
         "karvo: overlay autocompile command overridden by environment\n"},
        {"0", "true from-env", nullptr, "gcc", 1, "karvo: overlay autocompile enabled (gcc)"},
        {"1", "true from-env", nullptr, "gcc", 0, "karvo: overlay autocompile disabled by environment\n"},
        {"yes", "true from-env", nullptr, "gcc", 0, "karvo: overlay autocompile disabled by environment\n"},
        {"", "true from-env", nullptr, "gcc", 1, "karvo: overlay autocompile enabled (gcc)"},
        {nullptr, nullptr, nullptr, "gcc", 0, nullptr},
    };
    for (const Case& c : cases) {
        // A command configured by the previous case would otherwise still count and make an
        // unconfigured case look configured.
        autocompile_reset_for_tests();
        set_env("PSX_OVERLAY_AUTOCOMPILE_OFF", c.off);
        set_env("PSX_OVERLAY_AUTOCOMPILE_CMD", c.cmd);
        OverlayWorkerInputs in;
        in.argv = {(exe / "karvo").string()};
        in.project_root = project;
        in.game_id = "G";
        in.backend = c.backend;
        // Presence is a flag apart from the text, so an absent command differs from an empty one.
        in.has_cmd_tcc = c.tcc_cmd != nullptr;
        in.cmd_tcc = c.tcc_cmd ? c.tcc_cmd : "";
        testing::internal::CaptureStdout();
        overlay_worker_run(in);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string what =
            std::string(c.off ? c.off : "-") + "/" + (c.cmd ? c.cmd : "-") + "/" + c.backend;
        EXPECT_EQ(autocompile_configured(), c.configured) << what << "\n" << out;
        if (c.line) {
            EXPECT_NE(out.find(c.line), std::string::npos) << what << "\n" << out;
        }
        EXPECT_EQ(out.find("overlay autocompile enabled") != std::string::npos, c.configured == 1) << what;
        EXPECT_STREQ(code_provider_active()->name, "gcc") << "installed all the same";
    }
}

TEST_F(OverlayWorker, a_capture_path_over_the_limit_ends_the_worker_with_an_exception) {
    fs::path deep = base;
    // Nine names of 90 characters add 819 with their separators. Each name and the whole path stay
    // within what Linux accepts, so the folder can be made and the runtime's own limit is what
    // fails.
    for (int i = 0; i < 9; ++i) deep /= std::string(90, char('a' + i));
    fs::create_directories(deep);
    host_set_exe_dir_for_tests(deep);
    OverlayWorkerInputs in;
    in.argv = {(deep / "karvo").string()};
    in.project_root = project;
    in.game_id = "G";
    std::exception_ptr slot;
    testing::internal::CaptureStderr();
    // The thread's entry function is called directly on the test's thread. It must put the
    // exception into the slot, since one that escaped a real thread would end the process.
    overlay_worker_thread_main(in, slot);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(slot);
    // Another exception type is not caught here and fails the test through gtest.
    try {
        std::rethrow_exception(slot);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "overlay capture path exceeds runtime limit");
    }
}

TEST_F(OverlayWorker, shutdown_runtime_stops_a_running_compile_first) {
    // The script leaves a sleep running as its own child and waits for it, so stopping just the
    // shell would not be enough. The pid is written to a temporary name and then renamed, so the
    // loop below never finds a half-written file.
    const fs::path pid_file = base / "pid";
    const std::string script = "sleep 300 &\necho $! > '" + pid_file.string() + ".t'\nmv '" +
                               pid_file.string() + ".t' '" + pid_file.string() + "'\nwait\n";
    write_file(base / "hang.sh", script, true);
    testing::internal::CaptureStdout();
    autocompile_configure(("/bin/sh '" + (base / "hang.sh").string() + "'").c_str(), base.c_str());
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(autocompile_request(), 1);
    for (int i = 0; i < 5000 && !fs::exists(pid_file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    pid_t child = 0;
    std::ifstream(pid_file) >> child;
    ASSERT_GT(child, 0);
    shutdown_runtime();
    EXPECT_EQ(autocompile_busy(), 0);
    bool gone = false;
    for (int i = 0; i < 1000 && !gone; ++i) {
        // The process counts as gone when its /proc entry is missing, or when the state after the
        // closing bracket of its name is Z: killed, but not yet reaped by its new parent. Up to
        // 1000 tries of 5 ms allow for the delay.
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string s;
        std::getline(stat, s);
        gone = !stat || s.find(") Z ") != std::string::npos;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(gone);
    // On failure the sleep is ended here, so it does not outlive the test by up to five minutes.
    if (!gone) ::kill(child, SIGKILL);
}

TEST_F(OverlayWorker, host_frames_poll_the_provider_until_a_run_is_finished) {
    gpu_init();
    host_frame_reset_for_tests();
    const bool headless = g_headless;
    // The frame function runs without a window. The old value is kept and put back after the loop,
    // as the flag is global.
    g_headless = true;
    testing::internal::CaptureStdout();
    autocompile_configure("echo 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0'", base.c_str());
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(autocompile_request(), 1);
    int frames = 0;
    for (; frames < 5000 && autocompile_busy(); ++frames) {
        // The loop makes no poll call itself: if frames stopped polling the provider, the run
        // would stay busy and the loop would use up its 5000 frames.
        sdl_vblank_present();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    g_headless = headless;
    host_frame_reset_for_tests();
    EXPECT_EQ(autocompile_busy(), 0) << "only the frame's poll evaluates a run";
    char status[4096];
    autocompile_status_json(status, sizeof status);
    // A run that built nothing but exited with 0 counts as a success: no failure, and still one
    // rescan of the cache.
    EXPECT_NE(std::string(status).find("\"fails\":0,\"rescans\":1,\"last_exit\":0,"), std::string::npos)
        << status;
}

}  // namespace
