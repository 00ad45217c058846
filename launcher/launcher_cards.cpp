// Memory cards, multitap, players and audio device. See launcher_cards.h.
#include "launcher/launcher_cards.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "launcher/launcher_files.h"

namespace {

// Edits the settings held in a LauncherModel and builds blank memory card images. A new path,
// typed or freshly created, passes the length check and then use_path, which resets what is known
// about the card and asks the host's callback again. The multitap functions build on one
// availability test, so the stored switches count only for a "psx" profile with more than two
// players. Card arguments are 0 or 1, and the public functions turn away a null model.
constexpr uint32_t kFrame = 128;

// Anything but 0 selects the second card, so callers check the range first.
char* card_path(LauncherModel* m, int32_t card) {
    return card == 0 ? m->settings.memcard1_path : m->settings.memcard2_path;
}

int32_t* card_enabled(LauncherModel* m, int32_t card) {
    return card == 0 ? &m->settings.memcard1_enabled : &m->settings.memcard2_enabled;
}

bool is_psx(const LauncherModel* m) {
    return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0;
}

// Checks the path fits its 512-byte field; otherwise says why in memcard_status.
bool path_fits(LauncherModel* m, int32_t card, const char* path) {
    const size_t n = std::strlen(path);
    // Strictly less, to leave room for the terminator: 511 characters pass, 512 do not. Both cards
    // are measured against the first card's field.
    if (n < sizeof m->settings.memcard1_path) return true;
    std::snprintf(m->memcard_status, sizeof m->memcard_status,
                  "The path for memory card %d is %zu characters long; at most 511 fit, so it was not used.",
                  card + 1, n);
    return false;
}

// Stores the path and inspects the card; the caller checked the length.
void use_path(LauncherModel* m, int32_t card, const char* path) {
    std::memcpy(card_path(m, card), path, std::strlen(path) + 1);
    // Cleared before the early returns below, so results from the previous card cannot remain when
    // the new one is not read.
    m->memcard_new[card] = m->memcard_inspected[card] = m->memcard_formatted[card] = 0;
    m->memcard_blocks_used[card] = 0;
    if (!m->memcard_inspect_fn || !*path) return;
    VantoLauncherCMemcard answer{};
    if (!m->memcard_inspect_fn(path, &answer)) return;
    // Bit i stands for used[i]: entries 0 and 2 in use give binary 101, which is 5.
    uint16_t mask = 0;
    for (int i = 0; i < 15; ++i)
        if (answer.used[i]) mask = uint16_t(mask | (1u << i));
    m->memcard_blocks_used[card] = mask;
    m->memcard_inspected[card] = 1;
    // A card that was read but is not valid still counts as inspected; just this flag tells the
    // two apart.
    m->memcard_formatted[card] = answer.valid != 0;
}

}  // namespace

void vantoui_memcard_format_image(uint8_t* image) {
    std::memset(image, 0xFF, kLauncherMemcardBytes);
    // 64 frames of 128 bytes are the 8,192 bytes of block 0; the 15 save blocks keep the 0xFF
    // fill.
    std::memset(image, 0, 64 * kFrame);  // block 0: every byte is set below or zero
    uint8_t* header = image;
    header[0] = 'M';
    header[1] = 'C';
    // 'M' is 0x4D and 'C' is 0x43; their XOR is 0x0E, and the zero bytes between change nothing.
    header[127] = 0x0E;  // XOR of bytes 0-126
    for (uint32_t f = 1; f <= 15; ++f) {
        uint8_t* e = image + f * kFrame;
        e[0] = 0xA0;         // free
        e[8] = e[9] = 0xFF;  // no next block
        // The two 0xFF bytes cancel out, which leaves 0xA0 as the frame's XOR.
        e[127] = 0xA0;
    }
    // Here the six 0xFF bytes cancel to 0, so the checksum byte can stay as the zero fill left it.
    for (uint32_t f = 16; f <= 35; ++f) {
        uint8_t* e = image + f * kFrame;
        std::memset(e, 0xFF, 4);  // no broken sector
        e[8] = e[9] = 0xFF;
    }
    // Must follow the header writes, because it copies the finished frame 0 into the last frame of
    // the block.
    std::memcpy(image + 63 * kFrame, header, kFrame);
}

extern "C" int32_t vantoui_memcard_format_file(const char* path) {
    if (!path || !*path) return -1;
    std::vector<uint8_t> image;
    // A failed allocation becomes -1 here, so that no exception leaves a function with C linkage.
    try {
        image.resize(kLauncherMemcardBytes);
    } catch (...) {
        return -1;
    }
    vantoui_memcard_format_image(image.data());
    if (!launcher_write_file(path, image.data(), image.size())) return -1;
    return 0;
}

uint16_t launcher_model_memcard_blocks_used(const LauncherModel* m, int32_t card) {
    if (!m || card < 0 || card > 1) return 0;
    if (m->memcard_inspected[card]) return m->memcard_blocks_used[card];
    // A new card, or one the reader gave no answer for, shows as empty instead of showing the
    // placeholders.
    if (m->memcard_new[card] || m->memcard_inspect_fn) return 0;
    // No host reader and no profile reader: the save panel's placeholders.
    return card == 0 ? 37 : 9;
}

void launcher_model_set_memcard_path(LauncherModel* m, int32_t card, const char* path) {
    if (!m || card < 0 || card > 1) return;
    if (!path) path = "";
    // Drops the message of an earlier attempt; path_fits writes a fresh one if it refuses.
    m->memcard_status[0] = '\0';
    if (path_fits(m, card, path)) use_path(m, card, path);
}

void launcher_model_toggle_memcard(LauncherModel* m, int32_t card) {
    if (!m || card < 0 || card > 1) return;
    int32_t* on = card_enabled(m, card);
    *on = *on ? 0 : 1;
}

int32_t launcher_model_new_memcard(LauncherModel* m, int32_t card, const char* path) {
    if (!m || card < 0 || card > 1 || !path || !*path) return 0;
    m->memcard_status[0] = '\0';
    // Checked before anything is written, so a refused path leaves no file behind.
    if (!path_fits(m, card, path)) return 0;
    if (vantoui_memcard_format_file(path) != 0) {
        std::snprintf(m->memcard_status, sizeof m->memcard_status,
                      "Memory card %d was not created: cannot write %s.", card + 1, path);
        return 0;
    }
    use_path(m, card, path);
    // Set after use_path, which clears this flag.
    m->memcard_new[card] = 1;
    return 1;
}

int32_t launcher_model_multitap_available(const LauncherModel* m) {
    return m && m->player_count > 2 && is_psx(m) ? 1 : 0;
}

int32_t launcher_model_multitap_enabled(const LauncherModel* m) {
    return launcher_model_multitap_available(m) && m->settings.multitap ? 1 : 0;
}

void launcher_model_toggle_multitap(LauncherModel* m) {
    if (!launcher_model_multitap_available(m)) return;
    m->settings.multitap = m->settings.multitap ? 0 : 1;
    // Number of players that can be configured now. With five players and the last one (index 4)
    // selected, switching the multitap off gives 2 and moves the selection to index 1.
    const int32_t reachable = m->settings.multitap ? (m->player_count < 8 ? m->player_count : 8) : 2;
    if (m->config_player >= reachable) m->config_player = reachable - 1;
}

int32_t launcher_model_multitap_analog_available(const LauncherModel* m) {
    if (!launcher_model_multitap_available(m)) return 0;
    // With no choice of pad modes and a default of 2, the pads are fixed to digital and the analog
    // option has no meaning.
    const bool fixed_digital = !m->pad_modes_offered && m->default_pad_mode == 2;
    return fixed_digital ? 0 : 1;
}

int32_t launcher_model_multitap_analog_enabled(const LauncherModel* m) {
    return launcher_model_multitap_analog_available(m) && m->settings.multitap_analog ? 1 : 0;
}

void launcher_model_toggle_multitap_analog(LauncherModel* m) {
    if (launcher_model_multitap_analog_available(m))
        m->settings.multitap_analog = m->settings.multitap_analog ? 0 : 1;
}

int32_t launcher_model_visible_player_count(const LauncherModel* m) {
    if (!m || m->player_count <= 0) return 1;
    const int32_t n = m->player_count > 8 ? 8 : m->player_count;
    // Without the multitap a "psx" profile shows two panels however many players it has; other
    // profiles show up to eight.
    if (n > 2 && is_psx(m) && !m->settings.multitap) return 2;
    return n;
}

int32_t launcher_model_netplay_room_max_players(const LauncherModel* m, int32_t /*host*/) {
    if (!m) return 2;
    // The room-size query needs the host's netplay table, which this host
    // does not pass; the player count stands in.
    if (m->player_count <= 1) return 2;
    // Unlike the panel count, this ignores the multitap switch.
    return m->player_count > 8 ? 8 : m->player_count;
}

void launcher_model_set_audio_device(LauncherModel* m, const char* name) {
    if (!m) return;
    // The name goes in as an argument, not as the format, so a percent sign in it is kept as text.
    std::snprintf(m->settings.audio_device, sizeof m->settings.audio_device, "%s", name ? name : "");
}

const char* launcher_model_audio_device_label(const LauncherModel* m) {
    // The label is either this constant or a pointer into the model, whose text changes with the
    // next set call.
    if (!m || !m->settings.audio_device[0]) return "(system default)";
    return m->settings.audio_device;
}
