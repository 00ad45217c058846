// The gamepad binding store: the [mapping] section, up to sixteen
// remembered pads ([gamepads] and one [mapping.<id>] section each) of a
// console's input.ini, described by a constant PadBindSpec. Every other
// section of the file (the runtime's [controller] above all) is kept as it
// stands. Used by the launcher's bindings facade and pad profiles.
#pragma once
#include <cstddef>

struct PadBindSpec {
    const char* const* key_names;  // key of each button in the file, in order
    const char* const* defaults;   // default source of each button; null = unbound
    int count;                     // buttons; only the first 24 are used
    int cardinal_count;            // d-pad directions checked by cardinal healing
    int default_deadzone;          // percent, of a newly remembered pad
    int key_width;                 // key column width; 0 or less = computed (at least 11)
    const char* seed_text;         // opening text of a file with no lines to keep
    const char* const* legacy_probe;  // null-terminated prefixes; null = none
    int cardinal_first;            // first d-pad direction healed (negative = 0)
};

inline constexpr int kVuiPadMaxStores = 4;
inline constexpr int kVuiPadMaxProfiles = 16;

extern const PadBindSpec kPsxPadSpec;
extern const PadBindSpec kSnesPadSpec;
extern const PadBindSpec kN64PadSpec;

// Generic operations; a null path means "input.ini". Pad ids are lower-cased
// and cut to 39 characters on the way in.
void vui_pad_binds_init(const PadBindSpec* spec, const char* path);
void vui_pad_binds_remember(const PadBindSpec* spec, const char* path, const char* id, const char* name, int deadzone);
void vui_pad_binds_save_profile(const PadBindSpec* spec, const char* path, const char* id, const char* name,
                                int custom, int deadzone);
void vui_pad_binds_rename(const PadBindSpec* spec, const char* path, const char* id, const char* name);
void vui_pad_binds_delete(const PadBindSpec* spec, const char* path, const char* id);
void vui_pad_binds_set(const PadBindSpec* spec, const char* path, const char* id, int button, int kind, int index,
                       int sign);
void vui_pad_binds_reset(const PadBindSpec* spec, const char* path, const char* id);
void vui_pad_binds_label(const PadBindSpec* spec, const char* path, const char* id, int button, char* out, int size);
int vui_pad_binds_known_count(const PadBindSpec* spec, const char* path);
int vui_pad_binds_known_at(const PadBindSpec* spec, const char* path, int n, char* id, int id_size, char* name,
                           int name_size);
void vui_pad_binds_name(const PadBindSpec* spec, const char* path, const char* id, char* out, int size);
int vui_pad_binds_name_is_custom(const PadBindSpec* spec, const char* path, const char* id);
int vui_pad_binds_deadzone(const PadBindSpec* spec, const char* path, const char* id);
void vui_pad_binds_sibling_path(const char* base, const char* file, char* out, int size);
// Tests: every store free again.
void vui_pad_binds_reset_for_tests();

// One family per spec; each member passes its spec and forwards the rest.
#define VUI_PAD_FAMILY(prefix, label_name)                                                                     \
    void prefix##_init(const char* path);                                                                      \
    void prefix##_##label_name(const char* path, const char* id, int button, char* out, int size);             \
    void prefix##_set(const char* path, const char* id, int button, int kind, int index, int sign);            \
    void prefix##_reset(const char* path, const char* id);                                                     \
    void prefix##_remember(const char* path, const char* id, const char* name, int deadzone);                  \
    void prefix##_save_profile(const char* path, const char* id, const char* name, int custom, int deadzone);  \
    void prefix##_rename(const char* path, const char* id, const char* name);                                  \
    void prefix##_delete(const char* path, const char* id);                                                    \
    int prefix##_known_count(const char* path);                                                                \
    int prefix##_known_at(const char* path, int n, char* id, int id_size, char* name, int name_size);          \
    void prefix##_name(const char* path, const char* id, char* out, int size);                                 \
    int prefix##_name_is_custom(const char* path, const char* id);                                             \
    int prefix##_deadzone(const char* path, const char* id);

VUI_PAD_FAMILY(vui_psx_pad_binds, label)
VUI_PAD_FAMILY(vui_snes_pad_binds, label)
VUI_PAD_FAMILY(vui_n64_pad_binds, source)

// SNES controls page order to store index; -1 above 11.
int vui_snes_pad_binds_index_from_ui(int ui_index);
// An older SNES button token as a source; null when unknown.
const char* vui_snes_pad_binds_legacy_token(const char* token);
// input.ini beside the base path.
void vui_n64_pad_binds_path(const char* base, char* out, int size);
