// A BIOS module built for real: the built-in BIOS ROM, its four padding
// bytes solved so the image has the CRC of a known retail model, is handed
// to the program (copied to a folder of its own, with the overlay toolchain
// beside it and the ROM's layout filed under that model). The program builds
// the module with the toolchain, loads it and boots the hello disc through
// it to the same TTY as the built-in backend; the next start loads the
// cached module without building.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/process.h"
#include "runtime/core/crc32.h"
#include "overlay_program_run.h"
#include "support/program_copy.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using karvo_test::has_prefix;
using karvo_test::ProgramRun;

ProgramRun run_program(const fs::path& karvo, const fs::path& cwd, std::vector<std::string> extra) {
    extra.insert(extra.begin(), {"--headless", "--no-launcher"});
    return karvo_test::run_program(karvo, cwd, extra, {});
}

constexpr uint32_t kScph1001 = 0x37157331u;

TEST(BiosModuleBuild, a_known_image_is_built_loaded_and_boots_to_the_builtin_tty) {
    const fs::path bin = karvo_test::binary_dir();
    const fs::path rom = bin / "bios" / "openbios.bin", layout = bin / "bios" / "openbios.json";
    const fs::path cue = karvo_test::guest_dir() / "hello.cue";
    if (!fs::exists(bin / "karvo") || !fs::exists(rom) || !fs::exists(layout) || !fs::exists(cue) ||
        !fs::exists(bin / "overlay_toolchain" / "karvo-bios"))
        GTEST_SKIP() << "needs the program with its built-in BIOS, the hello disc and the overlay toolchain";

    karvo_test::TempDir dir;
    const fs::path karvo = karvo_test::copy_program(dir.path());
    fs::copy(bin / "overlay_toolchain", dir / "overlay_toolchain",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::copy_file(layout, dir / "overlay_toolchain" / "bios" / "SCPH1001.json",
                  fs::copy_options::overwrite_existing);

    std::vector<uint8_t> image;
    platform::read_file(rom, image, nullptr);
    ASSERT_EQ(image.size(), 0x80000u);
    for (size_t i = image.size() - 4; i < image.size(); ++i)
        ASSERT_EQ(image[i], 0) << "the ROM ends in padding";
    const auto tail = karvo_test::crc_suffix(image.data(), image.size() - 4, kScph1001);
    std::copy(tail.begin(), tail.end(), image.end() - 4);
    ASSERT_EQ(crc32_compute(image.data(), image.size()), kScph1001);
    const fs::path retail = dir / "scph1001.bin";
    std::ofstream(retail, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));

    const ProgramRun builtin = run_program(karvo, dir.path(), {"--disc", cue.string()});
    ASSERT_TRUE(builtin.status.exited && builtin.status.exit_code == 0) << builtin.all;
    ASSERT_TRUE(has_prefix(builtin.tty, "tty: karvo shell: the boot program returned")) << builtin.all;

    const std::string module =
        (dir / "cache" / "bios" / "linux-x64" / "bm1_0bea7895_f0" / "SCPH1001_37157331.so").string();
    for (const bool first : {true, false}) {
        SCOPED_TRACE(first ? "built now" : "cached");
        const ProgramRun r =
            run_program(karvo, dir.path(), {"--bios", retail.string(), "--disc", cue.string()});
        ASSERT_TRUE(r.status.exited) << r.status.describe() << "\n" << r.all;
        EXPECT_EQ(r.status.exit_code, 0) << r.all;
        EXPECT_EQ(has_prefix(r.out, "psx_bios_module: building SCPH-1001 backend from " + retail.string() +
                                        " with gcc (one-time; this can take a while)"),
                  first)
            << r.all;
        EXPECT_TRUE(has_prefix(r.out, "psx_bios_module: loaded " + module + " (SCPH1001, CRC 37157331)"))
            << r.all;
        EXPECT_TRUE(has_prefix(r.out,
                               "karvo: bios_backend=LLE (rovedeiled BIOS)  bios_boot=LLE (real intro)  "
                               "image=SCPH1001"))
            << r.all;
        EXPECT_EQ(r.tty, builtin.tty) << r.all;
    }
}

}  // namespace
