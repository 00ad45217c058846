// Title folders the program makes from a disc, and the forwarding rule that
// sends a start to the disc's native build.
#include "launcher/codegen_title_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <string>

#include "config/config_loader.h"
#include "platform/fs.h"
#include "tests/launcher/codegen_fixture.h"

using namespace codegen;
using namespace codegen_test;

namespace {

class TitleRoot : public CodegenTest {
protected:
    void SetUp() override {
        CodegenTest::SetUp();
        set_env("KARVO_TITLES_DIR", tmp_ / "titles");
    }
};

// Sets a file's modification time to `seconds` after an arbitrary base.
void set_age(const fs::path& p, long seconds) {
    struct timespec t[2];
    t[0].tv_sec = t[1].tv_sec = 1700000000 + seconds;
    t[0].tv_nsec = t[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, p.c_str(), t, 0);
}

}  // namespace

TEST_F(TitleRoot, demo_disc_becomes_a_complete_title_folder) {
    const fs::path disc = karvo_test::binary_dir() / "demo/demo.cue";
    const fs::path exe = karvo_test::guest_dir() / "demo.exe";
    if (!fs::exists(disc) || !fs::exists(exe)) GTEST_SKIP() << "the demo disc is not built";
    TitleFacts f;
    std::string why;
    ASSERT_TRUE(read_title_facts(disc.c_str(), &f, &why)) << why;
    EXPECT_FALSE(f.boot_name.empty());
    // The facts are the EXE's own header, as the title configuration reads it.
    const std::string bytes = read_file(exe);
    ASSERT_GE(bytes.size(), 2048u);
    EXPECT_EQ(f.exe, bytes);
    auto word = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
               uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
    };
    EXPECT_EQ(f.load_address, word(0x18));
    EXPECT_EQ(f.entry_pc, word(0x10));
    EXPECT_EQ(f.text_size, (word(0x1C) + 4095u) & ~4095u);

    std::string root;
    ASSERT_TRUE(make_title_root(disc.c_str(), &root, &why)) << why;
    EXPECT_EQ(fs::path(root), tmp_ / "titles" / title_key(f));
    EXPECT_TRUE(is_program_title_root(root));
    EXPECT_EQ(existing_title_root(disc.c_str()), root);
    EXPECT_EQ(read_file(fs::path(root) / "boot" / f.boot_name), bytes);
    // The generator's entry runs this tree's generator.
    const std::string cli = read_file(fs::path(root) / "karvo/karvo_cli.py");
    EXPECT_NE(cli.find((karvo_test::source_dir() / "tools/generator").string()), std::string::npos) << cli;

    // The configuration holds every field the native start-up reads.
    KarvoV4::GameConfig c;
    ASSERT_TRUE(KarvoV4::load_game_config(fs::path(root) / "game.toml", c, &why)) << why;
    EXPECT_EQ(c.exe_path, fs::path(root) / "boot" / f.boot_name);
    EXPECT_EQ(c.load_address, f.load_address);
    EXPECT_EQ(c.entry_pc, f.entry_pc);
    EXPECT_EQ(c.text_size, f.text_size);
    EXPECT_EQ(c.stack_base, f.stack_base);
    // The name and serial are those the game.toml beside the disc gives the
    // interpreted run, so both launchers show one title.
    KarvoV4::GameConfig beside;
    ASSERT_TRUE(KarvoV4::load_game_config(disc.parent_path() / "game.toml", beside, &why)) << why;
    EXPECT_EQ(c.name, beside.name);
    EXPECT_EQ(c.id, beside.id);
    ASSERT_EQ(c.discs.size(), 1u);
    EXPECT_EQ(c.discs[0], fs::absolute(disc).lexically_normal());
    const std::string toml = read_file(fs::path(root) / "game.toml");
    // The built-in BIOS beside the program (here the test program) goes in too.
    const fs::path bios = platform::executable_path().parent_path() / "bios";
    if (fs::exists(bios / "openbios.bin") && fs::exists(bios / "openbios.json")) {
        EXPECT_NE(toml.find("openbios_layout"), std::string::npos);
        EXPECT_EQ(read_file(fs::path(root) / "bios/openbios.bin"), read_file(bios / "openbios.bin"));
    } else {
        EXPECT_EQ(toml.find("[bios]"), std::string::npos);
    }

    // Made again, nothing changes; a folder the user wrote is left alone.
    std::string again;
    ASSERT_TRUE(make_title_root(disc.c_str(), &again, &why)) << why;
    EXPECT_EQ(again, root);
    fs::remove(fs::path(root) / kTitleMarkName);
    EXPECT_FALSE(make_title_root(disc.c_str(), &again, &why));
    EXPECT_NE(why.find("did not write"), std::string::npos) << why;
    EXPECT_EQ(existing_title_root(disc.c_str()), "");
}

TEST_F(TitleRoot, unreadable_disc_is_one_sentence) {
    write_file(tmp_ / "junk.bin", std::string(4096, 'x'));
    std::string root, why;
    EXPECT_FALSE(make_title_root((tmp_ / "junk.bin").c_str(), &root, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(why.find('\n'), std::string::npos);
    EXPECT_FALSE(make_title_root("", &root, &why));
    EXPECT_EQ(why, "No disc selected.");
}

TEST_F(TitleRoot, forwarding_rule_rows) {
    struct Row {
        const char* what;
        const char* record;  // null: no record
        bool program;        // the native program exists
        long program_age, self_age, disc_age;
        bool forward;
        const char* note;  // start of the fallback line; "" for none
    };
    const Row rows[] = {
        {"never built", nullptr, false, 0, 0, 0, false, ""},
        {"present and current", "status=ok\nprogram=Native\n", true, 100, 50, 10, true, ""},
        {"older than this program", "status=ok\nprogram=Native\n", true, 100, 200, 10, false,
         "the native build is older than this program"},
        {"disc changed after it", "status=ok\nprogram=Native\n", true, 100, 50, 300, false,
         "the disc changed after its native build"},
        {"failed with a reason", "status=failed\nprogram=\nreason=building psx-runtime failed\n", false, 0, 0, 0,
         false, "the native build failed (building psx-runtime failed)"},
        {"interrupted", "status=building\nprogram=\n", false, 0, 0, 0, false, "the native build did not finish"},
        {"program gone", "status=ok\nprogram=Native\n", false, 0, 0, 0, false, "the native build's program"},
    };
    int n = 0;
    for (const Row& r : rows) {
        const fs::path root = tmp_ / ("t" + std::to_string(n++));
        const fs::path build = root / "build-release", self = root / "karvo", disc = root / "disc.cue";
        write_file(self, "#!/bin/sh\n", true);
        write_file(disc, "FILE \"x.bin\" BINARY\n");
        write_file(root / kTitleMarkName, disc.string() + "\n");
        fs::create_directories(build);
        if (r.record) write_file(build / kNativeRecordName, r.record);
        if (r.program) {
            write_file(build / "Native", "#!/bin/sh\n", true);
            set_age(build / "Native", r.program_age);
        }
        set_age(self, r.self_age);
        set_age(disc, r.disc_age);
        const ForwardDecision d = native_forward_decision(root.string(), self.string());
        EXPECT_EQ(d.forward, r.forward) << r.what;
        if (r.forward) {
            EXPECT_EQ(d.program, (build / "Native").string()) << r.what;
            // The native program itself never forwards to itself.
            EXPECT_FALSE(native_forward_decision(root.string(), (build / "Native").string()).forward);
        }
        EXPECT_EQ(d.note.rfind(r.note, 0), 0u) << r.what << ": " << d.note;
        if (!*r.note) {
            EXPECT_EQ(d.note, "") << r.what;
        }
    }
}
