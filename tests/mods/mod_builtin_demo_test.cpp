// The built-in plugins switched on the way a player switches them on: the
// bundled packages in a mods folder, the choice written to its state.toml,
// the mod runtime started for the demo and its plan committed on the demo
// disc, then start-up's activation. Each row checks that its plugin reaches
// the subsystem it drives, and that nothing else moved.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "host/frame_cadence.h"
#include "host/frontend_control.h"
#include "host/host_settings.h"
#include "host/png_writer.h"
#include "mods/mod_packages.h"
#include "mods/mod_runtime.h"
#include "render/hdtex/gpu_hd_textures.h"
#include "runtime/core/psx_ram_geometry.h"
#include "runtime/exec/ps1_exe_parser.h"
#include "runtime/gpu/pgxp_session.h"
#include "support/disc_fixture.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

const char kDemo[] = "CRVO-00001";

// What the plugins drive, read back from their subsystems.
struct Effects {
    std::string hd_pack;  // the open HD texture session's folder, "" without one
    int hd_replacements = 0, hd_dump = 0;
    int pgxp_geometry = 0, pgxp_perspective = 0, pgxp_cpu = 0, pgxp_culling = 0, pgxp_mod = 0;
    std::string bezel;
    int renderer = 0;
    uint32_t ram_size = 0;
    int loads = 0, load_multiplier = 1, load_sink = 0;
    // -1 is what a run without a disc speed plugin shows. 0 cannot serve for that, as it is the
    // value the instant disc row expects.
    int disc_divisor = -1;
    // The defaulted comparison covers every member, so a new field is checked without a change
    // here. The printer below lists its fields by hand and has to be extended with it.
    bool operator==(const Effects&) const = default;
};

// GoogleTest uses this to print both sides of a failed comparison. std::hex stays in force on the
// stream, so std::dec must follow the RAM size or the later numbers would come out in hexadecimal.
std::ostream& operator<<(std::ostream& o, const Effects& e) {
    return o << "{hd '" << e.hd_pack << "' " << e.hd_replacements << e.hd_dump << ", pgxp " << e.pgxp_geometry
             << e.pgxp_perspective << e.pgxp_cpu << e.pgxp_culling << e.pgxp_mod << ", bezel '" << e.bezel
             << "' renderer " << e.renderer << ", ram 0x" << std::hex << e.ram_size << std::dec << ", loads "
             << e.loads << " x" << e.load_multiplier << " sink " << e.load_sink << ", disc " << e.disc_divisor
             << "}";
}

// This does more than read: it arms the PGXP session and applies the pending RAM size. Call it
// once after launch, and call clear before the next run.
Effects read_effects() {
    Effects e;
    char path[4096];
    // Without an open session the call reports 0 and hd_pack keeps its empty default, which is
    // what the baseline expects.
    if (gpu_hd_textures_pack_path(path, sizeof path)) e.hd_pack = path;
    e.hd_replacements = gpu_hd_textures_replacements_enabled();
    e.hd_dump = gpu_hd_textures_dump_enabled();
    // Bring-up's question with every setting off: only a mod turns it on.
    PGXPArmSettings s{};
    PGXPArmResult r{};
    PGXPArmReport rep{};
    psx_pgxp_session_arm(&r, &s, &rep);
    e.pgxp_geometry = r.geometry_correction;
    e.pgxp_perspective = r.perspective_texturing;
    e.pgxp_cpu = r.cpu_mode;
    e.pgxp_culling = r.culling;
    e.pgxp_mod = rep.mod_request;
    e.bezel = g_bezel_path;
    e.renderer = g_video_renderer;
    // The request must be applied before the size is read, or g_psx_ram_size would still show the
    // size from before the plugin asked.
    psx_ram_apply_size_request();  // what memory_init does with the request
    e.ram_size = g_psx_ram_size;
    e.loads = g_turbo_loads_enabled;
    e.load_multiplier = g_turbo_load_wall_multiplier;
    e.load_sink = g_turbo_audio_sink_enabled;
    e.disc_divisor = g_mod_disc_speed_divisor;
    return e;
}

// Yields 0 when the executable cannot be parsed; the parser's error text is dropped.
uint32_t demo_entry() {
    std::string error;
    auto parsed = Karvo::PS1ExeParser::parse_file(karvo_test::guest_dir() / "demo.exe", error);
    return parsed ? parsed->header.entry_pc() : 0;
}

// Holds a temporary mods folder with the bundled packages, plus a texture folder and a picture for
// plugins that need a path. The subsystems keep their state in globals that outlive a test, so
// clear runs at the end of SetUp, before each row and in TearDown.
class BuiltinPluginsOnTheDemo : public ::testing::Test {
protected:
    void SetUp() override {
        disc_ = karvo_test::binary_dir() / "demo" / "demo.cue";
        // The skip also returns from SetUp, so the test body does not run and none of the files
        // below are made.
        if (!fs::exists(disc_)) GTEST_SKIP() << "the demo disc is not built";
        mods_ = dir_.path() / "mods";
        fs::create_directories(mods_);
        // The packages are copied so that state.toml is written to the temporary folder and the
        // source tree stays unchanged.
        fs::copy(karvo_test::source_dir() / "mods" / "bundled", mods_ / "bundled",
                 fs::copy_options::recursive);
        pack_ = dir_.path() / "pack";
        fs::create_directories(pack_);
        artwork_ = dir_.path() / "frame.png";
        // Four pixels of three bytes each: red, green, blue and white, a 2 by 2 image.
        const uint8_t rgb[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
        FILE* f = std::fopen(artwork_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(png_write_channels(f, rgb, 2, 2), 1);
        std::fclose(f);
        clear();
    }
    void TearDown() override { clear(); }

    static void clear() {
        gpu_hd_textures_shutdown();
        psx_pgxp_session_reset();
        psx_ram_reset_size_request();
        // Dropping the request does not by itself restore the size. Applying the now empty request
        // brings g_psx_ram_size back to the 2 MiB the baseline expects.
        psx_ram_apply_size_request();
        frontend_control_reset_for_tests();
        mod_owned_speed_reset();
        // The bezel plugin switches this to 1, so without the reset the rows after it would see
        // the wrong renderer.
        g_video_renderer = 0;
    }

    // The player's choices into state.toml, then start-up's steps on the demo.
    void launch(const std::function<void(KarvoV4::ModPackageManager&)>& choose) {
        {
            // The manager lives only in this block. The runtime started below opens the folder
            // anew, so the choices reach it through the saved state.toml alone, as they would at a
            // real start.
            KarvoV4::ModPackageManager m(mods_);
            std::string e;
            ASSERT_TRUE(m.scan(&e)) << e;
            ASSERT_TRUE(m.manifest_errors.empty()) << m.manifest_errors.front();
            choose(m);
            ASSERT_TRUE(m.save_state(&e)) << e;
        }
        std::string error;
        // The order matters: the runtime is initialized for the demo's id and entry point, its
        // plan is committed against the disc, and only then are the plugins activated.
        ASSERT_TRUE(KarvoV4::mod_runtime_initialize(mods_, kDemo, demo_entry(), fs::path(), &error)) << error;
        ASSERT_TRUE(KarvoV4::mod_runtime_commit(disc_, &error, true)) << error;
        psx_pgxp_session_reset();
        mod_owned_speed_reset();
        // Capturing starts after the last ASSERT of this function, so no early return can leave
        // standard output redirected.
        testing::internal::CaptureStdout();
        mod_runtime_activate_plugins();
        mod_load_acceleration_apply();
        out_ = testing::internal::GetCapturedStdout();
    }

    karvo_test::TempDir dir_;
    fs::path disc_, mods_, pack_, artwork_;
    std::string out_;
};

// An ASSERT in a helper ends only the helper. The failure still stops the row, because the test
// wraps launch in ASSERT_NO_FATAL_FAILURE.
void on(KarvoV4::ModPackageManager& m, const char* package, const char* feature) {
    std::string e;
    ASSERT_TRUE(m.set_feature_enabled(package, feature, true, &e)) << e;
}
void option(KarvoV4::ModPackageManager& m, const char* package, const char* feature, const char* name,
            const char* value) {
    std::string e;
    ASSERT_TRUE(m.set_feature_option(package, feature, name, value, &e)) << e;
}
void resource(KarvoV4::ModPackageManager& m, const char* package, const char* feature, const char* name,
              const fs::path& path) {
    std::string e;
    ASSERT_TRUE(m.set_feature_resource_path(package, feature, name, path, &e)) << e;
}

TEST_F(BuiltinPluginsOnTheDemo, each_plugin_reaches_its_subsystem_and_nothing_else) {
    // The state with no package enabled: the defaults of Effects, with 0x200000 bytes (2 MiB) of
    // RAM. Each row copies it and changes only what its plugin should move.
    const Effects none = [] {
        Effects e;
        e.ram_size = 0x200000;
        return e;
    }();
    struct Row {
        const char* name;
        std::function<void(KarvoV4::ModPackageManager&)> choose;
        std::function<void(Effects&)> expect;  // changes from `none`
        const char* line;                      // a line start-up shows, or null
    };
    const std::string pack = pack_.string(), artwork = artwork_.string();
    // The first row enables nothing and so proves the baseline itself. The CPU mode row expects
    // culling at 1 without setting it, which shows that it is on by default; the next row turns it
    // off. Uncapped loading is expressed as multiplier 0, while 1 is the untouched value.
    const Row rows[] = {
        {"no package switched on", [](KarvoV4::ModPackageManager&) {}, [](Effects&) {}, nullptr},
        {"HD textures with dumping",
         [&](KarvoV4::ModPackageManager& m) {
             on(m, "psx.enhancement.hd-textures", "hd-textures");
             option(m, "psx.enhancement.hd-textures", "hd-textures", "dump", "true");
             resource(m, "psx.enhancement.hd-textures", "hd-textures", "pack", pack_);
         },
         [&](Effects& e) {
             e.hd_pack = pack;
             e.hd_replacements = 1;
             e.hd_dump = 1;
         },
         "karvo: HD textures: "},
        {"precision geometry in CPU mode",
         [](KarvoV4::ModPackageManager& m) {
             on(m, "psx.enhancement.pgxp", "pgxp");
             option(m, "psx.enhancement.pgxp", "pgxp", "cpu_mode", "true");
         },
         [](Effects& e) {
             e.pgxp_geometry = e.pgxp_perspective = e.pgxp_cpu = e.pgxp_culling = e.pgxp_mod = 1;
         },
         nullptr},
        {"precision geometry without precise culling",
         [](KarvoV4::ModPackageManager& m) {
             on(m, "psx.enhancement.pgxp", "pgxp");
             option(m, "psx.enhancement.pgxp", "pgxp", "culling", "false");
         },
         [](Effects& e) { e.pgxp_geometry = e.pgxp_perspective = e.pgxp_mod = 1; }, nullptr},
        {"bezel artwork",
         [&](KarvoV4::ModPackageManager& m) {
             on(m, "psx.enhancement.bezel", "bezel");
             resource(m, "psx.enhancement.bezel", "bezel", "artwork", artwork_);
         },
         [&](Effects& e) {
             e.bezel = artwork;
             e.renderer = 1;  // the artwork is drawn by the OpenGL renderer
         },
         "karvo: mod selected bezel artwork "},
        {"8 MiB RAM", [](KarvoV4::ModPackageManager& m) { on(m, "psx.enhancement.8mb-ram", "8mb-ram"); },
         [](Effects& e) { e.ram_size = 0x800000; }, nullptr},
        {"fast loading at 8x",
         [](KarvoV4::ModPackageManager& m) {
             on(m, "psx.enhancement.fast-loading", "fast-loading");
             option(m, "psx.enhancement.fast-loading", "fast-loading", "multiplier", "8");
         },
         [](Effects& e) {
             e.loads = 1;
             e.load_multiplier = 8;
             e.load_sink = 1;
         },
         "karvo: mod selected 8x load acceleration (0 release frames)\n"},
        {"fast loading uncapped",
         [](KarvoV4::ModPackageManager& m) {
             on(m, "psx.enhancement.fast-loading", "fast-loading");
             option(m, "psx.enhancement.fast-loading", "fast-loading", "uncapped", "true");
         },
         [](Effects& e) {
             e.loads = 1;
             e.load_multiplier = 0;
             e.load_sink = 1;
         },
         "karvo: mod selected uncapped load acceleration (0 release frames)\n"},
        {"instant disc",
         [](KarvoV4::ModPackageManager& m) {
             on(m, "psx.enhancement.cd-speed", "cd-speed");
             option(m, "psx.enhancement.cd-speed", "cd-speed", "instant", "true");
         },
         [](Effects& e) { e.disc_divisor = 0; }, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        clear();
        // All rows share one mods folder, so the choices saved by the previous row have to go.
        // Before the first row there is no such file, which remove accepts without throwing.
        fs::remove(mods_ / "state.toml");
        ASSERT_NO_FATAL_FAILURE(launch(r.choose));
        Effects want = none;
        r.expect(want);
        // The whole structure is compared, so a plugin that also moved another subsystem fails its
        // row even when its own effect is right.
        EXPECT_EQ(read_effects(), want);
        // The line may appear anywhere in the captured output, so other start-up messages do not
        // disturb the check. A few rows give just the start of a line, as in the bezel row, where
        // more text follows.
        if (r.line) EXPECT_NE(out_.find(r.line), std::string::npos) << out_;
    }
}

}  // namespace
