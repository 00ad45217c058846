// The in-game menu model driven through its input actions with a recording
// host: sections and folder entries from item paths, wrap-around, folder
// levels and their limits, second-press confirmation, value stepping,
// repeats, status and toast texts, and null-safe calls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "vanto_runtime_ui.h"

namespace {

// Values keyed by item id; every call is recorded.
struct Host {
    // Reads go through operator[], so an id that was not set before reads as 0 and gets an entry.
    // A toggle with no prepared value therefore starts at 0.
    std::map<std::string, int> values;
    std::map<std::string, std::string> texts;
    std::vector<int> visibility;
    std::vector<std::string> activated;
    // Writes in call order, repeated ones included. Tests compare its size to prove that a press
    // did not write, which values alone could not show when the same number is written again.
    std::vector<std::pair<std::string, int>> sets;
    int saved = 0;
    bool fail_get = false;

    // Items with a null id share the empty key, because building a std::string from a null pointer
    // is undefined.
    static std::string key(const VantoRuntimeUiItem* it) { return it->id ? it->id : ""; }
    // Returning 0 reports a failed read and leaves *out untouched. fail_get switches this on in
    // the middle of a test, after some reads have already succeeded.
    static int get(void* u, const VantoRuntimeUiItem* it, int* out) {
        auto* h = static_cast<Host*>(u);
        if (h->fail_get) return 0;
        *out = h->values[key(it)];
        return 1;
    }
    static int set(void* u, const VantoRuntimeUiItem* it, int v) {
        auto* h = static_cast<Host*>(u);
        h->values[key(it)] = v;
        h->sets.push_back({key(it), v});
        return 1;
    }
    static int act(void* u, const VantoRuntimeUiItem* it) {
        static_cast<Host*>(u)->activated.push_back(key(it));
        return 1;
    }
    static void on_saved(void* u) { static_cast<Host*>(u)->saved++; }
    static void on_vis(void* u, int open) { static_cast<Host*>(u)->visibility.push_back(open); }
    // snprintf cuts the text to cap - 1 characters and terminates it, so a long stored text cannot
    // run past the menu's buffer.
    static int get_text(void* u, const VantoRuntimeUiItem* it, char* buf, uint64_t cap) {
        const std::string& t = static_cast<Host*>(u)->texts[key(it)];
        std::snprintf(buf, size_t(cap), "%s", t.c_str());
        return 1;
    }
    static int set_text(void* u, const VantoRuntimeUiItem* it, const char* text) {
        static_cast<Host*>(u)->texts[key(it)] = text;
        return 1;
    }

    // The descriptor borrows the vector's storage and the address of this Host, and the callbacks
    // cast that address back. Tests declare the Host and the items before the Menu, so the menu is
    // destroyed first, while both still exist. is_enabled stays null here; a test that needs it
    // sets it on the returned copy.
    VantoRuntimeUiDesc desc(const std::vector<VantoRuntimeUiItem>& items) {
        VantoRuntimeUiDesc d{};
        d.items = items.data();
        d.item_count = items.size();
        d.user = this;
        d.get_value = get;
        d.set_value = set;
        d.activate = act;
        d.on_saved = on_saved;
        d.on_visibility = on_vis;
        d.get_text = get_text;
        d.set_text = set_text;
        return d;
    }
};

// Stores the id and section pointers without copying the text, so the strings must outlive the
// item. Literals do; a path built at run time needs a named string in the test. The defaults
// describe a toggle running from 0 to 1.
VantoRuntimeUiItem item(const char* id, const char* section, int kind = VANTO_RUNTIME_UI_TOGGLE, int min = 0,
                        int max = 1, int step = 1) {
    VantoRuntimeUiItem it{};
    it.id = id;
    it.section = section;
    it.label = id;
    it.kind = kind;
    it.min = min;
    it.max = max;
    it.step = step;
    return it;
}

// Ties the menu's lifetime to the test scope. The destructor destroys whatever ui holds, so a test
// that destroys the menu itself must set ui to null afterwards.
struct Menu {
    VantoRuntimeUi* ui;
    explicit Menu(const VantoRuntimeUiDesc& d) : ui(vanto_runtime_ui_create(&d)) {}
    ~Menu() { vanto_runtime_ui_destroy(ui); }
    // Sends the down state, 1, and drops the result. Tests that check the return value or send the
    // up state, 0, call vanto_runtime_ui_handle_input directly.
    void press(int action, int repeat = 0) { vanto_runtime_ui_handle_input(ui, action, 1, repeat); }
};

std::vector<std::string> section_names(const VantoRuntimeUi* ui) {
    std::vector<std::string> out;
    for (uint64_t i = 0; i < ui->section_count; ++i) out.push_back(ui->sections[i]);
    return out;
}

// "item:id" or "folder:name" for each entry of the current page.
std::vector<std::string> page(const VantoRuntimeUi* ui) {
    std::vector<std::string> out;
    // The bound matters: vanto_runtime_ui_page_entry also returns null past the last entry, and
    // such an index would be listed here as a folder with an empty name.
    for (uint64_t i = 0; i < vanto_runtime_ui_page_entry_count(ui); ++i) {
        char name[64];
        const VantoRuntimeUiItem* it = vanto_runtime_ui_page_entry(ui, i, name, sizeof name);
        out.push_back(it ? std::string("item:") + it->id : std::string("folder:") + name);
    }
    return out;
}

// "Display/Advanced" adds no section of its own because only the part before the first slash names
// one. "/bad" adds none at all. The empty and the null section both fall under "Settings", which
// stands third because "d" is the first item to need it.
TEST(RuntimeUiModel, sections_come_from_valid_paths_in_order_of_first_appearance) {
    Host h;
    std::vector<VantoRuntimeUiItem> items = {item("a", "Display"), item("b", "Display/Advanced"),
                                             item("c", "Audio"),   item("d", ""),
                                             item("e", "/bad"),    item("f", nullptr)};
    Menu m(h.desc(items));
    ASSERT_NE(m.ui, nullptr);
    EXPECT_EQ(section_names(m.ui), (std::vector<std::string>{"Display", "Audio", "Settings"}));
    vanto_runtime_ui_enter_section(m.ui, 2);
    EXPECT_EQ(page(m.ui), (std::vector<std::string>{"item:d", "item:f"}));
    // Items without section text are not counted as the section "Settings".
    EXPECT_EQ(vanto_runtime_ui_section_item_count(m.ui, 2), 0u);
    // Counts only items whose section text is exactly "Display". Item "b" at "Display/Advanced"
    // belongs to the same section but lies in a folder, so the count is 1 and index 1 below gives
    // null.
    EXPECT_EQ(vanto_runtime_ui_section_item_count(m.ui, 0), 1u);
    EXPECT_STREQ(vanto_runtime_ui_section_item(m.ui, 0, 0)->id, "a");
    EXPECT_EQ(vanto_runtime_ui_section_item(m.ui, 0, 1), nullptr);
    // Only indexes 0 to 2 exist; an index past the last section counts as empty.
    EXPECT_EQ(vanto_runtime_ui_section_item_count(m.ui, 3), 0u);
}

// The three refused forms are a leading, a doubled and a trailing slash. "a//b" and "a/" both
// begin with the valid name "a", yet they neither show on its page nor create a folder there.
TEST(RuntimeUiModel, invalid_paths_appear_on_no_page) {
    Host h;
    std::vector<VantoRuntimeUiItem> items = {item("x", "/bad"), item("y", "a//b"), item("z", "a/"),
                                             item("w", "a")};
    Menu m(h.desc(items));
    EXPECT_EQ(section_names(m.ui), (std::vector<std::string>{"a"}));
    vanto_runtime_ui_enter_section(m.ui, 0);
    EXPECT_EQ(page(m.ui), (std::vector<std::string>{"item:w"}));
}

// "x" lies two levels below "Display" and comes before "adv", so it is "x" that places the folder
// "Advanced" at index 1. "adv" later finds the folder already listed and adds nothing.
TEST(RuntimeUiModel, a_folder_is_one_entry_at_its_first_item) {
    Host h;
    std::vector<VantoRuntimeUiItem> items = {item("a", "Display"), item("x", "Display/Advanced/X"),
                                             item("b", "Display"), item("adv", "Display/Advanced"),
                                             item("o", "Display/Other")};
    Menu m(h.desc(items));
    vanto_runtime_ui_enter_section(m.ui, 0);
    EXPECT_EQ(page(m.ui),
              (std::vector<std::string>{"item:a", "folder:Advanced", "item:b", "folder:Other"}));
    ASSERT_EQ(vanto_runtime_ui_enter_folder(m.ui, 1), 1);
    // One level down, "x" still has "X" left in its path and shows as a folder, while the path of
    // "adv" ends here and shows as an item.
    EXPECT_EQ(page(m.ui), (std::vector<std::string>{"folder:X", "item:adv"}));
    char title[64];
    vanto_runtime_ui_page_title(m.ui, title, sizeof title);
    EXPECT_STREQ(title, "Display > Advanced");
    // Room runs out five bytes before the end.
    vanto_runtime_ui_page_title(m.ui, title, 12);
    // "Display > " takes 10 characters and its terminator an eleventh byte, so one of the 12 bytes
    // stays unused and no letter of "Advanced" is written.
    EXPECT_STREQ(title, "Display > ");
    EXPECT_EQ(vanto_runtime_ui_enter_folder(m.ui, 1), 0);  // an item, not a folder
    char name[4];
    // Null is the answer both for a folder and for an index out of range. The name tells them
    // apart: filled for a folder, empty for index 9 further down.
    EXPECT_EQ(vanto_runtime_ui_page_entry(m.ui, 0, name, sizeof name), nullptr);
    EXPECT_STREQ(name, "X");
    vanto_runtime_ui_leave_folder(m.ui);
    vanto_runtime_ui_page_entry(m.ui, 1, name, sizeof name);
    EXPECT_STREQ(name, "Adv");  // cut to the buffer
    EXPECT_EQ(vanto_runtime_ui_page_entry(m.ui, 9, name, sizeof name), nullptr);
    EXPECT_STREQ(name, "");
}

// Section "A" has one item and "B" three, so the two lists have different lengths: UP from 0 must
// land on 1 in the section list and on 2 inside "B".
TEST(RuntimeUiModel, up_and_down_wrap_on_both_lists) {
    Host h;
    std::vector<VantoRuntimeUiItem> items = {item("a", "A"), item("b", "B"), item("c", "B"), item("d", "B")};
    Menu m(h.desc(items));
    m.press(VANTO_RUNTIME_UI_INPUT_MENU);
    m.press(VANTO_RUNTIME_UI_INPUT_UP);
    EXPECT_EQ(m.ui->section, 1u);
    m.press(VANTO_RUNTIME_UI_INPUT_DOWN);
    EXPECT_EQ(m.ui->section, 0u);
    // Moves from "A" to "B" again, so that ACCEPT enters the section with three items.
    m.press(VANTO_RUNTIME_UI_INPUT_UP);
    m.press(VANTO_RUNTIME_UI_INPUT_ACCEPT);
    ASSERT_EQ(m.ui->in_section, 1);
    m.press(VANTO_RUNTIME_UI_INPUT_UP, 1);  // repeats move too
    EXPECT_EQ(m.ui->cursor, 2u);
    m.press(VANTO_RUNTIME_UI_INPUT_DOWN);
    EXPECT_EQ(m.ui->cursor, 0u);
    // Reopening shows the section list with the last section highlighted.
    m.press(VANTO_RUNTIME_UI_INPUT_MENU);
    m.press(VANTO_RUNTIME_UI_INPUT_MENU);
    EXPECT_EQ(m.ui->in_section, 0);
    EXPECT_EQ(m.ui->section, 1u);
}

// The page of "S" reads a, b, F, and the page of "F" reads x, G. Both folders are entered from a
// cursor other than 0, so a cursor merely reset on leaving would fail the checks for 1 and 2.
TEST(RuntimeUiModel, leaving_a_folder_restores_the_cursor_to_its_entry) {
    Host h;
    std::vector<VantoRuntimeUiItem> items = {item("a", "S"), item("b", "S"), item("x", "S/F"), item("y", "S/F/G")};
    Menu m(h.desc(items));
    m.press(VANTO_RUNTIME_UI_INPUT_MENU);
    m.press(VANTO_RUNTIME_UI_INPUT_ACCEPT);
    m.press(VANTO_RUNTIME_UI_INPUT_UP);  // the folder, last entry
    ASSERT_EQ(m.ui->cursor, 2u);
    m.press(VANTO_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_STREQ(m.ui->folder, "F");
    EXPECT_EQ(m.ui->cursor, 0u);
    m.press(VANTO_RUNTIME_UI_INPUT_DOWN);
    m.press(VANTO_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_STREQ(m.ui->folder, "F/G");
    EXPECT_EQ(m.ui->depth, 2u);
    m.press(VANTO_RUNTIME_UI_INPUT_BACK);
    EXPECT_STREQ(m.ui->folder, "F");
    EXPECT_EQ(m.ui->cursor, 1u);
    m.press(VANTO_RUNTIME_UI_INPUT_BACK);
    EXPECT_STREQ(m.ui->folder, "");
    EXPECT_EQ(m.ui->cursor, 2u);
    m.press(VANTO_RUNTIME_UI_INPUT_BACK);  // top of the section: back to the list
    EXPECT_EQ(m.ui->in_section, 0);
    EXPECT_EQ(m.ui->open, 1);
    m.press(VANTO_RUNTIME_UI_INPUT_BACK);  // the list: closes
    EXPECT_EQ(m.ui->open, 0);
    // No folder is open at this point, so there is nothing to leave and the call returns 0.
    EXPECT_EQ(vanto_runtime_ui_leave_folder(m.ui), 0);
}

TEST(RuntimeUiModel, a_ninth_level_and_a_folder_path_past_191_characters_are_refused) {
    Host h;
    // These strings need names because the items keep only their c_str() pointers; temporaries
    // would be gone before the menu is created.
    const std::string n191(191, 'n'), n192(192, 'm');
    const std::string deep = "S/1/2/3/4/5/6/7/8/9";
    // The limit applies to the folder path without the section, so the leading "S/" does not
    // count: p191 is 193 characters long and still accepted.
    const std::string p191 = "S/" + n191, p192 = "S/" + n192;
    std::vector<VantoRuntimeUiItem> items = {item("d", deep.c_str()), item("p", p191.c_str()),
                                             item("q", p192.c_str())};
    Menu m(h.desc(items));
    vanto_runtime_ui_enter_section(m.ui, 0);
    // The page lists the folders "1", the 191-character name and the 192-character name at indexes
    // 0, 1 and 2. A refused entry returns 0 and leaves the current folder as it was.
    EXPECT_EQ(vanto_runtime_ui_enter_folder(m.ui, 2), 0);
    EXPECT_STREQ(m.ui->folder, "");
    EXPECT_EQ(vanto_runtime_ui_enter_folder(m.ui, 1), 1);
    EXPECT_EQ(std::strlen(m.ui->folder), 191u);
    vanto_runtime_ui_leave_folder(m.ui);
    // Each level holds a single folder at index 0, so the same call goes one step deeper each
    // time. ASSERT stops the test at the first failure and prints the level.
    for (int level = 1; level <= 8; ++level) ASSERT_EQ(vanto_runtime_ui_enter_folder(m.ui, 0), 1) << level;
    EXPECT_STREQ(m.ui->folder, "1/2/3/4/5/6/7/8");
    EXPECT_EQ(vanto_runtime_ui_enter_folder(m.ui, 0), 0);
    vanto_runtime_ui_adjust_current(m.ui, 1, 1, 0);  // accept refuses the ninth level too
    EXPECT_EQ(m.ui->depth, 8u);
}

// The prompt belongs to one item and lasts as long as status_frames is above 0. The test confirms
// once, then loses the prompt in three ways: to another guarded item, by running out, and by
// closing the menu.
TEST(RuntimeUiModel, a_guarded_action_runs_on_the_second_press_within_the_prompt) {
    Host h;
    std::vector<VantoRuntimeUiItem> items = {item("quit", "S", VANTO_RUNTIME_UI_ACTION),
                                             item("reset", "S", VANTO_RUNTIME_UI_ACTION),
                                             item("plain", "S", VANTO_RUNTIME_UI_ACTION)};
    Menu m(h.desc(items));
    // One slot per item, in the order of the item list. calloc leaves the third slot null, which
    // makes "plain" unguarded.
    m.ui->confirm_texts = static_cast<const char**>(std::calloc(3, sizeof(const char*)));
    m.ui->confirm_texts[0] = "Press again to quit";
    m.ui->confirm_texts[1] = "Press again to reset";
    vanto_runtime_ui_open(m.ui);
    vanto_runtime_ui_enter_section(m.ui, 0);

    m.press(VANTO_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_TRUE(h.activated.empty());
    EXPECT_STREQ(m.ui->status, "Press again to quit");
    // No frames pass in this test because nothing draws the menu, so the test writes status_frames
    // itself to stand for elapsed time.
    EXPECT_EQ(m.ui->status_frames, 180);
    m.ui->status_frames = 1;  // still showing
    m.press(VANTO_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_EQ(h.activated, (std::vector<std::string>{"quit"}));
    EXPECT_STREQ(m.ui->status, "Done");
    EXPECT_EQ(m.ui->status_frames, 90);

    // Another guarded item in between re-arms the prompt for that item.
    m.press(VANTO_RUNTIME_UI_INPUT_ACCEPT);
    m.press(VANTO_RUNTIME_UI_INPUT_DOWN);
    m.press(VANTO_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_STREQ(m.ui->status, "Press again to reset");
    m.press(VANTO_RUNTIME_UI_INPUT_UP);
    m.press(VANTO_RUNTIME_UI_INPUT_ACCEPT);
    // Still only the first activation: the prompt for "reset" replaced the one for "quit", so
    // returning to "quit" starts over.
    EXPECT_EQ(h.activated.size(), 1u);
    EXPECT_STREQ(m.ui->status, "Press again to quit");
    // A prompt that ran out asks again.
    m.ui->status_frames = 0;
    m.press(VANTO_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_EQ(h.activated.size(), 1u);
    // An unguarded action runs at once; closing drops a pending prompt.
    m.press(VANTO_RUNTIME_UI_INPUT_DOWN);
    m.press(VANTO_RUNTIME_UI_INPUT_DOWN);
    m.press(VANTO_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_EQ(h.activated.back(), "plain");
    // DOWN from "plain", the last entry, wraps to "quit", which is guarded and so leaves a prompt
    // pending for the close below.
    m.press(VANTO_RUNTIME_UI_INPUT_DOWN);
    m.press(VANTO_RUNTIME_UI_INPUT_ACCEPT);
    ASSERT_NE(m.ui->pending_confirm, nullptr);
    vanto_runtime_ui_close(m.ui);
    EXPECT_EQ(m.ui->pending_confirm, nullptr);
    EXPECT_STREQ(m.ui->status, "");
    EXPECT_EQ(m.ui->status_frames, 0);
}

// A result of 1 tells the caller to go ahead; 0 means the prompt has just been armed or the item
// was null. Items are matched by id, not by address, so items[1] in section "T" answers the prompt
// that items[0] raised.
TEST(RuntimeUiModel, confirm_asks_once_then_accepts_the_same_id) {
    Host h;
    std::vector<VantoRuntimeUiItem> items = {item("a", "S"), item("a", "T"), item("b", "S")};
    Menu m(h.desc(items));
    EXPECT_EQ(vanto_runtime_ui_confirm(m.ui, &items[0], nullptr), 0);
    EXPECT_STREQ(m.ui->status, "Press again to confirm");
    EXPECT_EQ(vanto_runtime_ui_confirm(m.ui, &items[1], "x"), 1);  // same id
    EXPECT_EQ(m.ui->pending_confirm, nullptr);
    // An empty prompt text arms nothing that can be confirmed: the status gets 0 frames, so the
    // next call for the same id counts as a first press and returns 0 again.
    EXPECT_EQ(vanto_runtime_ui_confirm(m.ui, &items[0], ""), 0);
    EXPECT_EQ(m.ui->status_frames, 0);
    EXPECT_EQ(vanto_runtime_ui_confirm(m.ui, &items[0], "y"), 0);  // the prompt had run out
    // Any other status text takes the place of the prompt, so the pending confirmation must go
    // with it; otherwise a press could confirm a question no longer on screen.
    vanto_runtime_ui_set_status(m.ui, "other");
    EXPECT_EQ(m.ui->pending_confirm, nullptr);
    EXPECT_EQ(vanto_runtime_ui_confirm(m.ui, nullptr, "y"), 0);
}

// The value starts one step below the maximum: 95 + 5 gives 100 with one write, one "Saved" and
// one on_saved call. Three more repeats at 100 add none of these.
TEST(RuntimeUiModel, a_held_step_stops_at_max_and_saved_shows_only_on_change) {
    Host h;
    h.values["vol"] = 95;
    std::vector<VantoRuntimeUiItem> items = {item("vol", "Audio", VANTO_RUNTIME_UI_RANGE, 0, 100, 5)};
    Menu m(h.desc(items));
    vanto_runtime_ui_open(m.ui);
    m.press(VANTO_RUNTIME_UI_INPUT_ACCEPT);  // enters the section
    m.press(VANTO_RUNTIME_UI_INPUT_RIGHT, 1);
    EXPECT_EQ(h.values["vol"], 100);
    EXPECT_STREQ(m.ui->status, "Saved");
    EXPECT_EQ(h.saved, 1);
    // Clears the earlier "Saved", so the empty status checked after the loop proves that the
    // repeats set no new one.
    vanto_runtime_ui_set_status(m.ui, nullptr);
    for (int i = 0; i < 3; ++i) m.press(VANTO_RUNTIME_UI_INPUT_RIGHT, 1);
    EXPECT_EQ(h.sets.size(), 1u);
    EXPECT_STREQ(m.ui->status, "");
    EXPECT_EQ(h.saved, 1);
    // Steps down from 100 to 95 and makes the second write. The count therefore stays at 2 when
    // the next press cannot read the value.
    m.press(VANTO_RUNTIME_UI_INPUT_LEFT);
    EXPECT_EQ(h.values["vol"], 95);
    // A failed read stops the change.
    h.fail_get = true;
    m.press(VANTO_RUNTIME_UI_INPUT_LEFT);
    EXPECT_EQ(h.sets.size(), 2u);
}

TEST(RuntimeUiModel, choices_cycle_over_their_labels_or_values) {
    Host h;
    static const char* const kLabels[] = {"A", "B", "C"};
    static const int32_t kValues[] = {3, 7, 9};
    // Without options the choice runs through its range: 12 + 1 wraps to 10, and 10 - 1 wraps back
    // to 12. The second step is sent as a repeat, which choices accept just as ranges do.
    VantoRuntimeUiItem plain = item("plain", "S", VANTO_RUNTIME_UI_CHOICE, 10, 12);
    VantoRuntimeUiItem listed = item("listed", "S", VANTO_RUNTIME_UI_CHOICE, 0, 9);
    listed.options = kLabels;
    listed.option_count = 3;
    // With option_values set, a step moves through the list positions and writes the value found
    // there, so the gaps between 3, 7 and 9 are skipped.
    listed.option_values = kValues;
    std::vector<VantoRuntimeUiItem> items = {plain, listed};
    h.values["plain"] = 12;
    h.values["listed"] = 3;
    Menu m(h.desc(items));
    vanto_runtime_ui_enter_section(m.ui, 0);
    vanto_runtime_ui_adjust_current(m.ui, 1, 0, 0);
    EXPECT_EQ(h.values["plain"], 10);
    vanto_runtime_ui_adjust_current(m.ui, -1, 0, 1);
    EXPECT_EQ(h.values["plain"], 12);
    m.ui->cursor = 1;
    const struct {
        int dir;
        int want;
    } steps[] = {{-1, 9}, {-1, 7}, {1, 9}, {1, 3}};
    for (const auto& s : steps) {
        vanto_runtime_ui_adjust_current(m.ui, s.dir, 0, 0);
        EXPECT_EQ(h.values["listed"], s.want);
    }
    // The first entry is 3 at position 0, so one step forward gives position 1, which holds 7.
    h.values["listed"] = 5;  // not listed: counts as the first entry
    vanto_runtime_ui_adjust_current(m.ui, 1, 0, 0);
    EXPECT_EQ(h.values["listed"], 7);
}

// A held button would otherwise flip a toggle back and forth or run an action many times. The page
// holds one entry of each such kind: toggle, action, text and folder at cursors 0 to 3.
TEST(RuntimeUiModel, repeats_never_flip_run_edit_or_enter) {
    Host h;
    std::vector<VantoRuntimeUiItem> items = {item("t", "S"), item("a", "S", VANTO_RUNTIME_UI_ACTION),
                                             item("x", "S", VANTO_RUNTIME_UI_TEXT), item("f", "S/F")};
    Menu m(h.desc(items));
    vanto_runtime_ui_open(m.ui);
    vanto_runtime_ui_enter_section(m.ui, 0);
    for (int i = 0; i < 4; ++i) {
        // Sets the cursor directly, so the presses under test are the only input the entries
        // receive.
        m.ui->cursor = uint64_t(i);
        m.press(VANTO_RUNTIME_UI_INPUT_ACCEPT, 1);
        m.press(VANTO_RUNTIME_UI_INPUT_RIGHT, 1);
    }
    EXPECT_TRUE(h.sets.empty());
    EXPECT_TRUE(h.activated.empty());
    EXPECT_EQ(m.ui->editing, 0);
    EXPECT_STREQ(m.ui->folder, "");
    // Without repeat: flips, runs, edits and enters.
    m.ui->cursor = 0;
    // A toggle ignores the direction: LEFT also turns the unset value 0 into 1.
    m.press(VANTO_RUNTIME_UI_INPUT_LEFT);
    EXPECT_EQ(h.values["t"], 1);
    m.ui->cursor = 1;
    m.press(VANTO_RUNTIME_UI_INPUT_RIGHT);  // left and right never run an action
    EXPECT_TRUE(h.activated.empty());
    m.press(VANTO_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_EQ(h.activated.size(), 1u);
    m.ui->cursor = 2;
    // Stored before ACCEPT because starting an edit fetches the current text through get_text into
    // edit_buffer.
    h.texts["x"] = "hello";
    m.press(VANTO_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_EQ(m.ui->editing, 1);
    EXPECT_STREQ(m.ui->edit_buffer, "hello");
    EXPECT_EQ(vanto_runtime_ui_wants_text_input(m.ui), 1);
    EXPECT_EQ(vanto_runtime_ui_commit_text(m.ui, &items[2], "world"), 1);
    EXPECT_EQ(h.texts["x"], "world");
    EXPECT_STREQ(m.ui->status, "Saved");
    EXPECT_EQ(m.ui->editing, 1);  // the front end clears it
    m.ui->cursor = 3;
    // RIGHT does not open a folder, just as it does not run an action; only ACCEPT does both.
    m.press(VANTO_RUNTIME_UI_INPUT_RIGHT);
    EXPECT_STREQ(m.ui->folder, "");
    m.press(VANTO_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_STREQ(m.ui->folder, "F");
    // editing has been 1 since the text item was accepted; closing the menu is what resets it
    // here.
    m.press(VANTO_RUNTIME_UI_INPUT_MENU);
    EXPECT_EQ(m.ui->editing, 0);
}

// The call asks for an accept without repeat, which would flip an enabled toggle, so the empty
// list of writes comes from is_enabled alone.
TEST(RuntimeUiModel, a_disabled_item_does_not_change) {
    Host h;
    std::vector<VantoRuntimeUiItem> items = {item("t", "S")};
    VantoRuntimeUiDesc d = h.desc(items);
    d.is_enabled = [](void*, const VantoRuntimeUiItem*) { return 0; };
    Menu m(d);
    vanto_runtime_ui_enter_section(m.ui, 0);
    vanto_runtime_ui_adjust_current(m.ui, 1, 1, 0);
    EXPECT_TRUE(h.sets.empty());
    EXPECT_EQ(vanto_runtime_ui_item_enabled(m.ui, &items[0]), 0);
}

TEST(RuntimeUiModel, visibility_is_told_only_at_transitions) {
    Host h;
    std::vector<VantoRuntimeUiItem> items = {item("t", "S")};
    Menu m(h.desc(items));
    // A closed menu returns 0, leaving the input to the caller. Only a fresh MENU press is taken:
    // its repeat and its release are turned down as well.
    EXPECT_EQ(vanto_runtime_ui_handle_input(m.ui, VANTO_RUNTIME_UI_INPUT_ACCEPT, 1, 0), 0);
    EXPECT_EQ(vanto_runtime_ui_handle_input(m.ui, VANTO_RUNTIME_UI_INPUT_MENU, 1, 1), 0);
    EXPECT_EQ(vanto_runtime_ui_handle_input(m.ui, VANTO_RUNTIME_UI_INPUT_MENU, 0, 0), 0);
    EXPECT_EQ(vanto_runtime_ui_handle_input(m.ui, VANTO_RUNTIME_UI_INPUT_MENU, 1, 0), 1);
    // The menu is already open, so this call must not add a second 1 to the visibility list.
    vanto_runtime_ui_open(m.ui);
    EXPECT_EQ(vanto_runtime_ui_handle_input(m.ui, 7, 1, 0), 1);
    // While the menu is open, a release is reported as handled too, but it does not close the
    // menu.
    EXPECT_EQ(vanto_runtime_ui_handle_input(m.ui, VANTO_RUNTIME_UI_INPUT_MENU, 0, 0), 1);
    EXPECT_EQ(vanto_runtime_ui_is_open(m.ui), 1);
    vanto_runtime_ui_close(m.ui);
    vanto_runtime_ui_close(m.ui);
    vanto_runtime_ui_open(m.ui);
    EXPECT_EQ(h.visibility, (std::vector<int>{1, 0, 1}));
    // Destroying an open menu reports 0 through the host callback, so the host must still be alive
    // here.
    vanto_runtime_ui_destroy(m.ui);
    // Keeps the Menu destructor from destroying the same menu a second time.
    m.ui = nullptr;
    EXPECT_EQ(h.visibility, (std::vector<int>{1, 0, 1, 0}));
}

// The 400-character text exceeds every buffer. The lengths kept are 47 for the status, 95 for the
// toast title and 319 for its body, the terminator not counted.
TEST(RuntimeUiModel, status_toast_and_backdrop_texts_are_cut_and_clamped) {
    Host h;
    std::vector<VantoRuntimeUiItem> items = {item("t", "S")};
    Menu m(h.desc(items));
    EXPECT_EQ(m.ui->backdrop_dim, 150.0f / 255.0f);
    EXPECT_EQ(m.ui->panel_opacity, 1.0f);
    const std::string longer(400, 'x');
    vanto_runtime_ui_set_status(m.ui, longer.c_str());
    EXPECT_EQ(std::strlen(m.ui->status), 47u);
    EXPECT_EQ(m.ui->status_frames, 180);
    // An empty text ends the status at once, with 0 frames instead of 180.
    vanto_runtime_ui_set_status(m.ui, "");
    EXPECT_EQ(m.ui->status_frames, 0);
    EXPECT_EQ(vanto_runtime_ui_toast_visible(m.ui), 0);
    vanto_runtime_ui_set_toast(m.ui, longer.c_str(), longer.c_str());
    EXPECT_EQ(std::strlen(m.ui->toast_title), 95u);
    EXPECT_EQ(std::strlen(m.ui->toast_body), 319u);
    EXPECT_EQ(vanto_runtime_ui_toast_visible(m.ui), 1);
    // Null and empty count alike, so a toast with neither title nor body is hidden.
    vanto_runtime_ui_set_toast(m.ui, nullptr, "");
    EXPECT_EQ(vanto_runtime_ui_toast_visible(m.ui), 0);
    vanto_runtime_ui_set_backdrop(m.ui, 2.0f, -1.0f);
    EXPECT_EQ(m.ui->backdrop_dim, 1.0f);
    EXPECT_EQ(m.ui->panel_opacity, 0.0f);
}

TEST(RuntimeUiModel, creation_refuses_a_missing_or_empty_item_list) {
    Host h;
    std::vector<VantoRuntimeUiItem> items = {item("t", "S")};
    VantoRuntimeUiDesc d = h.desc(items);
    EXPECT_EQ(vanto_runtime_ui_create(nullptr), nullptr);
    d.item_count = 0;
    EXPECT_EQ(vanto_runtime_ui_create(&d), nullptr);
    // Restores a valid count, so the last call is refused for the null list alone.
    d.item_count = 1;
    d.items = nullptr;
    EXPECT_EQ(vanto_runtime_ui_create(&d), nullptr);
}

TEST(RuntimeUiModel, every_call_accepts_a_null_menu) {
    VantoRuntimeUiItem it = item("t", "S");
    // Filled with "zz" so that an empty string afterwards proves the call wrote to the buffer. It
    // is filled again before each later check for the same reason.
    char buf[8] = "zz";
    int v = 5;
    vanto_runtime_ui_destroy(nullptr);
    vanto_runtime_ui_open(nullptr);
    vanto_runtime_ui_close(nullptr);
    EXPECT_EQ(vanto_runtime_ui_is_open(nullptr), 0);
    EXPECT_EQ(vanto_runtime_ui_handle_input(nullptr, 0, 1, 0), 0);
    EXPECT_EQ(vanto_runtime_ui_section_item_count(nullptr, 0), 0u);
    EXPECT_EQ(vanto_runtime_ui_section_item(nullptr, 0, 0), nullptr);
    EXPECT_EQ(vanto_runtime_ui_page_entry_count(nullptr), 0u);
    EXPECT_EQ(vanto_runtime_ui_page_entry(nullptr, 0, buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(vanto_runtime_ui_enter_folder(nullptr, 0), 0);
    EXPECT_EQ(vanto_runtime_ui_leave_folder(nullptr), 0);
    vanto_runtime_ui_enter_section(nullptr, 0);
    vanto_runtime_ui_leave_section(nullptr);
    std::strcpy(buf, "zz");
    vanto_runtime_ui_page_title(nullptr, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(vanto_runtime_ui_item_enabled(nullptr, &it), 0);
    EXPECT_EQ(vanto_runtime_ui_current_value(nullptr, &it, &v), 0);
    std::strcpy(buf, "zz");
    vanto_runtime_ui_current_text(nullptr, &it, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    vanto_runtime_ui_adjust_current(nullptr, 1, 1, 0);
    EXPECT_EQ(vanto_runtime_ui_commit_text(nullptr, &it, "x"), 0);
    EXPECT_EQ(vanto_runtime_ui_wants_text_input(nullptr), 0);
    vanto_runtime_ui_set_backdrop(nullptr, 0, 0);
    vanto_runtime_ui_set_status(nullptr, "x");
    EXPECT_EQ(vanto_runtime_ui_confirm(nullptr, &it, "x"), 0);
    vanto_runtime_ui_set_toast(nullptr, "x", "y");
    EXPECT_EQ(vanto_runtime_ui_toast_visible(nullptr), 0);
    EXPECT_EQ(vanto_runtime_ui_create_standard(nullptr), nullptr);
}

// The descriptor is zeroed, so it has no callbacks and no user pointer. Accepting the toggle must
// neither call through a null pointer nor report "Saved".
TEST(RuntimeUiModel, absent_callbacks_leave_items_inert) {
    std::vector<VantoRuntimeUiItem> items = {item("t", "S"), item("x", "S", VANTO_RUNTIME_UI_TEXT)};
    VantoRuntimeUiDesc d{};
    d.items = items.data();
    d.item_count = items.size();
    Menu m(d);
    vanto_runtime_ui_enter_section(m.ui, 0);
    vanto_runtime_ui_adjust_current(m.ui, 1, 1, 0);
    EXPECT_STREQ(m.ui->status, "");
    int v = 0;
    EXPECT_EQ(vanto_runtime_ui_current_value(m.ui, &items[0], &v), 0);
    // Without is_enabled an item counts as enabled, whereas a null menu gives 0 for the same
    // question.
    EXPECT_EQ(vanto_runtime_ui_item_enabled(m.ui, &items[0]), 1);
    m.ui->cursor = 1;
    // Leaves old text in the buffer to show that starting an edit clears it even when no getter
    // can supply new text.
    std::strcpy(m.ui->edit_buffer, "old");
    vanto_runtime_ui_adjust_current(m.ui, 1, 1, 0);
    EXPECT_EQ(m.ui->editing, 1);  // editing starts without a getter
    EXPECT_STREQ(m.ui->edit_buffer, "");
    // Without set_text there is nowhere to store the text, so the commit returns 0.
    EXPECT_EQ(vanto_runtime_ui_commit_text(m.ui, &items[1], "x"), 0);
}

}  // namespace
