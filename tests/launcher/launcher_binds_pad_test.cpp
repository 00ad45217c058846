// The launcher's gamepad binding store: the bytes of input.ini it writes,
// the lines it keeps, healing, the legacy probe, the pad cap, labels and
// names, and the game's own input.ini reader and writer on the same file.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/input/input_config.h"
#include "launcher/binds/binds_io.h"
#include "launcher/binds/pad_binds.h"
#include "support/test_paths.h"

namespace {

// Reads without newline translation, as the tests compare whole files. An unreadable path gives an
// empty string.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void spit(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Text placed at the head of a file the store creates. It also goes in front of an existing file
// that holds nothing but the store's own sections.
const char kSeed[] =
    "; Karvo input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n";

// The line order is the launcher's button index: up is 0, cross is 6, l2 is 9, ls_up is 16 and
// rs_right is 23. Keys are padded to nine columns, so tests that replace a line have to match the
// blanks too.
const char kDefaultMapping[] =
    "[mapping]\n"
    "up        = dpup\n"
    "down      = dpdown\n"
    "left      = dpleft\n"
    "right     = dpright\n"
    "triangle  = y\n"
    "circle    = b\n"
    "cross     = a\n"
    "square    = x\n"
    "l1        = leftshoulder\n"
    "l2        = lefttrigger\n"
    "r1        = rightshoulder\n"
    "r2        = righttrigger\n"
    "l3        = leftstick\n"
    "r3        = rightstick\n"
    "start     = start\n"
    "select    = back\n"
    "ls_up     = lefty-\n"
    "ls_down   = lefty+\n"
    "ls_left   = leftx-\n"
    "ls_right  = leftx+\n"
    "rs_up     = righty-\n"
    "rs_down   = righty+\n"
    "rs_left   = rightx-\n"
    "rs_right  = rightx+\n"
    "\n";

// A pad's section as the store writes it: dead zone, flag, the 24 buttons.
std::string pad_section(const std::string& id, int deadzone, int custom, const std::string& mapping = kDefaultMapping) {
    // Builds the expected text from the global mapping, because a pad's section repeats the same
    // 24 lines under its own header.
    std::string s = "[mapping." + id + "]\n";
    char line[64];
    // "name_custom" is longer than nine characters. The width is a minimum, so it is neither cut
    // nor padded.
    std::snprintf(line, sizeof line, "%-9s = %d\n%-9s = %d\n", "deadzone", deadzone, "name_custom", custom);
    s += line;
    s += mapping.substr(mapping.find('\n') + 1);  // the button lines and the blank after them
    return s;
}

const char kGuid[] = "030000005e0400008e02000010010000";
const char kGuid2[] = "03000000c82d00000090000011010000";

// Clears the store before each test, not after it. Each test has a folder of its own, so a store
// left by the previous one can't match its path.
class PadStore : public ::testing::Test {
protected:
    void SetUp() override { vui_pad_binds_reset_for_tests(); }
    karvo_test::TempDir dir;
    // Depends on dir being declared first, since members are initialised in that order. It stays
    // constant, so the pointer from f() is valid for the whole test.
    const std::string file_ = (dir / "input.ini").string();
    const char* f() const { return file_.c_str(); }
    // The text the launcher shows for a button. For an unbound one that is the source it falls
    // back to, so a label alone doesn't prove a binding; some tests check the file as well.
    std::string label(const char* id, int button) {
        char out[48];
        vui_psx_pad_binds_label(f(), id, button, out, sizeof out);
        return out;
    }
};

TEST_F(PadStore, missing_file_gets_the_seed_and_the_default_mapping) {
    vui_psx_pad_binds_init(f());
    EXPECT_EQ(slurp(file_), std::string(kSeed) + kDefaultMapping);
}

TEST_F(PadStore, runtime_sections_and_comments_survive_every_rewrite) {
    // Contains what a rewrite could damage: a CR LF ending, a blank line, and a trailing remark
    // after a value. The dead zone here is the runtime's and has nothing to do with the 20 stored
    // for the pad.
    const std::string head =
        "; my notes\r\n"
        "\n"
        "[controller]\n"
        "enabled = true\n"
        "device = 0\n"
        "deadzone = 5000   ; tuned\n"
        "\n";
    const std::string tail = "[extra]\nkeep = me\n";
    spit(file_, head + "[gamepads]\nold = Old Pad\n\n" + kDefaultMapping + tail);
    // Three changes cause three rewrites, so text that moved or grew a little each time would show
    // up in the final comparison.
    vui_psx_pad_binds_remember(f(), kGuid, "Xbox 360 Controller", 20);
    vui_psx_pad_binds_set(f(), kGuid, 6, 1, SDL_CONTROLLER_BUTTON_B, 0);
    // This pad is listed under [gamepads] without a mapping section. Deleting it removes just its
    // list line.
    vui_psx_pad_binds_delete(f(), "old");
    std::string mapping = kDefaultMapping;
    // 14 is the length of "cross     = a" with its newline, so exactly one line is exchanged.
    mapping.replace(mapping.find("cross     = a\n"), 14, "cross     = b\n");
    // CR LF of the kept line becomes LF; [extra] stays, moved above the store's sections.
    const std::string want = "; my notes\n\n[controller]\nenabled = true\ndevice = 0\ndeadzone = 5000   ; tuned\n\n" +
                             tail + "[gamepads]\n" + kGuid + " = Xbox 360 Controller\n\n" + kDefaultMapping +
                             pad_section(kGuid, 20, 0, mapping);
    EXPECT_EQ(slurp(file_), want);
}

TEST_F(PadStore, file_of_store_sections_only_gets_the_seed_at_its_head) {
    spit(file_, std::string("[gamepads]\n") + kGuid + " = Pad\n\n" + kDefaultMapping);
    // The pad had no section of its own. Renaming creates one with the default dead zone 10, the
    // custom flag set and the default buttons.
    vui_psx_pad_binds_rename(f(), kGuid, "Couch Pad");
    EXPECT_EQ(slurp(file_), std::string(kSeed) + "[gamepads]\n" + kGuid + " = Couch Pad\n\n" + kDefaultMapping +
                                pad_section(kGuid, 10, 1));
}

// Each row isolates one reason to rewrite. Healing applies when two directions share a default
// source. The legacy probe looks for any ls_ or rs_ line and, finding none, writes the file out
// complete.
TEST_F(PadStore, loading_rewrites_only_for_healing_or_the_legacy_probe) {
    struct Case {
        const char* what;
        std::string file;
        bool rewritten;
        int button;
        const char* label;
    };
    // Present in most rows so that the legacy probe finds what it looks for. A rewrite there can
    // then have no cause but healing.
    const std::string sticks = "ls_up = lefty-\n";
    const std::vector<Case> cases = {
        {"two directions on one default: healed", "[mapping]\nup = dpdown\ndown = dpdown\n" + sticks, true, 0, "dpup"},
        {"a user's swap stays", "[mapping]\nup = dpdown\ndown = dpup\n" + sticks, false, 0, "dpdown"},
        {"no ls_/rs_ line: rewritten", "[mapping]\ncross = b\n", true, 6, "b"},
        {"indented probe counts", "[mapping]\ncross = b\n   rs_up = righty-\n", false, 6, "b"},
        {"mixed case, two sources: first kept", "[mapping]\ncross = DPUp, LeftX-\n" + sticks, false, 6, "dpup"},
        {"none is unbound, label shows the default", "[mapping]\ncross = None\n" + sticks, false, 6, "a"},
        {"disabled is unbound", "[mapping]\ncross = disabled\n" + sticks, false, 6, "a"},
    };
    for (const auto& c : cases) {
        // The path is the same for each row, so the store must forget the previous one before it
        // can load the new text.
        vui_pad_binds_reset_for_tests();
        spit(file_, c.file);
        vui_psx_pad_binds_init(f());
        EXPECT_EQ(slurp(file_) != c.file, c.rewritten) << c.what;
        EXPECT_EQ(label("", c.button), c.label) << c.what;
    }
    // The healed file holds the repaired line, padded to 9 columns.
    vui_pad_binds_reset_for_tests();
    // Healing rewrites the whole mapping and not just the wrong line. The cross line is correct
    // but comes back in lower case, with its first source alone.
    spit(file_, "[mapping]\nup = dpdown\ndown = dpdown\ncross = DPUp, LeftX-\n" + sticks);
    vui_psx_pad_binds_init(f());
    const std::string healed = slurp(file_);
    EXPECT_NE(healed.find("\nup        = dpup\n"), std::string::npos) << healed;
    EXPECT_NE(healed.find("\ncross     = dpup\n"), std::string::npos) << healed;
}

TEST_F(PadStore, a_pads_sections_and_keys) {
    // The two headers differ in case but name one pad, so their keys are merged: cross comes from
    // the first and circle from the second. The dead zone of 150 is limited to 100.
    spit(file_, std::string("[gamepads]\n") + kGuid + " = Listed Name\n\n" + kDefaultMapping +
                    "[MAPPING." + "030000005E0400008E02000010010000" + "]\ndeadzone = 150\nname = Ignored\n" +
                    "cross = x\n[mapping." + kGuid + "]\nname_custom = 1\ncircle = y\n");
    vui_psx_pad_binds_init(f());
    EXPECT_EQ(vui_psx_pad_binds_known_count(f()), 1);  // both sections are one pad
    EXPECT_EQ(vui_psx_pad_binds_deadzone(f(), kGuid), 100);
    EXPECT_EQ(vui_psx_pad_binds_name_is_custom(f(), kGuid), 1);
    char name[64];
    vui_psx_pad_binds_name(f(), kGuid, name, sizeof name);
    EXPECT_STREQ(name, "Listed Name");
    EXPECT_EQ(label(kGuid, 6), "x");
    EXPECT_EQ(label(kGuid, 5), "y");
    EXPECT_EQ(label(kGuid, 7), "x");  // the pad's own default
    // A pad the store doesn't know is answered from the global mapping, where cross is a.
    EXPECT_EQ(label("unknown", 6), "a");
    // The store never writes a name key.
    vui_psx_pad_binds_remember(f(), kGuid, "New", -1);
    EXPECT_EQ(slurp(file_).find("\nname "), std::string::npos);
}

TEST_F(PadStore, sixteen_pads_at_most) {
    vui_psx_pad_binds_init(f());
    for (int i = 0; i < 16; ++i) {
        char id[40];
        // Gives 32 hexadecimal digits, the length of a real GUID. Counting from 1 avoids an id of
        // zeros.
        std::snprintf(id, sizeof id, "%032x", i + 1);
        vui_psx_pad_binds_remember(f(), id, "Pad", 30);
    }
    EXPECT_EQ(vui_psx_pad_binds_known_count(f()), 16);
    const std::string before = slurp(file_);
    // The table is full, so the three calls for a new pad change neither memory nor file. Queries
    // for it still work and give the global mapping and the default dead zone 10.
    vui_psx_pad_binds_remember(f(), kGuid, "Seventeenth", 30);
    vui_psx_pad_binds_set(f(), kGuid, 6, 1, 1, 0);
    vui_psx_pad_binds_rename(f(), kGuid, "Named");
    EXPECT_EQ(vui_psx_pad_binds_known_count(f()), 16);
    EXPECT_EQ(slurp(file_), before);
    EXPECT_EQ(label(kGuid, 6), "a");
    EXPECT_EQ(vui_psx_pad_binds_deadzone(f(), kGuid), 10);
}

TEST_F(PadStore, captured_inputs_and_labels) {
    vui_psx_pad_binds_init(f());
    struct Case {
        int kind, index, sign;
        const char* want;
    };
    // Kind 1 is a button, 2 an axis with a sign, and 0 clears the binding. An axis number SDL has
    // no name for still gives a text, "axis+".
    const Case cases[] = {
        {1, SDL_CONTROLLER_BUTTON_X, 0, "x"},
        {1, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0, "dpleft"},
        {2, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 1, "lefttrigger+"},
        {2, SDL_CONTROLLER_AXIS_LEFTY, -1, "lefty-"},
        {2, 40, 1, "axis+"},
        {0, 3, 1, "a"},  // unbound: the label shows the global source
    };
    // All rows set the same button, so the last one leaves it unbound. The label then shows the
    // global a, and the file check after the loop proves that none was stored.
    for (const auto& c : cases) {
        vui_psx_pad_binds_set(f(), kGuid, 6, c.kind, c.index, c.sign);
        EXPECT_EQ(label(kGuid, 6), c.want) << c.kind << "/" << c.index;
    }
    EXPECT_NE(slurp(file_).find("\ncross     = none\n"), std::string::npos);
    char small[4] = "xyz";
    // Button 24 is one past the end and reads as "(unbound)", cut here to three characters and the
    // terminator.
    vui_psx_pad_binds_label(f(), kGuid, 24, small, sizeof small);
    EXPECT_STREQ(small, "(un");
    vui_psx_pad_binds_label(f(), kGuid, 6, small, 0);  // size 0: untouched
    EXPECT_STREQ(small, "(un");
    // Button 9 is l2. The reset has to undo this change and bring back lefttrigger.
    vui_psx_pad_binds_set(f(), kGuid, 9, 1, 0, 0);
    vui_psx_pad_binds_reset(f(), kGuid);
    EXPECT_EQ(label(kGuid, 9), "lefttrigger");
}

TEST_F(PadStore, known_pads_and_generated_names) {
    vui_psx_pad_binds_init(f());
    // An empty name and a negative dead zone both mean that nothing is given, so the dead zone
    // becomes 10. The second pad's 250 is limited to 100.
    vui_psx_pad_binds_save_profile(f(), kGuid, "", 0, -1);
    vui_psx_pad_binds_save_profile(f(), "abcde", "Gamepad", 0, 250);
    vui_psx_pad_binds_save_profile(f(), kGuid2, "Pro Pad", 1, 33);
    struct Want {
        const char* id;
        const char* name;
    };
    // The list shows a made-up name with the last eight characters of the GUID, or plain
    // "Controller" when the id is as short as abcde. The literal is split because the digits after
    // \xA6 would otherwise be read as part of the escape.
    const Want want[] = {{kGuid, "Controller \xE2\x80\xA6" "10010000"}, {"abcde", "Controller"}, {kGuid2, "Pro Pad"}};
    for (int n = 0; n < 3; ++n) {
        char id[40] = "", name[64] = "";
        ASSERT_EQ(vui_psx_pad_binds_known_at(f(), n, id, sizeof id, name, sizeof name), 1);
        EXPECT_STREQ(id, want[n].id);
        EXPECT_STREQ(name, want[n].name);
    }
    // An index below 0 or past the last pad returns 0 and must not write to the buffer.
    char id[40] = "keep";
    EXPECT_EQ(vui_psx_pad_binds_known_at(f(), 3, id, sizeof id, nullptr, 0), 0);
    EXPECT_EQ(vui_psx_pad_binds_known_at(f(), -1, id, sizeof id, nullptr, 0), 0);
    EXPECT_STREQ(id, "keep");
    EXPECT_EQ(vui_psx_pad_binds_deadzone(f(), kGuid), 10);
    EXPECT_EQ(vui_psx_pad_binds_deadzone(f(), "abcde"), 100);
    // A remembered name never replaces a custom one; "Gamepad" is no name.
    vui_psx_pad_binds_remember(f(), kGuid2, "SDL Name", -1);
    vui_psx_pad_binds_remember(f(), kGuid, "Gamepad", 5);
    char name[64];
    vui_psx_pad_binds_name(f(), kGuid2, name, sizeof name);
    EXPECT_STREQ(name, "Pro Pad");
    vui_psx_pad_binds_name(f(), kGuid, name, sizeof name);
    // The plain name query returns what is stored, here nothing. The generated name appears in the
    // list of known pads but isn't saved as the pad's name. The dead zone from the same call is
    // still taken.
    EXPECT_STREQ(name, "");
    EXPECT_EQ(vui_psx_pad_binds_deadzone(f(), kGuid), 5);
}

TEST_F(PadStore, names_and_ids_cannot_open_sections) {
    vui_psx_pad_binds_init(f());
    // Line breaks and control characters are dropped, so the name remains one line. Its brackets
    // stay, because they can't open a section in the middle of a line.
    vui_psx_pad_binds_rename(f(), kGuid, "Evil\r\n[mapping]\ncross = guide\x01\x1b");
    // Ids are filtered harder than names, as they stand inside a section header: brackets and line
    // breaks go and letters become lower case, which gives abcmappingx.
    vui_psx_pad_binds_remember(f(), "ABC]\n[mapping]\nX", "Pad\nTwo", -1);
    const std::string text = slurp(file_);
    size_t headers = 0;
    for (size_t at = text.find("\n[mapping]"); at != std::string::npos; at = text.find("\n[mapping]", at + 1))
        ++headers;  // lines that open the section; a name holding the text does not
    EXPECT_EQ(headers, 1u) << text;
    char name[64];
    vui_psx_pad_binds_name(f(), kGuid, name, sizeof name);
    EXPECT_STREQ(name, "Evil[mapping]cross = guide");
    EXPECT_NE(text.find("[mapping.abcmappingx]\n"), std::string::npos) << text;
    // And the runtime reads the default map from it.
    input_config_reset_defaults();
    // Copied after the reset, since controller_map is global and the call below writes into it.
    // Had the "cross = guide" in the name been read as a line, cross would differ from this copy.
    const PsxButtonMapTable built_in = controller_map;
    input_config_apply_text(text, "launcher");
    for (size_t i = 0; i < 24; ++i) EXPECT_EQ(controller_map[i].sources, built_in[i].sources) << i;
}

TEST_F(PadStore, unreadable_file_stays_and_failed_writes_are_logged) {
    // The path exists but can't be read as a file, so the store has to leave it alone and work in
    // memory.
    std::filesystem::create_directory(file_);
    testing::internal::CaptureStderr();
    vui_psx_pad_binds_init(f());
    // A refused write after a good one leaves no "saved" flag behind.
    ASSERT_TRUE(binds_write_file((dir / "other.ini").string().c_str(), "x\n"));
    // Establishes that the last result is true, so the false after the refused write can't be a
    // leftover from the start.
    ASSERT_TRUE(binds_last_write_ok());
    vui_psx_pad_binds_set(f(), kGuid, 6, 1, SDL_CONTROLLER_BUTTON_Y, 0);
    EXPECT_FALSE(binds_last_write_ok());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::filesystem::is_directory(file_));
    EXPECT_EQ(label(kGuid, 6), "y");  // in memory
    EXPECT_NE(err.find("[launcher] cannot write " + file_ + ": "), std::string::npos) << err;

    vui_pad_binds_reset_for_tests();
    // The second way to fail: the folder doesn't exist, so creating the file on init fails and is
    // logged too.
    const std::string bad = (dir / "missing-folder" / "input.ini").string();
    testing::internal::CaptureStderr();
    vui_psx_pad_binds_init(bad.c_str());
    const std::string err2 = testing::internal::GetCapturedStderr();
    EXPECT_NE(err2.find("[launcher] cannot write " + bad + ": "), std::string::npos) << err2;
}

TEST_F(PadStore, ids_are_lower_cased_and_cut_to_39) {
    vui_psx_pad_binds_init(f());
    const std::string id = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123";  // 42 characters
    vui_psx_pad_binds_rename(f(), id.c_str(), "Long Id");
    char got[64] = "", name[64] = "";
    ASSERT_EQ(vui_psx_pad_binds_known_at(f(), 0, got, sizeof got, name, sizeof name), 1);
    EXPECT_STREQ(got, "abcdef0123456789abcdef0123456789abcdef0");
    // Asked with the full 42 characters, the store must cut the id in the same way as when it
    // saved the name, or the pad wouldn't be found again.
    vui_psx_pad_binds_name(f(), id.c_str(), name, sizeof name);
    EXPECT_STREQ(name, "Long Id");
    EXPECT_NE(slurp(file_).find("[mapping.abcdef0123456789abcdef0123456789abcdef0]\n"), std::string::npos);
}

TEST(PadStoreSlots, a_fifth_spec_finds_no_store) {
    // A plain TEST has no SetUp, and stores claimed by earlier tests would leave fewer than four
    // places.
    vui_pad_binds_reset_for_tests();
    karvo_test::TempDir dir;
    const char* const keys[1] = {"fire"};
    const char* const defs[1] = {"a"};
    PadBindSpec specs[5];
    // The five specs have equal contents but are separate objects with separate files, so each
    // needs a store. 25 is the default dead zone, chosen to differ from the 10 of the real tables.
    for (auto& s : specs) s = PadBindSpec{keys, defs, 1, 0, 25, 0, "", nullptr, 0};
    std::vector<std::string> paths;
    for (int i = 0; i < 5; ++i) paths.push_back((dir / ("pads" + std::to_string(i) + ".ini")).string());
    for (int i = 0; i < 4; ++i) vui_pad_binds_init(&specs[i], paths[i].c_str());
    testing::internal::CaptureStderr();
    // The first use of the fifth spec finds no place left. The call reports it and does nothing
    // else.
    vui_pad_binds_remember(&specs[4], paths[4].c_str(), "pad", "Pad", 10);
    char label[16];
    vui_pad_binds_label(&specs[4], paths[4].c_str(), "pad", 0, label, sizeof label);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[pad_binds] no free store for spec "), std::string::npos) << err;
    // Without a store not even the spec's default "a" is shown. The dead zone, however, still
    // comes from the spec, so it reads 25.
    EXPECT_STREQ(label, "(unbound)");
    EXPECT_EQ(vui_pad_binds_known_count(&specs[4], paths[4].c_str()), 0);
    EXPECT_EQ(vui_pad_binds_deadzone(&specs[4], paths[4].c_str(), "pad"), 25);
    EXPECT_FALSE(std::filesystem::exists(paths[4]));
    EXPECT_TRUE(std::filesystem::exists(paths[0]));
    // The four claimed stores belong to specs that are local here, so the places are given back
    // before those objects go.
    vui_pad_binds_reset_for_tests();
}

TEST(PadStorePaths, sibling_path) {
    struct Case {
        const char* base;
        const char* file;
        const char* want;
    };
    // The cut comes after the last separator of either kind, even where both occur. Without a
    // separator, or with a null base, the file name stands alone. An empty file name gives an
    // empty result and not the bare folder.
    const Case cases[] = {
        {"/a/b/keybinds.ini", "input.ini", "/a/b/input.ini"},
        {"C:/games/x\\cfg\\keybinds.ini", "input.ini", "C:/games/x\\cfg\\input.ini"},
        {"a\\b/keybinds.ini", "input.ini", "a\\b/input.ini"},
        {"keybinds.ini", "input.ini", "input.ini"},
        {nullptr, "input.ini", "input.ini"},
        {"/a/keybinds.ini", "", ""},
    };
    for (const auto& c : cases) {
        char out[64] = "junk";
        vui_pad_binds_sibling_path(c.base, c.file, out, sizeof out);
        EXPECT_STREQ(out, c.want) << (c.base ? c.base : "(null)");
    }
    // Eight bytes hold seven characters and the terminator, so the joined path is cut in the
    // middle of the file name.
    char small[8];
    vui_pad_binds_sibling_path("/a/b/keybinds.ini", "input.ini", small, sizeof small);
    EXPECT_STREQ(small, "/a/b/in");
}

TEST(PadStoreOtherSpecs, snes_and_n64_tables) {
    // The launcher's rows and the pad table have different orders: row 4 is entry 6 and row 11 is
    // entry 4. Row 12 doesn't exist and gives -1.
    EXPECT_EQ(vui_snes_pad_binds_index_from_ui(4), 6);
    EXPECT_EQ(vui_snes_pad_binds_index_from_ui(11), 4);
    EXPECT_EQ(vui_snes_pad_binds_index_from_ui(12), -1);
    EXPECT_STREQ(vui_snes_pad_binds_legacy_token("LB"), "leftshoulder");
    EXPECT_STREQ(vui_snes_pad_binds_legacy_token("DpadUp"), "dpup");
    EXPECT_EQ(vui_snes_pad_binds_legacy_token("paddle1"), nullptr);
    // A token of 25 characters must be refused with null like any unknown one.
    EXPECT_EQ(vui_snes_pad_binds_legacy_token("a123456789012345678901234"), nullptr);
    vui_pad_binds_reset_for_tests();
    karvo_test::TempDir dir;
    const std::string n64 = (dir / "input.ini").string();
    vui_n64_pad_binds_init(n64.c_str());
    const std::string text = slurp(n64);
    // A search limited to position 0 tests whether the text starts with the phrase.
    EXPECT_EQ(text.rfind("; Karvo N64 input mapping.", 0), 0u);
    EXPECT_NE(text.find("\nz           = lefttrigger+\n"), std::string::npos) << text;  // computed width 11
    // The N64 d-pad keys are 4..7: two on one default are healed there.
    vui_pad_binds_reset_for_tests();
    // The two lines collide on dpdown. Up gets its own default back, as in the PSX table, although
    // the directions have other indexes here.
    spit(n64, "[mapping]\ndpad_up = dpdown\ndpad_down = dpdown\n");
    vui_n64_pad_binds_init(n64.c_str());
    char out[32];
    vui_n64_pad_binds_source(n64.c_str(), "", 4, out, sizeof out);
    EXPECT_STREQ(out, "dpup");
}

// The runtime's own files are read without a rewrite and give the same maps.
TEST_F(PadStore, runtime_files_load_without_a_rewrite) {
    const std::string golden = slurp(karvo_test::source_dir() / "tests/host/golden/input_default.ini");
    // A golden file that couldn't be read would arrive as an empty string, and the comparison
    // below would then no longer test the file it is meant for.
    ASSERT_FALSE(golden.empty());
    spit(file_, golden);
    vui_psx_pad_binds_init(f());
    EXPECT_EQ(slurp(file_), golden);

    PsxButtonMapTable map = controller_map;
    // The map is global and other tests may have changed it, so it is set to the defaults before
    // it is copied.
    input_config_reset_defaults();
    map = controller_map;
    // The runtime keeps cross at position 4, while the launcher's index for it is 6. Using one
    // number for both would change the wrong button.
    map[4].sources = {{kSourceButton, SDL_CONTROLLER_BUTTON_B}};  // cross
    std::string err;
    ASSERT_TRUE(input_ini_write_device_map(file_, kGuid, "Host Pad", map, &err)) << err;
    const std::string written = slurp(file_);
    vui_pad_binds_reset_for_tests();
    vui_psx_pad_binds_init(f());
    // The runtime's writer must produce a file that needs neither healing nor the legacy rewrite,
    // so loading it changes no byte.
    EXPECT_EQ(slurp(file_), written);
    EXPECT_EQ(label(kGuid, 6), "b");
    EXPECT_EQ(label(kGuid, 4), "y");
}

TEST_F(PadStore, the_runtime_reads_the_launchers_maps) {
    vui_psx_pad_binds_init(f());
    vui_psx_pad_binds_set(f(), kGuid, 6, 1, SDL_CONTROLLER_BUTTON_B, 0);
    // Puts a stick direction, ls_up, on the negative half of another axis, so that a sign travels
    // through the file as well.
    vui_psx_pad_binds_set(f(), kGuid, 16, 2, SDL_CONTROLLER_AXIS_RIGHTY, -1);
    vui_psx_pad_binds_set(f(), kGuid, 9, 0, 0, 0);
    // This pad is remembered without changing a button. The runtime must still find a full map for
    // it.
    vui_psx_pad_binds_remember(f(), kGuid2, "Second", 40);
    input_config_reset_defaults();
    input_config_apply_text(slurp(file_), "launcher");
    for (const char* id : {kGuid, kGuid2}) {
        auto it = controller_maps_by_guid.find(id);
        ASSERT_NE(it, controller_maps_by_guid.end()) << id;
        for (const auto& row : it->second) {
            // Rows are matched by key name because the two tables are in different orders. If a
            // name had no match, b would stay -1, and the assertion stops before it is used as an
            // index.
            int b = -1;
            for (int i = 0; i < 24; ++i)
                if (std::string(kPsxPadSpec.key_names[i]) == row.name) b = i;
            ASSERT_GE(b, 0) << row.name;
            char out[48];
            vui_psx_pad_binds_label(f(), id, b, out, sizeof out);
            // An unbound pad button shows the global source but holds none for the runtime.
            const bool unbound = std::string(id) == kGuid && b == 9;
            // Both sides end as parsed sources, so the launcher's label text is checked against
            // the runtime's own parser and not against a spelling.
            EXPECT_EQ(row.sources, unbound ? std::vector<PsxButtonSource>{} : parse_source_list(out))
                << id << " " << row.name;
        }
    }
    for (const auto& row : controller_map) {
        int b = -1;
        for (int i = 0; i < 24; ++i)
            if (std::string(kPsxPadSpec.key_names[i]) == row.name) b = i;
        char out[48];
        // An empty id asks for the global mapping. Nothing unbound it, so each label must equal
        // the runtime's row without an exception.
        vui_psx_pad_binds_label(f(), "", b, out, sizeof out);
        EXPECT_EQ(row.sources, parse_source_list(out)) << row.name;
    }
}

}  // namespace
