// input.ini: source-list grammar, the reader's rules, the default file and
// the device-section writer.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "host/input/input_config.h"
#include "host/runtime_paths.h"
#include "support/test_paths.h"
#include "support/hostile_files.h"
#include "support/test_files.h"

// Feeds settings text to the reader and checks the globals it fills: controller_map,
// controller_maps_by_guid and controller_deadzone. Text goes in directly through
// input_config_apply_text, or from disk through load_input_config, which looks in the folder given
// to host_set_exe_dir_for_tests. The device writer is checked the other way round: its output is
// read back and compared. These globals outlive a test, so the fixture resets them on both sides.
// A source is a pair of kind and index, where kind 1 is a button, 2 the positive half of an axis
// and 3 the negative half.
extern int32_t controller_deadzone;

namespace {

using S = PsxButtonSource;

using karvo_test::slurp;

// Looks a row up by name, so a check does not depend on table order. An unknown name throws, which
// GoogleTest reports as a failure of the running test. The reference points into the table passed
// in and lives no longer than it does.
const PsxButtonMap& row(const PsxButtonMapTable& m, const char* name) {
    for (const auto& r : m)
        if (std::string(r.name) == name) return r;
    throw std::runtime_error(name);
}

class InputConfig : public ::testing::Test {
protected:
    void SetUp() override {
        input_config_reset_defaults();
        saved_dz = controller_deadzone;
    }
    // The deadzone is written back after the reset, so a value left by a test, such as 1234 in
    // reader_rules, cannot reach the next one whether or not the reset covers it.
    void TearDown() override {
        input_config_reset_defaults();
        controller_deadzone = saved_dz;
    }
    int32_t saved_dz = 0;
};

// The indexes are SDL's own button and axis numbers. SDL's y axes grow downwards, which is why
// lsup is the negative half {3, 1} and lsdown the positive half {2, 1}. A trigger without a sign
// means its positive half, while a stick axis without one gives nothing. A name that is not known
// drops out alone: "nosuchthing, b" still yields b.
TEST_F(InputConfig, source_list_table) {
    struct Case {
        const char* text;
        std::vector<S> want;
    } cases[] = {
        {"a", {{1, 0}}},
        {"A, b", {{1, 0}, {1, 1}}},
        {"view,select,back", {{1, 4}, {1, 4}, {1, 4}}},
        {"menu", {{1, 6}}},
        {"guide", {{1, 5}}},
        {"lb,rb,l1,r1", {{1, 9}, {1, 10}, {1, 9}, {1, 10}}},
        {"dpadup,dpaddown,dpadleft,dpadright", {{1, 11}, {1, 12}, {1, 13}, {1, 14}}},
        {"lefttrigger", {{2, 4}}},
        {"lt+", {{2, 4}}},
        {"lefttrigger-", {{3, 4}}},
        {"rt", {{2, 5}}},
        {"leftx-", {{3, 0}}},
        {"righty+", {{2, 3}}},
        {"lefty", {}},  // stick axes need a direction
        {"lsup,lsdown,lsleft,lsright", {{3, 1}, {2, 1}, {3, 0}, {2, 0}}},
        {"rsup,rsdown,rsleft,rsright", {{3, 3}, {2, 3}, {3, 2}, {2, 2}}},
        {"none", {}},
        {"disabled, ,", {}},
        {"", {}},
        {"a,a", {{1, 0}, {1, 0}}},            // duplicates stay
        {"misc1", {{1, 15}}},                 // SDL's own button names
        {"paddle1", {{1, 16}}},
        {"nosuchthing, b", {{1, 1}}},
        {"+", {}},                            // a bare sign is no direction
        {"leftx--", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_source_list(c.text), c.want) << c.text;
}

// Later tests lean on these defaults: a row that falls back to {1, 0} for cross shows that nothing
// overrode it.
TEST_F(InputConfig, defaults_fill_every_row) {
    EXPECT_EQ(row(controller_map, "cross").sources, (std::vector<S>{{1, 0}}));
    EXPECT_EQ(row(controller_map, "l2").sources, (std::vector<S>{{2, 4}}));
    EXPECT_EQ(row(controller_map, "ls_up").sources, (std::vector<S>{{3, 1}}));
    EXPECT_EQ(row(controller_map, "ls_up").dpad_fallback, 0x0010);
    EXPECT_EQ(row(controller_map, "select").button, 0x0001);
    EXPECT_TRUE(controller_maps_by_guid.empty());
}

TEST_F(InputConfig, reader_rules) {
    // Section and row names match in any case, and a semicolon ends the value. A row that is
    // present but yields no source becomes empty instead of keeping its default: "lefty" has no
    // direction, so ls_up loses {3, 1}. The unknown row and the line without an equals sign are
    // skipped, and the [controller] section after them is still read.
    input_config_apply_text(
        "[Mapping]\n"
        "Cross = A, b ; comment\n"
        "l2 = lefttrigger-\n"
        "ls_up = lefty\n"
        "select =\n"
        "nosuchrow = a\n"
        "this line is malformed\n"
        "[controller]\n"
        "deadzone = 40000\n",
        "test");
    EXPECT_EQ(row(controller_map, "cross").sources, (std::vector<S>{{1, 0}, {1, 1}}));
    EXPECT_EQ(row(controller_map, "l2").sources, (std::vector<S>{{3, 4}}));
    EXPECT_TRUE(row(controller_map, "ls_up").sources.empty());
    EXPECT_TRUE(row(controller_map, "select").sources.empty());
    // Out-of-range numbers are clamped, not rejected: 40000 becomes 32767, the top of SDL's axis
    // range, and -5 becomes 0.
    EXPECT_EQ(controller_deadzone, 32767);
    input_config_apply_text("[controller]\ndeadzone = -5\n", "test");
    EXPECT_EQ(controller_deadzone, 0);
    input_config_apply_text("[controller]\ndeadzone = abc\n", "test");
    EXPECT_EQ(controller_deadzone, 0);
    // Leading digits are enough; the trailing letters are ignored and 1234 is stored.
    input_config_apply_text("[controller]\ndeadzone = 1234xyz\n", "test");
    EXPECT_EQ(controller_deadzone, 1234);
}

// A device map starts as a copy of controller_map at the point where its section is met, so
// section order matters. The first device comes before "cross = y" and keeps the default {1, 0};
// the second comes after it and inherits {1, 3}.
TEST_F(InputConfig, device_sections_copy_the_map_as_it_stands) {
    input_config_apply_text(
        "[mapping.0300aaaa]\n"
        "circle = x\n"
        "[mapping]\n"
        "cross = y\n"
        "[MAPPING.0300BBBB]\n"
        "triangle = a\n"
        "deadzone = 100\n"
        "name_custom = My Pad\n"
        "[mapping.]\n"
        "square = b\n"
        "[gamepads]\n"
        "0300aaaa = Pad\n",
        "test");
    // Two maps, not three: "[mapping.]" has no GUID and creates none. The keys are looked up in
    // lower case although the second header is written in capitals.
    ASSERT_EQ(controller_maps_by_guid.size(), 2u);
    const auto& before = controller_maps_by_guid.at("0300aaaa");
    const auto& after = controller_maps_by_guid.at("0300bbbb");
    EXPECT_EQ(row(before, "cross").sources, (std::vector<S>{{1, 0}}));  // built-in default
    EXPECT_EQ(row(before, "circle").sources, (std::vector<S>{{1, 2}}));
    EXPECT_EQ(row(after, "cross").sources, (std::vector<S>{{1, 3}}));   // overridden default
    EXPECT_EQ(row(after, "triangle").sources, (std::vector<S>{{1, 0}}));
    // The line under the header without a GUID must not spill into the base map, so square stays
    // on x and not on b.
    EXPECT_EQ(row(controller_map, "square").sources, (std::vector<S>{{1, 2}}));  // empty GUID ignored
    // An edit in a device section stays in that device's copy; the base triangle is still y.
    EXPECT_EQ(row(controller_map, "triangle").sources, (std::vector<S>{{1, 3}}));
}

// Only a recognised value switches the pads off: "maybe" leaves the sources in place, while "OFF"
// in capitals counts.
TEST_F(InputConfig, enabled_values) {
    input_config_apply_text("[mapping.abc]\n[controller]\nenabled = maybe\n", "test");
    EXPECT_FALSE(row(controller_map, "cross").sources.empty());
    input_config_apply_text("[mapping.abc]\ncross = b\n[controller]\nenabled = OFF\n", "test");
    // Switching off empties the base map and the device maps alike, including the cross = b that
    // was set explicitly just before.
    for (const auto& r : controller_map) EXPECT_TRUE(r.sources.empty()) << r.name;
    for (const auto& r : controller_maps_by_guid.at("abc")) EXPECT_TRUE(r.sources.empty()) << r.name;
}

// Covers unclosed headers, empty keys, bytes outside ASCII, a 5000-character key with a list of
// 5000 commas, and a zero byte in mid-text. What ends up mapped is not checked; TearDown clears
// it.
TEST_F(InputConfig, garbage_never_crashes_the_reader) {
    std::string junk = "[[[\n]]]\n=\n==\n[mapping\n[mapping.x\ncross\n\xff\xfe=\x01\n";
    junk += std::string(5000, 'x') + "=" + std::string(5000, ',') + "\n";
    // Added with push_back because a "\0" in a literal would end the C string and append nothing.
    junk.push_back('\0');
    junk += "cross = b";
    input_config_apply_text(junk, "test");
    SUCCEED();
}

// Blanks around the text and letter case do not matter. The results are the numbers
// PlayerInput::source takes in the gamepad tests: 0 for none, 1 for keyboard, 2 for gamepad. A
// GUID or "auto" also counts as a gamepad.
TEST_F(InputConfig, launcher_source_table) {
    struct Case {
        const char* text;
        uint32_t want;
    } cases[] = {{"", 0}, {"  none ", 0}, {"NONE", 0}, {"Keyboard", 1}, {" keyboard\t", 1},
                 {"gamepad", 2}, {"030000005e0400008e02000010010000", 2}, {"auto", 2}};
    for (const auto& c : cases) EXPECT_EQ(KarvoV4::launcher_source_from_device(c.text), c.want) << c.text;
}

TEST_F(InputConfig, default_file_is_created_byte_for_byte) {
    karvo_test::TempDir dir;
    host_set_exe_dir_for_tests(dir.path());
    load_input_config("karvo");
    // The folder override is dropped right after the load, since the temporary folder does not
    // outlive the test.
    host_set_exe_dir_for_tests({});
    const std::string golden = slurp(karvo_test::source_dir() / "tests/host/golden/input_default.ini");
    // Two empty strings would compare equal, so an empty golden text must fail here first.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(slurp(dir / "input.ini"), golden);
    EXPECT_EQ(input_ini_default_text(), golden);
    // Reading the default text gives the built-in map again.
    const PsxButtonMapTable built_in = controller_map;
    // This call edits controller_map in place, so the comparison needs the copy taken just before.
    input_config_apply_text(golden, "golden");
    for (size_t i = 0; i < 24; ++i) EXPECT_EQ(controller_map[i].sources, built_in[i].sources) << i;
    // The same load also puts the key bindings file beside input.ini.
    EXPECT_TRUE(std::filesystem::exists(dir / "keybinds.ini"));
}

TEST_F(InputConfig, existing_file_is_read_and_kept) {
    karvo_test::TempDir dir;
    {
        // The unnamed stream is destroyed at the end of the statement, so the text is flushed and
        // closed before the load opens the file.
        std::ofstream(dir / "input.ini") << "[mapping]\ncross = b\n";
    }
    host_set_exe_dir_for_tests(dir.path());
    load_input_config("karvo");
    host_set_exe_dir_for_tests({});
    EXPECT_EQ(row(controller_map, "cross").sources, (std::vector<S>{{1, 1}}));
    EXPECT_EQ(slurp(dir / "input.ini"), "[mapping]\ncross = b\n");
    // A second load starts from the defaults again.
    {
        std::ofstream(dir / "input.ini") << "[mapping]\n";
    }
    host_set_exe_dir_for_tests(dir.path());
    load_input_config("karvo");
    host_set_exe_dir_for_tests({});
    // The second file sets no rows, so the b from the first load must be gone and cross is back on
    // {1, 0}.
    EXPECT_EQ(row(controller_map, "cross").sources, (std::vector<S>{{1, 0}}));
}

TEST_F(InputConfig, device_writer_strips_line_breaks_and_round_trips) {
    karvo_test::TempDir dir;
    const auto path = dir / "input.ini";
    PsxButtonMapTable m = controller_map;
    m[4].sources = {{1, 1}, {3, 4}};  // cross = b, lefttrigger-
    std::string err;
    // Both texts carry line breaks. Written as given, the name would start a new [mapping] section
    // and rebind cross for the base map.
    ASSERT_TRUE(input_ini_write_device_map(path, "0300ABCD\r\n", "Evil\n[mapping]\ncross = y", m, &err)) << err;
    const std::string text = slurp(path);
    EXPECT_EQ(text.find("\r"), std::string::npos);
    EXPECT_NE(text.find("[mapping.0300abcd]\nname_custom = Evil[mapping]cross = y\n"), std::string::npos);
    // First and last match coincide, so the header occurs at most once as a line of its own. The
    // one inside the name does not match, because "cross" follows it directly.
    EXPECT_EQ(text.rfind("[mapping]\n"), text.find("[mapping]\n"));  // no injected section
    input_config_apply_text(text, "written");
    // Both sources survive the trip through text, including the sign of the negative trigger half,
    // and the base map keeps its default.
    EXPECT_EQ(row(controller_maps_by_guid.at("0300abcd"), "cross").sources, (std::vector<S>{{1, 1}, {3, 4}}));
    EXPECT_EQ(row(controller_map, "cross").sources, (std::vector<S>{{1, 0}}));
    // Writing again replaces the section instead of adding a second one.
    ASSERT_TRUE(input_ini_write_device_map(path, "0300abcd", "Pad", controller_map, &err)) << err;
    const std::string again = slurp(path);
    // The first write passed the GUID in capitals with line breaks, the second in plain lower
    // case; both must address the same section.
    EXPECT_EQ(again.find("[mapping.0300abcd]"), again.rfind("[mapping.0300abcd]"));
    EXPECT_NE(again.find("name_custom = Pad\n"), std::string::npos);
    // A GUID with nothing left after the line breaks are removed is refused.
    EXPECT_FALSE(input_ini_write_device_map(path, "\n", "x", m, &err));
    EXPECT_EQ(input_ini_clean_name("  a\rb\nc  "), "abc");
}

// What stands under the name input.ini and cannot be read (a FIFO, a link
// to /dev/zero, a folder, a file over 1 MiB) is the player's: it is named in
// one line, kept as it is, and the default map plays. Only a missing file
// gets the default text.
TEST_F(InputConfig, input_ini_that_cannot_be_read_is_named_kept_and_the_defaults_play) {
    for (const karvo_test::UnreadableFile& c : karvo_test::unreadable_settings_files()) {
        SCOPED_TRACE(c.label);
        karvo_test::TempDir dir;
        c.make(dir / "input.ini");
        host_set_exe_dir_for_tests(dir.path());
        // Opening a FIFO can block and /dev/zero never ends, so the load runs under a time limit
        // instead of hanging the test run.
        EXPECT_TRUE(karvo_test::returns_within(5000, [] { load_input_config("karvo"); }));
        // With cross emptied by hand, the later check on {1, 0} passes only if the failed load
        // still restored the defaults.
        controller_map[4].sources.clear();  // a load starts from the defaults again
        testing::internal::CaptureStderr();
        load_input_config("karvo");
        const std::string err = testing::internal::GetCapturedStderr();
        host_set_exe_dir_for_tests({});
        EXPECT_NE(err.find("karvo: input.ini ignored, the default gamepad map applies: cannot read " +
                           (dir / "input.ini").string() + ": " + c.reason + "\n"),
                  std::string::npos)
            << err;
        EXPECT_EQ(row(controller_map, "cross").sources, (std::vector<S>{{1, 0}}));
        EXPECT_TRUE(c.kept(dir / "input.ini"));
        // The device writer refuses to replace what it could not read.
        std::string werr;
        EXPECT_FALSE(input_ini_write_device_map(dir / "input.ini", "0300abcd", "Pad", controller_map, &werr));
        // The writer reports the same path and reason as the loader, without the loader's prefix.
        EXPECT_EQ(werr, "cannot read " + (dir / "input.ini").string() + ": " + c.reason);
        EXPECT_TRUE(c.kept(dir / "input.ini"));
    }
}

}  // namespace
