// The controller pak and solar sensor panels: the card and body layout as
// tables (cards per row at 615 and 616 px, sizes, icons, the text lines),
// headless frames over real models of the "n64" profile (four pak ports, a
// host pak answer) and the "gba" profile (solar), with a cartridge inserted
// and removed through a fake zenity on PATH, the light source switched and a
// postal code edited, the committed settings read back; and window goldens
// of both panels.
#include "launcher/screens/pak_panels.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <SDL2/SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <imgui_internal.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_carts.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"
#include "launcher/screens/builtin_picker.h"
#include "launcher/screens/launcher_imgui.h"
#include "launcher/screens/panel_registry.h"
#include "launcher/screens/panels.h"
#include "launcher/screens/picker_requests.h"
#include "launcher/screens/toolkit.h"
#include "platform/env.h"
#include "platform/sdl/psx_sdl.h"
#include "support/e2e_harness.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"

namespace fs = std::filesystem;

namespace {

// ------------------------------------------------------------- models ----

// What the host says about a cartridge: known titles answer, others fail.
int32_t fake_pak_answer(const char* rom, const char* save, VantoLauncherCPakInfo* out) {
    // The path alone decides: "/roms/quest.gb" is known, while "C:\\games\\cart.gb" gets 0 and
    // leaves `out` untouched.
    if (!std::strstr(rom, "quest")) return 0;
    std::snprintf(out->title, sizeof out->title, "POCKET QUEST");
    // Save name and cartridge id are given only when a save path came along. That lets a test see
    // from the card's text whether the cartridge was inspected with or without its battery save.
    std::snprintf(out->save_name, sizeof out->save_name, "%s", save ? "QUEST SAVE" : "");
    std::snprintf(out->cart_id, sizeof out->cart_id, "%s", save ? "PQST" : "");
    // A kind from 1 to 4 selects the cartridge picture of that number, so known titles are drawn
    // with `g_cart[3]`.
    out->color_kind = 3;
    return 1;
}

// Keeps the settings and the game info beside the model initialised from them, so a test can
// change `gi` and run `launcher_model_init` again on the same objects.
struct Models {
    VantoLauncherCSettings shown{};
    VantoLauncherCGameInfo gi{};
    LauncherModel m;
};

// The object is static and reset on every call, so a reference from an earlier call sees its
// changes vanish. Take the model first, then change it. The game info has to be complete before
// `launcher_model_init`, which gets it as input.
Models& n64_model() {
    static Models s;
    s.shown = VantoLauncherCSettings{};
    s.gi = VantoLauncherCGameInfo{};
    s.gi.system_name = "NINTENDO 64";
    s.gi.player_count = 4;
    s.gi.pak_offered = 1;
    s.gi.pak_inspect_fn = fake_pak_answer;
    s.m = LauncherModel{};
    launcher_model_init(&s.m, &s.shown, &s.gi, nullptr);
    s.m.host_persists_sidecars = 1;
    return s;
}

// Resets its own static object as `n64_model` does, but for one player, with the solar sensor
// offered and no paks.
Models& gba_model() {
    static Models s;
    s.shown = VantoLauncherCSettings{};
    s.gi = VantoLauncherCGameInfo{};
    s.gi.system_name = "GAME BOY ADVANCE";
    s.gi.player_count = 1;
    s.gi.solar_offered = 1;
    s.m = LauncherModel{};
    launcher_model_init(&s.m, &s.shown, &s.gi, nullptr);
    s.m.host_persists_sidecars = 1;
    return s;
}

// Commits into a zeroed struct, so a field that the commit leaves out reads as 0 or empty instead
// of repeating an earlier value.
VantoLauncherCSettings committed(LauncherModel& m) {
    VantoLauncherCSettings out{};
    launcher_model_commit(&m, &out);
    return out;
}

VantoLauncherCPakInfo info(const char* title, const char* save, const char* id) {
    VantoLauncherCPakInfo i{};
    std::snprintf(i.title, sizeof i.title, "%s", title);
    std::snprintf(i.save_name, sizeof i.save_name, "%s", save);
    std::snprintf(i.cart_id, sizeof i.cart_id, "%s", id);
    return i;
}

// ---------------------------------------------------------------- tables ----

TEST(LauncherPakLayout, cards_per_row_and_card_width) {
    // As many cards of at least 300 units as fit with their gaps, but at least one column and no
    // more columns than cards. Two cards need 300 + 16 + 300 = 616, so 615 gives one card of full
    // width. At 2000, four cards share what three gaps leave: (2000 - 48) / 4 = 488.
    struct Case {
        float avail, gap;
        int cards, columns;
        float width;
    } cases[] = {
        {616, 16, 4, 2, 300},  {615, 16, 4, 1, 615},  {616, 16, 1, 1, 616},  {932, 16, 4, 3, 300},
        {1248, 16, 4, 4, 300}, {2000, 16, 4, 4, 488}, {2000, 16, 2, 2, 992}, {100, 16, 3, 1, 100},
        {0, 16, 2, 1, 0},      {-20, 16, 2, 1, -20},  {632, 8, 4, 2, 312},   {930, 0, 4, 3, 310},
    };
    for (const Case& c : cases) {
        const int columns = pak_columns(c.avail, c.gap, c.cards);
        EXPECT_EQ(columns, c.columns) << c.avail << " " << c.cards;
        EXPECT_FLOAT_EQ(pak_card_width(c.avail, c.gap, columns), c.width) << c.avail << " " << c.cards;
    }
    // Two columns that leave less than a pixel each fall back to the width.
    EXPECT_FLOAT_EQ(pak_card_width(16.5f, 16, 2), 16.5f);
}

TEST(LauncherPakLayout, body_sizes_icons_and_eyebrow) {
    // `w` is the available width up to 420, `v` is 100 less than `w` but at least 80, and `t` is
    // 32 less than `v`. For 300 this gives 300, 200 and 168; for 150, the 50 is raised to 80 and
    // `t` is 48.
    struct Size {
        float avail, w, v, t;
    } sizes[] = {{600, 420, 320, 288},
                 {420, 420, 320, 288},
                 {300, 300, 200, 168},
                 {150, 150, 80, 48},
                 {40, 40, 80, 48}};
    for (const Size& s : sizes) {
        const PakBodySize got = pak_body_size(s.avail);
        EXPECT_FLOAT_EQ(got.w, s.w) << s.avail;
        EXPECT_FLOAT_EQ(got.v, s.v) << s.avail;
        EXPECT_FLOAT_EQ(got.t, s.t) << s.avail;
    }
    // The kind counts only for a ROM that is set and was inspected, and only from 1 to 4.
    // Everything else, such as 5 or -1, falls back to picture 0.
    struct Icon {
        bool rom, inspected;
        int32_t kind;
        int want;
    } icons[] = {{true, true, 1, 1},  {true, true, 4, 4},  {true, true, 0, 0}, {true, true, 5, 0},
                 {true, false, 2, 0}, {false, true, 2, 0}, {true, true, -1, 0}};
    for (const Icon& i : icons)
        EXPECT_EQ(pak_cart_icon(i.rom, i.inspected, i.kind), i.want) << i.rom << i.inspected << i.kind;

    EXPECT_EQ(pak_eyebrow(0, "Transfer Pak"), "PLAYER 1 - TRANSFER PAK");
    EXPECT_EQ(pak_eyebrow(3, "ni\xC3\xB1o pak"), "PLAYER 4 - NI\xC3\xB1O PAK");  // ASCII letters only
    // The limit of 63 includes the prefix: "PLAYER 2 - " takes 11 characters, which leaves room
    // for 52 of the 100.
    EXPECT_EQ(pak_eyebrow(1, std::string(100, 'x').c_str()).size(), 63u);
    EXPECT_STREQ(kPakKinds[0].label, "None");
    // A kind without a body function has nothing to draw in a card.
    EXPECT_EQ(kPakKinds[0].body, nullptr);
    EXPECT_STREQ(kPakKinds[1].label, "Transfer Pak");
    EXPECT_EQ(kPakKinds[1].body, &pak_body_transfer);
    // The kinds are 0 and 1, and a number past them gives null, so callers have to check the
    // result before they use it.
    EXPECT_EQ(pak_kind_of(2), nullptr);
}

TEST(LauncherPakLayout, text_lines_of_the_transfer_pak) {
    // Before inspection the card shows the file name and "No save data", even when the info is
    // filled. After it, the title is shown, or the file name if the title is empty. The detail
    // line hangs on the save name: without one the id is not shown, and without an id the
    // separator goes too. Both slashes end a folder name, so "mixed/dir\\x.gb" gives "x.gb".
    struct Case {
        const char* rom;
        bool inspected;
        VantoLauncherCPakInfo info;
        const char* title;
        const char* detail;
    } cases[] = {
        {"C:\\games\\cart.gb", false, info("", "", ""), "cart.gb", "No save data"},
        {"/roms/gb/quest.gbc", false, info("POCKET QUEST", "QUEST SAVE", "PQST"), "quest.gbc",
         "No save data"},
        {"/roms/quest.gb", true, info("POCKET QUEST", "QUEST SAVE", "PQST"), "POCKET QUEST",
         "QUEST SAVE  \xC2\xB7  ID PQST"},
        {"/roms/quest.gb", true, info("", "QUEST SAVE", ""), "quest.gb", "QUEST SAVE"},
        {"/roms/quest.gb", true, info("Q", "", "PQST"), "Q", "No save data"},
        {"mixed/dir\\x.gb", false, info("", "", ""), "x.gb", "No save data"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pak_title_line(c.rom, c.inspected, c.info), c.title) << c.rom;
        EXPECT_EQ(pak_detail_line(c.inspected, c.info), c.detail) << c.rom;
    }
    EXPECT_EQ(pak_save_line(""), "Default (runtime chooses)");
    EXPECT_EQ(pak_save_line(nullptr), "Default (runtime chooses)");
    EXPECT_EQ(pak_save_line("/saves/quest.srm"), "quest.srm");
    // Texts from the host that fill their fields have no terminator.
    VantoLauncherCPakInfo full{};
    // Each field gets its own letter, so reading past one field's end would bring foreign
    // characters into the compared text. The expected 96, 32 and 16 characters are the full
    // fields.
    std::memset(full.title, 'T', sizeof full.title);
    std::memset(full.save_name, 'S', sizeof full.save_name);
    std::memset(full.cart_id, 'I', sizeof full.cart_id);
    full.color_kind = 1;
    EXPECT_EQ(pak_title_line("/r.gb", true, full), std::string(96, 'T'));
    EXPECT_EQ(pak_detail_line(true, full), std::string(32, 'S') + "  \xC2\xB7  ID " + std::string(16, 'I'));
}

TEST(LauncherPakLayout, solar_values) {
    // Zero and negative values count as not set and are shown as 900. A positive value is shown as
    // stored.
    struct Sun {
        int32_t stored;
        int shown;
    } suns[] = {{0, 900}, {-5, 900}, {300, 300}, {1200, 1200}, {750, 750}};
    for (const Sun& s : suns) EXPECT_EQ(solar_full_sun_shown(s.stored), s.shown) << s.stored;
    // At a spacing of 8, the field leaves 172 units to the rest of its row: 400 gives 228. From
    // 240 only 68 would be left, so the minimum of 80 applies, and 210 ends at its minimum of 60
    // in the same way.
    struct Edit {
        float avail, spacing, min_w, want;
    } edits[] = {{400, 8, 80, 228}, {240, 8, 80, 80}, {400, 8, 60, 228}, {210, 8, 60, 60}, {0, 8, 60, 60}};
    for (const Edit& e : edits)
        EXPECT_FLOAT_EQ(solar_edit_width(e.avail, e.spacing, e.min_w), e.want) << e.avail;
}

TEST(LauncherPakLayout, ports_with_a_card) {
    Models& s = n64_model();
    LauncherModel& m = s.m;
    ASSERT_EQ(launcher_model_pak_ports(&m), 4);
    EXPECT_TRUE(pak_card_ports(&m).empty());
    EXPECT_EQ(launcher_panel_available(launcher_panel_find("tpak"), &m), 0);
    launcher_model_toggle_tpak(&m, 1);
    // A ROM path alone counts as an inserted pak: port 3 gets its card without ever being toggled.
    launcher_model_set_tpak_rom(&m, 3, "/roms/quest.gb");
    EXPECT_EQ(pak_card_ports(&m), (std::vector<int>{1, 3}));
    EXPECT_EQ(launcher_panel_available(launcher_panel_find("tpak"), &m), 1);
    launcher_model_toggle_tpak(&m, 3);  // removed: state -1 keeps the ROM, no card
    EXPECT_EQ(pak_card_ports(&m), (std::vector<int>{1}));
    // Two players: the ports past the count never get a card.
    s.gi.player_count = 2;
    launcher_model_init(&m, &s.shown, &s.gi, nullptr);
    // All four states are written directly, past the model's functions, so that only the player
    // count can keep ports 2 and 3 out.
    for (int p = 0; p < 4; ++p) m.settings.tpak_state[p] = 1;
    EXPECT_EQ(pak_card_ports(&m), (std::vector<int>{0, 1}));
    EXPECT_TRUE(pak_card_ports(nullptr).empty());
}

// ------------------------------------------------------ headless frames ----

// Presses buttons, opens combos and types into fields as the keyboard
// navigation would: by item id, inside a named window.
class PakHeadless : public ::testing::Test {
protected:
    // Puts a fake `zenity` first on PATH and sets up ImGui without a window or renderer. The
    // script appends its arguments to `log`, one per line, prints the file `answer` and exits with
    // the number in `code`, or 0 without that file. A `--warning` call is logged and succeeds at
    // once.
    void SetUp() override {
        bin_ = dir_ / "bin";
        fs::create_directories(bin_);
        const fs::path script = bin_ / "zenity";
        std::ofstream(script) << "#!/bin/sh\n"
                                 "d='"
                              << dir_.path().string()
                              << "'\n"
                                 "printf '%s\\n' \"$@\" >> \"$d/log\"\n"
                                 "case \"$1\" in --warning) exit 0;; esac\n"
                                 "[ -f \"$d/answer\" ] && cat \"$d/answer\"\n"
                                 "exit \"$(cat \"$d/code\" 2>/dev/null || echo 0)\"\n";
        ::chmod(script.c_str(), 0755);
        const char* p = std::getenv("PATH");
        // Copied at once, because the `setenv` that follows may invalidate the pointer from
        // `getenv`. TearDown puts PATH back from this copy.
        old_path_ = p ? p : "";
        ::setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
        // The picker's state is global. A failed dialog or an open picker from an earlier test
        // would otherwise decide how the next file choice is made.
        g_native_picker_failed = false;
        g_picker = BuiltinPickerState();
        // Environment values are cached, so the changed PATH counts only once the cache is
        // dropped. TearDown does the same after restoring it.
        platform::env_reset_cache_for_tests();

        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Without a file name ImGui neither reads nor writes window settings, so no layout carries
        // over from one run to the next.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1100, 900);
        // No platform backend runs here, so display size and time step have to be set by hand
        // before the first `NewFrame`.
        io.DeltaTime = 1.0f / 60.0f;
        // ImGui finds Enter through this map, and `enter` sets `KeysDown` at the same index. Both
        // have to use `kEnterKey`.
        io.KeyMap[ImGuiKey_Enter] = kEnterKey;
        // Far outside the display, so that no item is hovered and presses come only through item
        // ids.
        io.MousePos = ImVec2(-1000, -1000);
        theme_ = launcher_theme_for_system("n64");
        launcher_ui::g_th = &theme_;
        testing::internal::CaptureStderr();
        launcher_ui::apply_scale(theme_, 1.0f, nullptr, nullptr, nullptr, nullptr);
        testing::internal::GetCapturedStderr();
    }
    void TearDown() override {
        // The pointer refers to a member of this fixture and would dangle once the test object is
        // destroyed.
        launcher_ui::g_th = nullptr;
        ImGui::DestroyContext(ctx_);
        ::setenv("PATH", old_path_.c_str(), 1);
        g_native_picker_failed = false;
        g_picker = BuiltinPickerState();
        platform::env_reset_cache_for_tests();
    }

    // Both files stay until they are written again, so the answer holds for every dialog from here
    // on, not just for the next one.
    void answer(const std::string& text, int code) {
        std::ofstream(dir_ / "answer") << text;
        std::ofstream(dir_ / "code") << code;
    }
    // Reading also deletes the log, so a call returns the arguments of all dialogs since the
    // previous call. If none ran, the text is empty.
    std::string dialog_log() {
        std::ifstream in(dir_ / "log");
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        fs::remove(dir_ / "log");
        return all;
    }

    // Draws `body` in a window at the origin and returns what ImGui's text log caught. In that log
    // a button reads "[ Edit ]", which lets tests compare texts without rendering pixels.
    std::string frame(float w, const std::function<void()>& body) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(w, 900));
        ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::LogToBuffer();
        body();
        // Copied before `LogFinish`, which empties the buffer.
        const std::string log = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        // A push without its pop in the drawn panel would leave an entry on these stacks. One
        // window remains on the window stack because `NewFrame` opens a default window that is
        // closed only by `Render`.
        EXPECT_EQ(GImGui->ColorStack.Size, 0);
        EXPECT_EQ(GImGui->StyleVarStack.Size, 0);
        EXPECT_EQ(GImGui->CurrentWindowStack.Size, 1);
        ImGui::Render();
        return log;
    }

    // The last window whose name contains `part` ("page/solar_..." for a child).
    static ImGuiWindow* window(const char* part) {
        ImGuiWindow* found = nullptr;
        for (ImGuiWindow* w : GImGui->Windows)
            if (std::strstr(w->Name, part)) found = w;
        return found;
    }
    // These two repeat how ImGui hashes a label and a `PushID(int)` number below a parent id, so
    // an item can be addressed by its place. Changing a label in a panel changes its id, and a
    // press on the old one hits nothing.
    static ImGuiID id_in(ImGuiID seed, const char* label) { return ImHashStr(label, 0, seed); }
    static ImGuiID id_in(ImGuiID seed, int n) { return ImHashData(&n, sizeof n, seed); }

    // Activates the item on the next frame; returns that frame's log.
    std::string press(ImGuiID id, float w, const std::function<void()>& body) {
        // Only queued here: ImGui takes it up in the next `NewFrame`, and the item fires while
        // `body` runs. Rows drawn before that item still show the old state, which is why tests
        // draw another frame before they check texts.
        ImGui::ActivateItem(id);
        return frame(w, body);
    }
    // Starts text input in a field on the next frame.
    void press_input(ImGuiID id, float w, const std::function<void()>& body) {
        ImGui::ActivateItem(id);
        // Set after `ActivateItem`, which resets these flags itself.
        GImGui->NavNextActivateFlags = ImGuiActivateFlags_PreferInput;
        frame(w, body);
    }
    void type(const char* text, float w, const std::function<void()>& body) {
        // The characters wait in ImGui's input queue and go to the field that is active during
        // this frame, so `press_input` has to come first.
        ImGui::GetIO().AddInputCharactersUTF8(text);
        frame(w, body);
    }
    void enter(float w, const std::function<void()>& body) {
        // Down for one frame and up for the next. A key left down would count as held, and a later
        // Enter would not be a new press.
        ImGui::GetIO().KeysDown[kEnterKey] = true;
        frame(w, body);
        ImGui::GetIO().KeysDown[kEnterKey] = false;
        frame(w, body);
    }

    static constexpr int kEnterKey = 13;
    karvo_test::TempDir dir_;
    fs::path bin_;
    std::string old_path_;
    ImGuiContext* ctx_ = nullptr;
    LauncherTheme theme_{};
};

// Each text appears, in this order.
void expect_in_order(const std::string& log, const std::vector<std::string>& texts) {
    size_t at = 0;
    for (const std::string& t : texts) {
        const size_t found = log.find(t, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << t << "\n" << log;
        // The search goes on behind the match, so a text listed twice, such as "Edit", has to
        // appear twice. After a missing text it goes on from the last match, so one failure does
        // not hide the others.
        if (found != std::string::npos) at = found + t.size();
    }
}

TEST_F(PakHeadless, a_cartridge_goes_in_and_out_of_a_transfer_pak_and_the_pak_stays) {
    Models& s = n64_model();
    LauncherModel& m = s.m;
    const auto draw = [&] { panel_tpak_draw(&m, &theme_); };
    EXPECT_EQ(frame(700, draw), "");  // no pak inserted: nothing at all

    launcher_model_toggle_tpak(&m, 2);
    std::string log;
    // A window new to ImGui has no measured content yet, so the texts are taken from the second
    // frame.
    for (int i = 0; i < 2; ++i) log = frame(700, draw);
    expect_in_order(log, {"Empty", "No cartridge", "Insert cartridge..."});
    EXPECT_EQ(log.find("Battery save"), std::string::npos);
    ImGuiWindow* card = window("/pak2_");
    ASSERT_NE(card, nullptr);
    // Ids inside the card hang below its port number: the window's id, then 2, then the button's
    // label.
    const ImGuiID scope = id_in(card->ID, 2);

    // A cancelled dialog changes nothing.
    answer("", 1);
    press(id_in(scope, "Insert cartridge..."), 700, draw);
    // Taking the log here also empties it, so the later check of the save dialog cannot match this
    // dialog's title or filter.
    const std::string argv = dialog_log();
    expect_in_order(argv, {"--file-selection", "--title=Select Game Boy cartridge",
                           "--file-filter=Game Boy cartridge (.gb .gbc) | *.gb *.gbc"});
    EXPECT_STREQ(m.settings.tpak_rom_path[2], "");

    // The answer ends with a newline, as zenity prints it. The stored path must come out without
    // it.
    answer("/roms/gb/quest.gbc\n", 0);
    press(id_in(scope, "Insert cartridge..."), 700, draw);
    EXPECT_STREQ(m.settings.tpak_rom_path[2], "/roms/gb/quest.gbc");
    EXPECT_EQ(m.tpak_inspected[2], 1);
    // The title is known but the detail line says "No save data", because the host was asked
    // without a save path and gave no save name.
    log = frame(700, draw);
    expect_in_order(log, {"POCKET QUEST", "No save data", "Change cartridge...", "Remove", "Battery save",
                          "Default (runtime chooses)", "Browse save...", "Use default"});

    // Choosing a save has the cartridge inspected again, now with the save path. The host then
    // adds "QUEST SAVE" and "PQST", and the detail line changes with them.
    answer("/saves/quest.srm\n", 0);
    press(id_in(scope, "Browse save..."), 700, draw);
    expect_in_order(dialog_log(),
                    {"--title=Select battery save", "--file-filter=Game Boy battery save (.srm) | *.srm"});
    log = frame(700, draw);
    expect_in_order(log, {"POCKET QUEST", "QUEST SAVE  \xC2\xB7  ID PQST", "quest.srm"});
    VantoLauncherCSettings out = committed(m);
    EXPECT_STREQ(out.tpak_rom_path[2], "/roms/gb/quest.gbc");
    EXPECT_STREQ(out.tpak_save_path[2], "/saves/quest.srm");

    press(id_in(scope, "Use default"), 700, draw);
    EXPECT_STREQ(m.settings.tpak_save_path[2], "");

    // Removing the cartridge leaves the pak in the port and its card shown.
    m.settings.tpak_state[2] = 0;  // inserted only through its ROM
    // With state 0, only the ROM path keeps the pak in the port. Remove therefore has to set the
    // state to 1 along with clearing the path, or the pak would go out with the cartridge.
    press(id_in(scope, "Remove"), 700, draw);
    EXPECT_STREQ(m.settings.tpak_rom_path[2], "");
    EXPECT_EQ(launcher_model_tpak_enabled(&m, 2), 1);
    // The kind picker is drawn after the cards because "Transfer Pak" in its preview shows that
    // the port still holds the pak.
    log = frame(700, [&] {
        draw();
        pak_kind_picker(&m, 2, 160);
    });
    expect_in_order(log, {"Empty", "No cartridge", "Insert cartridge...", "Transfer Pak"});
    out = committed(m);
    EXPECT_STREQ(out.tpak_rom_path[2], "");
    EXPECT_EQ(out.tpak_state[2], 1);
}

TEST_F(PakHeadless, the_kind_picker_takes_the_pak_out_and_four_cards_wrap_at_615) {
    Models& s = n64_model();
    LauncherModel& m = s.m;
    for (int p = 0; p < 4; ++p) launcher_model_toggle_tpak(&m, p);
    launcher_model_set_tpak_rom(&m, 0, "C:\\games\\cart.gb");  // the host does not know it

    // The page's content is 616 or 615 px wide between its paddings.
    const float pad = 2.0f * ImGui::GetStyle().WindowPadding.x;
    for (const auto& [width, columns] : {std::pair<float, int>{616, 2}, {615, 1}}) {
        const auto draw = [&] { panel_tpak_draw(&m, &theme_); };
        // Sizes and positions are read from the window objects, so the layout gets a second frame
        // to settle at the new width.
        for (int i = 0; i < 2; ++i) frame(width + pad, draw);
        const ImGuiWindow* c0 = window("/pk0_");
        const ImGuiWindow* c1 = window("/pk1_");
        const ImGuiWindow* c2 = window("/pk2_");
        ASSERT_TRUE(c0 && c1 && c2);
        const float card_w = columns == 2 ? 300.0f : 615.0f;
        EXPECT_FLOAT_EQ(c0->Size.x, card_w) << width;
        // Cards of one row share their y. With two columns the third card opens the second row;
        // with one column each card is below the one before it.
        EXPECT_EQ(c1->Pos.y == c0->Pos.y, columns == 2) << width;
        EXPECT_EQ(c2->Pos.y > c1->Pos.y, true) << width;
        if (columns == 2) {
            // Neighbouring cards are one card width and one gap apart.
            EXPECT_FLOAT_EQ(c1->Pos.x - c0->Pos.x, 300.0f + theme_.spacing_m);
        }
    }
    std::string log = frame(700, [&] { panel_tpak_draw(&m, &theme_); });
    expect_in_order(log, {"cart.gb", "No save data", "Change cartridge...", "Empty", "No cartridge"});

    // The picker: "None" pulls the pak out of port 1; its card goes away.
    const auto picker = [&] { pak_kind_picker(&m, 1, 160); };
    log = frame(700, picker);
    EXPECT_NE(log.find("Transfer Pak"), std::string::npos);
    ImGuiWindow* page = ImGui::FindWindowByName("page");
    // The combo's id is built from the page, the scope "pak" and its hidden label. Opening it
    // creates a window of its own, and the entries' ids start from that window instead of the
    // page.
    press(id_in(id_in(page->ID, "pak"), "##pakkind"), 700, picker);
    ImGuiWindow* popup = window("##Combo_");
    ASSERT_NE(popup, nullptr);
    press(id_in(popup->ID, "None"), 700, picker);
    EXPECT_EQ(launcher_model_tpak_enabled(&m, 1), 0);
    log = frame(700, picker);
    EXPECT_NE(log.find("None"), std::string::npos);
    EXPECT_EQ(pak_card_ports(&m), (std::vector<int>{0, 2, 3}));
    // The committed -1 says that the pak was taken out. It differs from 0, with which a ROM path
    // would still bring the pak back.
    EXPECT_EQ(committed(m).tpak_state[1], -1);
}

TEST_F(PakHeadless, solar_switches_live_and_fixed_and_edits_the_postal_code) {
    Models& s = gba_model();
    LauncherModel& m = s.m;
    const auto draw = [&] { panel_solar_draw(&m, &theme_); };
    std::string log;
    for (int i = 0; i < 2; ++i) log = frame(520, draw);
    // "Edit" is listed twice because the postal code and the country have one each. The order ties
    // each button to its row.
    expect_in_order(log, {"Light source", "Live \xE2\x9C\x93", "Fixed", "Postal code",
                          "(not set \xE2\x80\x94 sensor stays dark)", "Edit", "Country", "us", "Edit",
                          "Full sun", "900 W/m\xC2\xB2"});
    ImGuiWindow* panel = window("/solar_");
    ASSERT_NE(panel, nullptr);

    // Fixed shows only the level; Live brings the three rows back.
    press(id_in(panel->ID, "Fixed"), 520, draw);
    // Source 1 is the fixed level and source 0 the live one. The check mark has to move with it,
    // so the log is searched for a leftover mark on "Live" too.
    EXPECT_EQ(m.settings.solar_source, 1);
    log = frame(520, draw);
    expect_in_order(log, {"Live", "Fixed \xE2\x9C\x93", "Level", "0 / 8"});
    EXPECT_EQ(log.find("Postal code"), std::string::npos);
    EXPECT_EQ(log.find("Live \xE2\x9C\x93"), std::string::npos);
    press(id_in(panel->ID, "Live"), 520, draw);
    EXPECT_EQ(m.settings.solar_source, 0);

    // Edit, type, Save.
    press(id_in(panel->ID, "Edit"), 520, draw);
    log = frame(520, draw);
    expect_in_order(log, {"Postal code", "Save", "Cancel", "Country", "Edit"});
    press_input(id_in(panel->ID, "##solarzip"), 520, draw);
    // Save strips the spaces around the typed text: "  10115 " is stored as "10115".
    type("  10115 ", 520, draw);
    press(id_in(panel->ID, "Save"), 520, draw);
    EXPECT_STREQ(m.settings.solar_zip, "10115");
    log = frame(520, draw);
    expect_in_order(log, {"Postal code", "10115", "Edit", "Country"});

    // Edit starts from the stored code; Cancel keeps it.
    press(id_in(panel->ID, "Edit"), 520, draw);
    press_input(id_in(panel->ID, "##solarzip"), 520, draw);
    // Typing changes only the text being edited. The model gets it on Save or Enter, so after
    // Cancel the old code is still there.
    type("99999", 520, draw);
    press(id_in(panel->ID, "Cancel"), 520, draw);
    EXPECT_STREQ(m.settings.solar_zip, "10115");

    // The country, confirmed with Enter.
    press(id_in(panel->ID, "Edit##cc"), 520, draw);
    press_input(id_in(panel->ID, "##solarcc"), 520, draw);
    type("de", 520, draw);
    // Enter stores the country without a Save press. It reaches the field only because
    // `press_input` made it the active item.
    enter(520, draw);
    EXPECT_STREQ(m.settings.solar_country, "de");
    log = frame(520, draw);
    expect_in_order(log, {"10115", "Country", "de", "Edit"});

    const VantoLauncherCSettings out = committed(m);
    EXPECT_EQ(out.solar_source, 0);
    EXPECT_STREQ(out.solar_zip, "10115");
    EXPECT_STREQ(out.solar_country, "de");
    EXPECT_EQ(out.solar_full_sun, 0);  // only shown as 900 until moved
}

TEST_F(PakHeadless, texts_that_fill_their_fields_stop_at_the_field) {
    Models& s = gba_model();
    LauncherModel& m = s.m;
    // Filled to the last byte, with no terminator. The panel has to stop after the field's 16
    // characters instead of running on into the memory behind it.
    std::memset(m.settings.solar_zip, '1', sizeof m.settings.solar_zip);
    std::snprintf(m.settings.solar_country, sizeof m.settings.solar_country, "de");
    std::string log = frame(520, [&] { panel_solar_draw(&m, &theme_); });
    EXPECT_NE(log.find("Postal code 1111111111111111 [ Edit ]"), std::string::npos) << log;

    Models& n = n64_model();
    launcher_model_toggle_tpak(&n.m, 0);
    // The paths are rows of one array, so the byte after port 0's full path is the first of port
    // 1's. Reading on past the field would bring "next.gb" into the log.
    std::memset(n.m.settings.tpak_rom_path[0], 'r', sizeof n.m.settings.tpak_rom_path[0]);
    std::snprintf(n.m.settings.tpak_rom_path[1], sizeof n.m.settings.tpak_rom_path[1], "/next.gb");
    n.m.settings.tpak_state[1] = -1;  // its own pak is out: no card of its own
    log = frame(700, [&] { panel_tpak_draw(&n.m, &theme_); });
    EXPECT_NE(log.find("Change cartridge..."), std::string::npos) << log;
    EXPECT_EQ(log.find("next.gb"), std::string::npos) << log;
}

// ------------------------------------------------------- window goldens ----

// A w x h picture of one colour as an uncompressed 32-bit TGA.
void write_tga(const fs::path& p, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> f(18, 0);
    // Type 2 is uncompressed true colour. The 18 header bytes start as zeros, so no id text and no
    // colour map follow, and the pixels come right behind the header.
    f[2] = 2;
    // Width and height are stored low byte first: 66 becomes 66 and 0.
    f[12] = uint8_t(w);
    f[13] = uint8_t(w >> 8);
    f[14] = uint8_t(h);
    f[15] = uint8_t(h >> 8);
    f[16] = 32;
    f[17] = 0x28;  // top-left origin, 8 alpha bits
    for (int i = 0; i < w * h; ++i) {
        const int x = i % w, y = i / w;
        const bool edge = x < 2 || y < 2 || x >= w - 2 || y >= h - 2;
        // TGA stores the bytes as blue, green, red, alpha. The dark edge, two pixels wide, shows
        // in a golden when a picture is cut off or shifted.
        f.insert(f.end(), {uint8_t(edge ? 40 : b), uint8_t(edge ? 40 : g), uint8_t(edge ? 40 : r), 255});
    }
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
}

// The tests share one X server and one GL window, opened once for the suite, while each test gets
// its own ImGui context and backends. Without Xvfb the suite setup returns quietly and each test
// is skipped. If the server or the window fails to open, `platform_` stays null and SetUp fails
// its assertion.
class PakPanelWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!karvo_test::XvfbDisplay::installed()) return;
        xvfb_ = new karvo_test::XvfbDisplay;
        std::string why;
        if (!xvfb_->start(&why, "1280x1024x24", 300)) {
            ADD_FAILURE() << why;
            return;
        }
        ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        // DISPLAY and the SDL variables have just changed, so cached values must go before the
        // window is opened.
        platform::env_reset_cache_for_tests();
        karvo_test::X11LeakPause pause;
        platform_ = new LauncherPlatform{};
        testing::internal::CaptureStderr();
        const bool opened = launcher_platform_open(platform_, "paks", kW, kH);
        testing::internal::GetCapturedStderr();
        if (!opened) {
            ADD_FAILURE() << "the test window did not open";
            // Deleted and set to null here, so that the suite's teardown does not close a window
            // that never opened.
            delete platform_;
            platform_ = nullptr;
            return;
        }
        // The window may reach its size only after some X events. This waits up to 100 times 5 ms,
        // half a second; SetUp then asserts the exact size, on which the goldens depend.
        for (int i = 0; i < 100 && platform_->pixel_height != kH; ++i) {
            SDL_PumpEvents();
            SDL_Delay(5);
            launcher_platform_refresh_metrics(platform_);
        }
    }
    static void TearDownTestSuite() {
        // The window goes first, while the X server it is connected to is still running.
        if (platform_) launcher_platform_close(platform_);
        delete platform_;
        platform_ = nullptr;
        delete xvfb_;
        xvfb_ = nullptr;
    }
    void SetUp() override {
        if (!karvo_test::XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_NE(platform_, nullptr);
        ASSERT_EQ(platform_->pixel_width, kW);
        ASSERT_EQ(platform_->pixel_height, kH);
        ctx_ = ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        {
            karvo_test::X11LeakPause pause;
            ASSERT_TRUE(ImGui_ImplSDL2_InitForOpenGL(platform_->window, platform_->context));
            ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330 core"));
        }
        // Reached only when both backends started, since a failed assertion above ends SetUp
        // early. TearDown goes by this flag to decide whether to shut them down.
        backends_ = true;
        theme_ = launcher_theme_for_system("n64");
        launcher_ui::g_th = &theme_;
        testing::internal::CaptureStderr();
        launcher_ui::apply_scale(theme_, 1.0f, nullptr, nullptr, nullptr, nullptr);
        testing::internal::GetCapturedStderr();
        // Drops events left over from opening the window or from an earlier test.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void TearDown() override {
        launcher_ui::g_th = nullptr;
        // Textures and backends are released while the ImGui context still exists, because the
        // backends keep their data in it. The context is destroyed last.
        launcher_texture_free(&g_tpak);
        for (LauncherTexture& t : g_cart) launcher_texture_free(&t);
        if (backends_) {
            karvo_test::X11LeakPause pause;
            ImGui_ImplOpenGL3_Shutdown();
            ImGui_ImplSDL2_Shutdown();
        }
        if (ctx_) ImGui::DestroyContext(ctx_);
    }

    template <class T>
    static T gl(const char* name) {
        // Looks the function up by name at run time. The cast is unchecked, so `T` has to match
        // the GL function's signature exactly.
        return reinterpret_cast<T>(psdl::GL_GetProcAddress(name));
    }

    // Draws the same body several times so that the layout settles, and leaves the last frame in
    // the buffer. Nothing swaps buffers here, so `capture` can read that frame right afterwards.
    void frames(int w, int h, const std::function<void()>& body, int n = 3) {
        for (int i = 0; i < n; ++i) {
            SDL_Event e;
            // Events are taken from the queue but not handed to ImGui, so nothing that happens on
            // the display can change the picture.
            while (SDL_PollEvent(&e)) {
            }
            {
                karvo_test::X11LeakPause pause;
                ImGui_ImplOpenGL3_NewFrame();
            }
            ImGui_ImplSDL2_NewFrame();
            ImGuiIO& io = ImGui::GetIO();
            // Set after the SDL backend's `NewFrame`, which fills in its own sizes and mouse
            // position. Earlier values would be overwritten.
            io.DisplaySize = ImVec2(float(kW), float(kH));
            io.DisplayFramebufferScale = ImVec2(1, 1);
            io.MousePos = ImVec2(-1000, -1000);
            ImGui::NewFrame();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(float(w), float(h)));
            ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
            body();
            ImGui::End();
            ImGui::Render();
            karvo_test::X11LeakPause pause;
            gl<void (*)(int, int, int, int)>("glViewport")(0, 0, kW, kH);
            gl<void (*)(float, float, float, float)>("glClearColor")(theme_.window_bg[0], theme_.window_bg[1],
                                                                     theme_.window_bg[2], 1.0f);
            gl<void (*)(unsigned)>("glClear")(0x4000);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        }
    }
    // Reads the top left w x h pixels of the window. GL counts rows from the bottom, so for a
    // height of 300 reading starts at row 680 - 300 = 380. The copy loop then turns the rows
    // round: row 0 of the result comes from row 299 of the read.
    static karvo_e2e::Frame capture(int w, int h) {
        karvo_e2e::Frame f;
        f.width = uint32_t(w);
        f.height = uint32_t(h);
        f.rgb.resize(size_t(w) * size_t(h) * 3);
        std::vector<uint8_t> rows(f.rgb.size());
        // Rows have to be packed tightly for the index arithmetic below. With GL's default
        // alignment of 4, a width whose 3 * w is not a multiple of 4 would get padding after each
        // row.
        gl<void (*)(unsigned, int)>("glPixelStorei")(0x0D05 /* GL_PACK_ALIGNMENT */, 1);
        gl<void (*)(int, int, int, int, unsigned, unsigned, void*)>("glReadPixels")(
            0, kH - h, w, h, 0x1907 /* GL_RGB */, 0x1401 /* GL_UNSIGNED_BYTE */, rows.data());
        for (int y = 0; y < h; ++y)
            std::memcpy(&f.rgb[size_t(y) * w * 3], &rows[size_t(h - 1 - y) * w * 3], size_t(w) * 3);
        return f;
    }
    // Gives an empty text when the picture matches, so tests compare the result with "" and a
    // failure prints the reason.
    static std::string check(const karvo_e2e::Frame& f, const std::string& name) {
        return karvo_e2e::check_golden(f, karvo_test::source_dir() / "tests/launcher/golden", name,
                                       karvo_test::binary_dir() / "golden_failures");
    }

    // The window has to be at least as large as the largest captured picture, 680 x 660 here,
    // because `capture` reads from its top left corner.
    static constexpr int kW = 700, kH = 680;
    static karvo_test::XvfbDisplay* xvfb_;
    static LauncherPlatform* platform_;

    ImGuiContext* ctx_ = nullptr;
    bool backends_ = false;
    LauncherTheme theme_{};
};

karvo_test::XvfbDisplay* PakPanelWindow::xvfb_ = nullptr;
LauncherPlatform* PakPanelWindow::platform_ = nullptr;

TEST_F(PakPanelWindow, transfer_pak_cards_of_the_n64_profile) {
    karvo_test::TempDir img;
    write_tga(img / "tpak.tga", 66, 84, 90, 90, 110);
    const uint8_t colours[5][3] = {{70, 70, 70}, {200, 50, 50}, {50, 90, 210}, {230, 200, 40}, {40, 170, 80}};
    // The panel draws from these global textures, so the test fills them with generated pictures
    // and TearDown frees them again.
    g_tpak = launcher_texture_load((img / "tpak.tga").c_str());
    for (int i = 0; i < 5; ++i) {
        const fs::path p = img / ("cart" + std::to_string(i) + ".tga");
        // One colour per picture number shows which was chosen. The quest cartridge has kind 3 and
        // gets {230, 200, 40}; "cart.gb", which the host does not know, gets the grey of picture
        // 0.
        write_tga(p, 24, 24, colours[i][0], colours[i][1], colours[i][2]);
        g_cart[i] = launcher_texture_load(p.c_str());
    }
    ASSERT_NE(g_tpak.id, 0u);

    Models& s = n64_model();
    LauncherModel& m = s.m;
    // The three ports cover three states of a card: a known cartridge with its save, an unknown
    // one, and a pak left empty.
    for (int p = 0; p < 3; ++p) launcher_model_toggle_tpak(&m, p);
    launcher_model_set_tpak_rom(&m, 0, "/roms/gb/quest.gbc");
    launcher_model_set_tpak_save(&m, 0, "/saves/quest.srm");
    launcher_model_set_tpak_rom(&m, 1, "C:\\games\\cart.gb");
    frames(680, 660, [&] { panel_tpak_draw(&m, &theme_); });
    EXPECT_EQ(check(capture(680, 660), "launcher_tpak_panel_three_ports"), "");
}

TEST_F(PakPanelWindow, solar_panel_of_the_gba_profile_live_and_fixed) {
    Models& s = gba_model();
    LauncherModel& m = s.m;
    launcher_model_set_solar_zip(&m, "10115");
    frames(480, 300, [&] { panel_solar_draw(&m, &theme_); });
    EXPECT_EQ(check(capture(480, 300), "launcher_solar_panel_live"), "");
    // The same model goes on from live to fixed, so the second golden also shows that the postal
    // code's rows are gone.
    launcher_model_set_solar_source(&m, 1);
    launcher_model_set_solar_manual_step(&m, 5);
    frames(480, 200, [&] { panel_solar_draw(&m, &theme_); });
    EXPECT_EQ(check(capture(480, 200), "launcher_solar_panel_fixed"), "");
}

}  // namespace
