// The in-game menu model: sections and folders derived from the items'
// "/"-separated paths, navigation by seven input actions, value editing
// through the host's callbacks, second-press confirmation of chosen actions,
// the status line and the toast box. The model owns no setting; it keeps
// navigation state, texts and its copy of the host's descriptor.
//
// Design notes:
// - Pages are never stored: every query walks the items in array order, so
//   entries keep the order of their first producing item.
// - An item with an invalid path (leading "/", "//", trailing "/") takes no
//   part in sections, pages or counts.
// - `folder` and `depth` move together; `cursor_stack[d]` is the cursor of
//   the parent page at level d, restored when leaving that folder.
#include "launcher/ui/vanto_runtime_ui_internal.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kDefaultSection = "Settings";
constexpr int kSavedFrames = 90;
constexpr int kPromptFrames = 180;
constexpr uint64_t kMaxDepth = 8;
constexpr size_t kFolderMax = sizeof(VantoRuntimeUi::folder) - 1;  // 191 characters

// A missing or empty section falls back to "Settings", so the result is never null or empty.
const char* item_path(const VantoRuntimeUiItem* it) {
    return (it->section && it->section[0]) ? it->section : kDefaultSection;
}

// Refusing empty components means that each "/" in an accepted path has a name on both sides,
// which the page walk relies on.
bool path_valid(const char* p) {
    if (p[0] == '/') return false;
    if (std::strstr(p, "//")) return false;
    const size_t n = std::strlen(p);
    return !(n > 0 && p[n - 1] == '/');
}

// Null counts as empty text. cap must be at least 1, and the cut is by bytes.
void copy_cut(char* dst, size_t cap, const char* src) {
    if (!src) src = "";
    size_t n = std::strlen(src);
    if (n > cap - 1) n = cap - 1;
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

// Empty text gets no frames, so status_frames is nonzero only with something to show. Callers also
// clear or set pending_confirm: a prompt that has been overwritten must not leave its action
// armed.
void show_status(VantoRuntimeUi* ui, const char* text, int frames) {
    copy_cut(ui->status, sizeof ui->status, text);
    ui->status_frames = ui->status[0] ? frames : 0;
}

// Compares ids, not addresses. A null id counts as empty, so items need distinct ids for a
// confirmation to tell them apart.
bool same_item(const VantoRuntimeUiItem* a, const VantoRuntimeUiItem* b) {
    return std::strcmp(a->id ? a->id : "", b->id ? b->id : "") == 0;
}

void notify_visibility(VantoRuntimeUi* ui, int open) {
    if (ui->desc.on_visibility) ui->desc.on_visibility(ui->desc.user, open);
}

// Keeps section, so the section list still highlights the one just left. cursor_stack needs no
// clearing, because entries at or above depth are written before they are read.
void reset_navigation(VantoRuntimeUi* ui) {
    ui->in_section = 0;
    ui->cursor = 0;
    ui->folder[0] = 0;
    ui->depth = 0;
}

// Rest of `p` after the current page path, or null when `p` is not on or
// below the page.
const char* after_page(const VantoRuntimeUi* ui, const char* p) {
    const char* name = ui->sections[ui->section];
    const size_t n = std::strlen(name);
    if (std::strncmp(p, name, n) != 0) return nullptr;
    p += n;
    if (ui->folder[0]) {
        if (*p != '/') return nullptr;
        ++p;
        const size_t f = std::strlen(ui->folder);
        if (std::strncmp(p, ui->folder, f) != 0) return nullptr;
        p += f;
    }
    // The match must end at a component boundary: on page "Audio", the path "Audio2" leaves "2"
    // and is rejected, while "Audio/Mixer" leaves "/Mixer".
    return (*p == 0 || *p == '/') ? p : nullptr;
}

// Folder component that item `it` produces on the current page (length in
// *len), or null when it produces none.
const char* folder_of(const VantoRuntimeUi* ui, const VantoRuntimeUiItem* it, size_t* len) {
    const char* p = item_path(it);
    if (!path_valid(p)) return nullptr;
    const char* rest = after_page(ui, p);
    if (!rest || rest[0] != '/' || rest[1] == 0) return nullptr;
    const char* name = rest + 1;
    const char* end = std::strchr(name, '/');
    *len = end ? size_t(end - name) : std::strlen(name);
    // Points into the item's path and is not terminated at the folder's end; only the length
    // bounds it.
    return name;
}

bool is_item_entry(const VantoRuntimeUi* ui, const VantoRuntimeUiItem* it) {
    const char* p = item_path(it);
    if (!path_valid(p)) return false;
    const char* rest = after_page(ui, p);
    return rest && rest[0] == 0;
}

bool section_valid(const VantoRuntimeUi* ui) { return ui->section < ui->section_count; }

// Also brings a stale position back into range: at 9 of 5 entries, down gives 0 and up gives 4.
uint64_t wrap_move(uint64_t at, uint64_t count, int down) {
    if (count == 0) return 0;
    if (down) return (at + 1 >= count) ? 0 : at + 1;
    return (at == 0 || at > count) ? count - 1 : at - 1;
}

// Copies the folder name into `folder` one level down; false when too long.
bool push_folder(VantoRuntimeUi* ui, const char* name, size_t len, uint64_t entry) {
    // Callers check depth against kMaxDepth first, since cursor_stack is written without a check
    // here. For "Video" and "Advanced" need is 5 + 1 + 8 = 14, terminator not included.
    const size_t have = std::strlen(ui->folder);
    const size_t need = have + (have ? 1 : 0) + len;
    if (need > kFolderMax) return false;
    ui->cursor_stack[ui->depth] = entry;
    ui->depth += 1;
    char* o = ui->folder + have;
    if (have) *o++ = '/';
    std::memcpy(o, name, len);
    o[len] = 0;
    ui->cursor = 0;
    return true;
}

}  // namespace

namespace vanto_ui {

// Serves both as lookup and as count. It returns want + 1 when it fills out, and otherwise the
// number of entries on the page; with a null out it always counts to the end.
uint64_t walk_page(const VantoRuntimeUi* ui, uint64_t want, PageEntry* out) {
    if (!section_valid(ui)) return 0;
    const VantoRuntimeUiItem* items = ui->desc.items;
    uint64_t n = 0;
    for (uint64_t i = 0; i < ui->desc.item_count; ++i) {
        const VantoRuntimeUiItem* it = &items[i];
        size_t len = 0;
        const char* name = nullptr;
        if (!is_item_entry(ui, it)) {
            name = folder_of(ui, it, &len);
            if (!name) continue;
            bool seen = false;
            // A folder belongs to the first item that names it, so earlier items are searched for
            // the same name. With "Video/A", "Video/B" and "Video/A" again, page "Video" has two
            // entries.
            for (uint64_t j = 0; j < i && !seen; ++j) {
                size_t l2 = 0;
                const char* n2 = folder_of(ui, &items[j], &l2);
                seen = n2 && l2 == len && std::memcmp(n2, name, len) == 0;
            }
            if (seen) continue;
        }
        if (n == want && out) {
            out->item = name ? nullptr : it;
            out->folder = name;
            out->folder_len = len;
            return n + 1;
        }
        ++n;
    }
    return n;
}

bool page_entry_at(const VantoRuntimeUi* ui, uint64_t index, PageEntry* out) {
    *out = PageEntry{};
    // An index equal to the entry count fails the comparison, as the walk then returns the count
    // and not one more. The second test covers UINT64_MAX, where index + 1 wraps to 0 and would
    // equal the count of an empty page.
    return walk_page(ui, index, out) == index + 1 && (out->item || out->folder);
}

}  // namespace vanto_ui

extern "C" {

// The descriptor is copied but the item array is not, so the items and their strings must outlive
// the menu. Ownership passes only if the caller sets the owned_ fields afterwards.
VantoRuntimeUi* vanto_runtime_ui_create(const VantoRuntimeUiDesc* desc) {
    if (!desc || !desc->items || desc->item_count == 0) return nullptr;
    auto* ui = static_cast<VantoRuntimeUi*>(std::calloc(1, sizeof(VantoRuntimeUi)));
    if (!ui) return nullptr;
    ui->desc = *desc;
    ui->backdrop_dim = 150.0f / 255.0f;
    ui->panel_opacity = 1.0f;
    // One slot per item is enough, since an item adds at most one section.
    ui->sections = static_cast<char**>(std::calloc(size_t(desc->item_count), sizeof(char*)));
    if (!ui->sections) {
        std::free(ui);
        return nullptr;
    }
    for (uint64_t i = 0; i < desc->item_count; ++i) {
        const char* p = item_path(&desc->items[i]);
        if (!path_valid(p)) continue;
        const char* slash = std::strchr(p, '/');
        // Only the first component names a section: "Video/Advanced" and "Video" both give
        // "Video".
        const size_t len = slash ? size_t(slash - p) : std::strlen(p);
        bool seen = false;
        for (uint64_t s = 0; s < ui->section_count && !seen; ++s)
            seen = std::strlen(ui->sections[s]) == len && std::memcmp(ui->sections[s], p, len) == 0;
        if (seen) continue;
        char* name = static_cast<char*>(std::malloc(len + 1));
        if (!name) continue;
        std::memcpy(name, p, len);
        name[len] = 0;
        ui->sections[ui->section_count++] = name;
    }
    return ui;
}

void vanto_runtime_ui_destroy(VantoRuntimeUi* ui) {
    if (!ui) return;
    // Comes before anything is freed, so the host is told of the closing while the menu is still
    // whole.
    if (ui->open) notify_visibility(ui, 0);
    for (uint64_t s = 0; s < ui->section_count; ++s) std::free(ui->sections[s]);
    std::free(ui->sections);
    std::free(ui->owned_items);
    std::free(ui->owned_labels);
    std::free(ui->owned_values);
    std::free(ui->confirm_texts);
    std::free(ui);
}

int vanto_runtime_ui_is_open(const VantoRuntimeUi* ui) { return ui && ui->open ? 1 : 0; }

// On a menu that is already open this returns to the section list without a second visibility
// call.
void vanto_runtime_ui_open(VantoRuntimeUi* ui) {
    if (!ui) return;
    reset_navigation(ui);
    if (!ui->open) {
        ui->open = 1;
        notify_visibility(ui, 1);
    }
}

void vanto_runtime_ui_close(VantoRuntimeUi* ui) {
    if (!ui) return;
    ui->editing = 0;
    // The prompt goes together with the armed action, so reopening cannot run it on a single
    // press. Other status texts are left standing.
    if (ui->pending_confirm) {
        ui->pending_confirm = nullptr;
        ui->status[0] = 0;
        ui->status_frames = 0;
    }
    if (ui->open) {
        // State is settled before the host is told, so a callback that queries the menu already
        // sees it closed.
        ui->open = 0;
        reset_navigation(ui);
        notify_visibility(ui, 0);
    }
}

// Returns 1 when the menu took the input. Closed, it takes only a fresh press of the menu action;
// open, it takes everything, releases and unknown actions included, so nothing reaches the game
// behind it.
int vanto_runtime_ui_handle_input(VantoRuntimeUi* ui, int action, int pressed, int repeat) {
    if (!ui) return 0;
    if (!ui->open) {
        if (action != VANTO_RUNTIME_UI_INPUT_MENU || !pressed || repeat) return 0;
        reset_navigation(ui);
        ui->open = 1;
        notify_visibility(ui, 1);
        return 1;
    }
    if (!pressed || action < 0 || action > VANTO_RUNTIME_UI_INPUT_ACCEPT) return 1;
    switch (action) {
    case VANTO_RUNTIME_UI_INPUT_MENU:
        if (!repeat) vanto_runtime_ui_close(ui);
        break;
    case VANTO_RUNTIME_UI_INPUT_BACK:
        // A held key must not fall through several levels. Each press goes up one: folder to
        // parent, section page to section list, section list to closed.
        if (repeat) break;
        if (!ui->in_section)
            vanto_runtime_ui_close(ui);
        else if (ui->folder[0])
            vanto_runtime_ui_leave_folder(ui);
        else
            reset_navigation(ui);
        break;
    case VANTO_RUNTIME_UI_INPUT_UP:
    case VANTO_RUNTIME_UI_INPUT_DOWN: {
        const int down = action == VANTO_RUNTIME_UI_INPUT_DOWN;
        if (!ui->in_section)
            ui->section = wrap_move(ui->section, ui->section_count, down);
        else
            ui->cursor = wrap_move(ui->cursor, vanto_runtime_ui_page_entry_count(ui), down);
        break;
    }
    case VANTO_RUNTIME_UI_INPUT_LEFT:
    case VANTO_RUNTIME_UI_INPUT_RIGHT:
        if (ui->in_section)
            vanto_runtime_ui_adjust_current(ui, action == VANTO_RUNTIME_UI_INPUT_LEFT ? -1 : 1, 0, repeat);
        break;
    case VANTO_RUNTIME_UI_INPUT_ACCEPT:
        if (ui->in_section)
            vanto_runtime_ui_adjust_current(ui, 1, 1, repeat);
        else if (!repeat && section_valid(ui))
            vanto_runtime_ui_enter_section(ui, ui->section);
        break;
    default:
        break;
    }
    return 1;
}

// Compares the whole section text, so an item under "Video/Advanced" does not count towards
// "Video".
uint64_t vanto_runtime_ui_section_item_count(const VantoRuntimeUi* ui, uint64_t section) {
    if (!ui || section >= ui->section_count) return 0;
    uint64_t n = 0;
    for (uint64_t i = 0; i < ui->desc.item_count; ++i) {
        const char* s = ui->desc.items[i].section;
        if (s && std::strcmp(s, ui->sections[section]) == 0) ++n;
    }
    return n;
}

const VantoRuntimeUiItem* vanto_runtime_ui_section_item(const VantoRuntimeUi* ui, uint64_t section, uint64_t n) {
    if (!ui || section >= ui->section_count) return nullptr;
    for (uint64_t i = 0; i < ui->desc.item_count; ++i) {
        const char* s = ui->desc.items[i].section;
        // n is counted down only on a match, since the comparison before it short-circuits; the
        // item is returned when n was 0.
        if (s && std::strcmp(s, ui->sections[section]) == 0 && n-- == 0) return &ui->desc.items[i];
    }
    return nullptr;
}

uint64_t vanto_runtime_ui_page_entry_count(const VantoRuntimeUi* ui) {
    if (!ui) return 0;
    return vanto_ui::walk_page(ui, UINT64_MAX, nullptr);
}

// Null means either a folder or no such entry. The caller tells them apart by folder_name, which
// is emptied first and filled only for a folder.
const VantoRuntimeUiItem* vanto_runtime_ui_page_entry(const VantoRuntimeUi* ui, uint64_t index, char* folder_name,
                                                      uint64_t capacity) {
    if (folder_name && capacity > 0) folder_name[0] = 0;
    if (!ui) return nullptr;
    vanto_ui::PageEntry e;
    if (!vanto_ui::page_entry_at(ui, index, &e)) return nullptr;
    if (e.item) return e.item;
    if (folder_name && capacity > 0) {
        size_t n = e.folder_len;
        if (n > capacity - 1) n = size_t(capacity - 1);
        std::memcpy(folder_name, e.folder, n);
        folder_name[n] = 0;
    }
    return nullptr;
}

// Takes an index as counted by the page walk. Fails for an item, at depth 8, or when the joined
// path would exceed 191 characters, and then leaves the menu as it was.
int vanto_runtime_ui_enter_folder(VantoRuntimeUi* ui, uint64_t entry) {
    if (!ui || ui->depth >= kMaxDepth || !section_valid(ui)) return 0;
    vanto_ui::PageEntry e;
    if (!vanto_ui::page_entry_at(ui, entry, &e) || !e.folder) return 0;
    return push_folder(ui, e.folder, e.folder_len, entry) ? 1 : 0;
}

int vanto_runtime_ui_leave_folder(VantoRuntimeUi* ui) {
    if (!ui || !ui->folder[0]) return 0;
    // Drops the last component: "Video/Advanced" becomes "Video", and a single name leaves the
    // section's own page.
    char* slash = std::strrchr(ui->folder, '/');
    if (slash)
        *slash = 0;
    else
        ui->folder[0] = 0;
    if (ui->depth > 0) {
        ui->depth -= 1;
        // Puts the cursor back on the folder entry that was opened.
        ui->cursor = ui->cursor_stack[ui->depth];
    } else {
        ui->cursor = 0;
    }
    return 1;
}

void vanto_runtime_ui_enter_section(VantoRuntimeUi* ui, uint64_t section) {
    if (!ui || section >= ui->section_count) return;
    ui->section = section;
    // Has to come before in_section is set, because the reset clears it.
    reset_navigation(ui);
    ui->in_section = 1;
}

void vanto_runtime_ui_leave_section(VantoRuntimeUi* ui) {
    if (!ui) return;
    reset_navigation(ui);
}

void vanto_runtime_ui_page_title(const VantoRuntimeUi* ui, char* buffer, uint64_t capacity) {
    if (!buffer || capacity == 0) return;
    buffer[0] = 0;
    if (!ui || !section_valid(ui)) return;
    char path[256];
    copy_cut(path, sizeof path, ui->sections[ui->section]);
    if (ui->folder[0]) {
        const size_t n = std::strlen(path);
        if (n + 1 < sizeof path) {
            path[n] = '/';
            copy_cut(path + n + 1, sizeof path - n - 1, ui->folder);
        }
    }
    uint64_t o = 0;
    for (const char* p = path; *p; ++p) {
        // A separator takes three bytes, so with at least 5 left there is still room for the
        // terminator. With capacity 8, "Audio" stops after "Audi", where only 4 bytes remain.
        if (capacity - o < 5) break;
        if (*p == '/') {
            std::memcpy(buffer + o, " > ", 3);
            o += 3;
        } else {
            buffer[o++] = *p;
        }
    }
    buffer[o] = 0;
}

int vanto_runtime_ui_item_enabled(const VantoRuntimeUi* ui, const VantoRuntimeUiItem* item) {
    if (!ui || !item) return 0;
    // Without a callback, each item counts as enabled.
    if (!ui->desc.is_enabled) return 1;
    return ui->desc.is_enabled(ui->desc.user, item) != 0 ? 1 : 0;
}

int vanto_runtime_ui_current_value(const VantoRuntimeUi* ui, const VantoRuntimeUiItem* item, int* out) {
    if (!ui || !item || !out || !ui->desc.get_value) return 0;
    return ui->desc.get_value(ui->desc.user, item, out) != 0 ? 1 : 0;
}

void vanto_runtime_ui_current_text(const VantoRuntimeUi* ui, const VantoRuntimeUiItem* item, char* buffer,
                                   uint64_t capacity) {
    if (!buffer || capacity == 0) return;
    buffer[0] = 0;
    if (ui && item && ui->desc.get_text) {
        if (!ui->desc.get_text(ui->desc.user, item, buffer, capacity)) buffer[0] = 0;
    }
    // Forces a terminator in case the callback filled the buffer to its last byte.
    buffer[capacity - 1] = 0;
}

// Acts on the entry under the cursor. direction matters only for ranges and choices, where 0
// counts as forward; activate marks an accept press, which folders, actions and text fields
// require.
void vanto_runtime_ui_adjust_current(VantoRuntimeUi* ui, int direction, int activate, int repeat) {
    if (!ui || !section_valid(ui)) return;
    vanto_ui::PageEntry e;
    if (!vanto_ui::page_entry_at(ui, ui->cursor, &e)) return;
    if (e.folder) {
        if (activate && !repeat && ui->depth < kMaxDepth) push_folder(ui, e.folder, e.folder_len, ui->cursor);
        return;
    }
    const VantoRuntimeUiItem* it = e.item;
    const VantoRuntimeUiDesc& d = ui->desc;
    if (d.is_enabled && d.is_enabled(d.user, it) == 0) return;
    switch (it->kind) {
    case VANTO_RUNTIME_UI_ACTION: {
        if (!activate || repeat || !d.activate) return;
        // The prompt array runs parallel to the item array, so the item's offset is its index.
        const char* prompt = ui->confirm_texts ? ui->confirm_texts[it - d.items] : nullptr;
        if (prompt) {
            // The first press only arms the action. The second runs it if it is for the same item
            // and the prompt still has frames left; otherwise the prompt is shown again.
            if (!ui->pending_confirm || ui->status_frames == 0 || !same_item(ui->pending_confirm, it)) {
                copy_cut(ui->status, sizeof ui->status, prompt);
                ui->pending_confirm = it;
                ui->status_frames = ui->status[0] ? kPromptFrames : 0;
                return;
            }
            ui->pending_confirm = nullptr;
        }
        // A nonzero result replaces the status with "Done". A callback that shows its own text or
        // asks through vanto_runtime_ui_confirm must return 0 to keep it, and one that returns
        // nonzero must leave ui alive.
        if (d.activate(d.user, it)) {
            show_status(ui, "Done", kSavedFrames);
            ui->pending_confirm = nullptr;
        }
        return;
    }
    case VANTO_RUNTIME_UI_TEXT:
        if (!activate || repeat) return;
        // Editing starts from the host's current text, or from empty text when there is none. The
        // item itself changes only through vanto_runtime_ui_commit_text.
        ui->edit_buffer[0] = 0;
        if (d.get_text) {
            if (!d.get_text(d.user, it, ui->edit_buffer, sizeof ui->edit_buffer)) ui->edit_buffer[0] = 0;
            ui->edit_buffer[sizeof ui->edit_buffer - 1] = 0;
        }
        ui->editing = 1;
        return;
    case VANTO_RUNTIME_UI_TOGGLE:
    case VANTO_RUNTIME_UI_RANGE:
    case VANTO_RUNTIME_UI_CHOICE:
        break;
    default:
        return;
    }
    if (!d.set_value || !d.get_value) return;
    int value = 0;
    if (!d.get_value(d.user, it, &value)) return;
    // 64 bits, so that stepping from a value near the limits of int cannot overflow before it is
    // clamped.
    int64_t next = value;
    if (it->kind == VANTO_RUNTIME_UI_TOGGLE) {
        if (repeat) return;
        next = value == 0 ? 1 : 0;
    } else if (it->kind == VANTO_RUNTIME_UI_RANGE) {
        const int64_t step = it->step < 1 ? 1 : it->step;
        next = direction >= 0 ? int64_t(value) + step : int64_t(value) - step;
        // At 95 with step 10 and maximum 100, right gives 105 and then 100. A value already out of
        // range is pulled back in the same way.
        if (next > it->max) next = it->max;
        if (next < it->min) next = it->min;
    } else {
        // With a value list, stepping goes through positions in it; otherwise the value is min
        // plus the position.
        const bool listed = it->options && it->option_values;
        const int64_t n = it->options ? int64_t(it->option_count) : int64_t(it->max) - it->min + 1;
        if (n < 1) return;
        if (listed) {
            // A value missing from the list counts as position 0. With values 0 and 2, a current
            // value of 1 moves right to 2.
            int64_t at = 0;
            for (int64_t i = 0; i < n; ++i)
                if (it->option_values[i] == value) {
                    at = i;
                    break;
                }
            // Adding n before subtracting keeps the remainder positive: position 0 of 3 going left
            // gives 2.
            at = direction >= 0 ? (at + 1) % n : (at + n - 1) % n;
            next = it->option_values[at];
        } else {
            // Positive remainder: a value far below min still lands in range.
            int64_t k = (int64_t(value) - it->min + (direction >= 0 ? 1 : -1)) % n;
            // For min 0, three options and value 0, left gives -1 % 3 = -1, and adding 3 selects
            // the last option.
            if (k < 0) k += n;
            next = it->min + k;
        }
    }
    // At the end of a range or with a single option nothing changes, so the host is not called and
    // "Saved" does not appear.
    if (next == value) return;
    // Only a value the host accepts is reported and followed by on_saved; a refused one leaves the
    // status alone.
    if (d.set_value(d.user, it, int(next))) {
        show_status(ui, "Saved", kSavedFrames);
        ui->pending_confirm = nullptr;
        if (d.on_saved) d.on_saved(d.user);
    }
}

// Does not test whether the item is enabled. A return of 0 means that there was no callback or the
// host refused the text.
int vanto_runtime_ui_commit_text(VantoRuntimeUi* ui, const VantoRuntimeUiItem* item, const char* text) {
    if (!ui || !item || !text || !ui->desc.set_text) return 0;
    if (!ui->desc.set_text(ui->desc.user, item, text)) return 0;
    show_status(ui, "Saved", kSavedFrames);
    ui->pending_confirm = nullptr;
    if (ui->desc.on_saved) ui->desc.on_saved(ui->desc.user);
    return 1;
}

int vanto_runtime_ui_wants_text_input(const VantoRuntimeUi* ui) { return ui && ui->open && ui->editing ? 1 : 0; }

void vanto_runtime_ui_set_backdrop(VantoRuntimeUi* ui, float dim, float opacity) {
    if (!ui) return;
    // Written as a negated comparison so that NaN, which fails every comparison, becomes 0.
    auto unit = [](float v) { return !(v > 0.0f) ? 0.0f : (v > 1.0f ? 1.0f : v); };
    ui->backdrop_dim = unit(dim);
    ui->panel_opacity = unit(opacity);
}

void vanto_runtime_ui_set_status(VantoRuntimeUi* ui, const char* text) {
    if (!ui) return;
    show_status(ui, text, kPromptFrames);
    // The new text may have replaced a prompt, so the action behind it must be asked for again.
    ui->pending_confirm = nullptr;
}

// Meant to be called on each press: the first call shows the prompt and returns 0, and a later one
// for the same item returns 1 while the prompt lasts. The item pointer is kept in between, so the
// item must stay alive.
int vanto_runtime_ui_confirm(VantoRuntimeUi* ui, const VantoRuntimeUiItem* item, const char* prompt) {
    if (!ui || !item) return 0;
    if (ui->pending_confirm && same_item(ui->pending_confirm, item) && ui->status_frames != 0) {
        ui->pending_confirm = nullptr;
        return 1;
    }
    show_status(ui, prompt ? prompt : "Press again to confirm", kPromptFrames);
    ui->pending_confirm = item;
    return 0;
}

// Null counts as empty, and passing both empty hides the toast. No frame count is set here, so the
// texts stand until the next call.
void vanto_runtime_ui_set_toast(VantoRuntimeUi* ui, const char* title, const char* body) {
    if (!ui) return;
    copy_cut(ui->toast_title, sizeof ui->toast_title, title);
    copy_cut(ui->toast_body, sizeof ui->toast_body, body);
}

int vanto_runtime_ui_toast_visible(const VantoRuntimeUi* ui) {
    return ui && (ui->toast_title[0] || ui->toast_body[0]) ? 1 : 0;
}

}  // extern "C"
