// The rebuild road's build side: a project root outside the source tree,
// filled by a real generate on the demo disc, configures the psx-runtime
// program with the root's title unit and BIOS backends and publishes its
// name; a root without generated code gets no such program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/karvo_codegen_host.h"
#include "platform/process.h"
#include "support/test_paths.h"
#include "tests/launcher/codegen_fixture.h"

namespace fs = std::filesystem;
using namespace codegen;
using codegen_test::read_file;
using codegen_test::write_file;

namespace {

// Configures the source tree against `root` into `build`; the output.
bool configure(const fs::path& root, const fs::path& build, std::string* output) {
    platform::SpawnOptions o;
    o.argv = {"cmake",
              "-S",
              karvo_test::source_dir().string(),
              "-B",
              build.string(),
              "-G",
              "Ninja",
              "-DKARVO_PROJECT_ROOT=" + root.string(),
              "-DKARVO_TESTS=OFF",
              "-DKARVO_BENCH=OFF"};
    // CMake splits its messages between both streams, so stderr is folded into stdout. One string
    // then holds the whole log, both for the text search in the test and for the failure message.
    o.stderr_mode = platform::StdioMode::ToStdout;
    platform::ExitStatus st;
    // True needs all three: the process ran, it ended by exiting, and its code was 0. The output
    // string is there to print in the false case too.
    return platform::run_process(o, 240000, st, output, nullptr) && st.exited && st.exit_code == 0;
}

}  // namespace

TEST(CodegenRoad, generated_project_root_configures_the_title_program) {
    const fs::path build = karvo_test::binary_dir();
    const fs::path disc = build / "demo/demo.cue", bios = build / "bios/openbios.bin",
                   layout = build / "bios/openbios.json";
    if (!fs::exists(disc) || !fs::exists(bios) || !fs::exists(layout))
        GTEST_SKIP() << "the demo disc or the built-in BIOS is not built";
    // The process id keeps runs that share one build tree apart, and the removal below clears what
    // an earlier run with the same id left behind.
    const fs::path base = build / "cg_road_test" / std::to_string(::getpid());
    const fs::path root = base / "project";
    fs::remove_all(base);
    fs::create_directories(root / "karvo");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // CMake or the generator opens the file.
    std::ofstream(root / "game.toml") << "[game]\n[bios]\nopenbios = \"" << bios.string()
                                      << "\"\nopenbios_layout = \"" << layout.string() << "\"\n";
    // The project's command line is a thin wrapper: it puts the source tree's generator first on
    // Python's module path, hands the arguments on and exits with the generator's own code.
    std::ofstream(root / "karvo/karvo_cli.py")
        << "import sys\nsys.path.insert(0, \"" << (karvo_test::source_dir() / "tools/generator").string()
        << "\")\nimport karvo_gen\nsys.exit(karvo_gen.main(sys.argv[1:]))\n";

    // Without generated code there is nothing to build yet.
    std::string out;
    // Each configure gets its own build folder, so no CMake cache from the empty root can
    // influence the later run on the filled one.
    ASSERT_TRUE(configure(root, base / "build-empty", &out)) << out;
    EXPECT_NE(out.find("psx-runtime: no generated title code"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(base / "build-empty/karvo_exe_name-psx-runtime.txt"));

    // The host keeps its state in globals. The test resets them, then fills in by hand what
    // project discovery would otherwise set, and resets them again at the end for later tests.
    codegen_state_reset();
    g_cfg = &kCodegenConfig;
    copy_text(g_project_root, sizeof g_project_root, root.c_str());
    copy_text(g_cli_path, sizeof g_cli_path, (root / "karvo/karvo_cli.py").c_str());
    copy_text(g_game_toml, sizeof g_game_toml, (root / "game.toml").c_str());
    g_ready = 1;
    g_wizard_bios_explicit = 1;
    char done[512], err[256] = {};
    ASSERT_EQ(host_prepare_generate(disc.c_str(), done, sizeof done, err, sizeof err, nullptr, nullptr), 1)
        << err;
    EXPECT_EQ(karvo_codegen_host_sources_missing(&kCodegenConfig), 0);

    ASSERT_TRUE(configure(root, base / "build-release", &out)) << out;
    EXPECT_EQ(read_file(base / "build-release/karvo_exe_name-psx-runtime.txt"), "Velmora__Rovedeiled\n");
    const std::string ninja = read_file(base / "build-release/build.ninja");
    EXPECT_NE(ninja.find("Velmora__Rovedeiled"), std::string::npos);
    EXPECT_NE(ninja.find((root / "generated/QXRW_318.07_dispatch.c").string()), std::string::npos);
    EXPECT_NE(ninja.find((root / "karvo/generated/OpenBIOS_full.c").string()), std::string::npos);
    const std::string registry =
        read_file(base / "build-release/generated/psx_runtime/project_bios_registry.c");
    EXPECT_NE(registry.find("psx_bios_builtin_registry[1] = {&OpenBIOS_psx_bios_backend};"),
              std::string::npos)
        << registry;

    // The host finds the program the build will publish.
    copy_text(g_cmake_target, sizeof g_cmake_target, kCodegenConfig.cmake_target);
    // This basename is a decoy. The path expected below ends in Velmora__Rovedeiled, so the check
    // passes only when the name comes from the published text file in the build folder.
    copy_text(g_exe_basename, sizeof g_exe_basename, "Unpublished");
    codegen_env_set(cfg_build_dir_env(&kCodegenConfig), (base / "build-release").c_str());
    ASSERT_TRUE(resolve_build_paths());
    EXPECT_EQ(std::string(g_exe_path), (base / "build-release/Velmora__Rovedeiled").string());
    codegen_state_reset();
    // The error_code overloads keep a failed cleanup from throwing and turning a passed test into
    // a failure.
    std::error_code ec;
    fs::remove_all(base, ec);
    fs::remove(fs::current_path() / "disc.cfg", ec);
}
