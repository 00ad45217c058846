// Primitive tagging and tag lookups: records keyed by the guest address of a
// GP0 packet, stamped with the frame they were made in and mostly guarded by
// the packet's word count and word hash, so a slot the game reuses for a
// different primitive does not inherit the tag. Made by the sprite routine
// hook and the mod C interface; found again by the GP0 path and the renderers.
//
// Design notes:
// - Every table is a fixed open-addressing array: home = (key >> 2) & mask,
//   at most 8 probes (4 for roles), no allocation.
// - A tag is found in its frame and the two after it; from the third frame
//   on its slot may be taken as a victim. Nothing clears a single tag.
// - Lookups hash the executing words only after a key matched.
// - Each table carries a flag set by its first store and cleared only with
//   the table, so lookups in a table never written skip the probing; the
//   screen-tag, HUD-anchor and role tables also mark every slot ever stored
//   into, so a lookup whose probed slots are all unmarked reads no entry.
//   Flags and marks travel with the tables through checkpoints.
// - The HUD anchor search remembers its last key and the table generation
//   it was made under; any store, reset or restore moves the generation.
#include "runtime/gpu/ws_prim_tags.h"

#include <cmath>
#include <cstring>

#include "runtime/core/bus_deps.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_mod_memory.h"
#include "runtime/core/psx_ram_geometry.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/ws.h"

namespace {

struct AnchorTag {
    uint32_t key;
    uint32_t stamp;
    int8_t anchor;  // -1, 0 or 1
    uint8_t used;
    uint32_t count;
    uint64_t hash;
};
struct RadialTag {
    uint32_t key;
    uint32_t stamp;
    int8_t anchor;
    uint8_t used;
    uint32_t count;
    uint64_t hash;
    float radius;
};
struct RepeatTag {
    uint32_t key;
    uint32_t stamp;
    uint32_t repeat;
    uint8_t used;
    uint32_t count;
    uint64_t hash;
};
struct RoleTag {
    uint32_t key;  // 0 = empty
    uint32_t stamp;
    int8_t hud_anchor;
    uint8_t world;
};

constexpr uint32_t kBig = 4096, kSmall = 256;

struct Tables {
    WsTag tags[kBig];
    AnchorTag hud[kBig];
    AnchorTag background[kBig];
    AnchorTag reveal[kBig];
    AnchorTag mask[kBig];
    RadialTag radial[kSmall];
    RepeatTag repeat[kSmall];
    RoleTag roles[kBig];
    WsTagStats hud_stats, background_stats;
    int32_t background_used;
    int32_t background_frame;
    // Set once the table was stored into (see the design notes).
    uint8_t any_tags, any_hud, any_reveal, any_mask, any_radial, any_repeat, any_roles;
    uint64_t tags_marks[kBig / 64], hud_marks[kBig / 64], roles_marks[kBig / 64];
};
Tables T;

// Generation of the HUD anchor table, and the last search made under it.
uint32_t s_hud_gen = 1;
uint32_t s_hud_find_gen, s_hud_find_key;
const AnchorTag* s_hud_find_entry;

uint32_t frame_now() {
    return (uint32_t)s_frame_count;
}

uint32_t home_of(uint32_t key, uint32_t size) {
    return (key >> 2) & (size - 1);
}

void mark_slot(uint64_t* marks, uint32_t slot) {
    marks[slot >> 6] |= 1ull << (slot & 63);
}

// Some of the n (at most 8) slots from home of a 4096-entry table was ever
// stored into.
bool slots_marked(const uint64_t* marks, uint32_t home, uint32_t n) {
    const uint32_t w = home >> 6, b = home & 63;
    uint64_t bits = marks[w] >> b;
    if (b + n > 64) bits |= marks[(w + 1) & (kBig / 64 - 1)] << (64 - b);
    return (bits & ((1ull << n) - 1)) != 0;
}

bool current(uint32_t stamp) {
    return frame_now() - stamp <= 2;
}

// Strictly current: a stamp ahead of F is stale too.
bool current_signed(uint32_t stamp) {
    const uint32_t f = frame_now();
    return !(f < stamp) && f - stamp <= 2;
}

// Slot to store `key` in: the first probed empty or same-key slot, else the
// farthest probed slot (home+1 on) at least 3 frames old, else home.
template <typename Entry, typename Empty>
Entry* store_slot(Entry* table, uint32_t size, uint32_t probes, uint32_t key, Empty empty) {
    const uint32_t home = home_of(key, size);
    for (uint32_t i = 0; i < probes; ++i) {
        Entry* e = &table[(home + i) & (size - 1)];
        if (empty(*e) || e->key == key) return e;
    }
    Entry* victim = &table[home];
    for (uint32_t i = 1; i < probes; ++i) {
        Entry* e = &table[(home + i) & (size - 1)];
        if (ws_frame() - e->stamp >= 3) victim = e;
    }
    return victim;
}

AnchorTag* store_anchor(AnchorTag* table, uint32_t size, uint32_t key) {
    return store_slot(table, size, 8, key, [](const AnchorTag& e) { return e.used == 0; });
}

// The packet at header address a, read through the bus: its words and count.
bool command_words(uint32_t a, uint32_t words[12], uint32_t* count) {
    const uint32_t first = a + 4;
    const uint32_t w0 = psx_read_word(first);
    const uint8_t op = (uint8_t)(w0 >> 24);
    if (op < 0x20 || op > 0x7F) return false;
    const int32_t n = gpu_gp0_command_word_count(op);
    if (n < 1 || n > 12) return false;
    if ((first & 0x1FFFFFFFu) >= g_psx_ram_size && !psx_mod_gpu_dma_memory_contains(first, 4u * (uint32_t)n))
        return false;
    words[0] = w0;
    for (int32_t i = 1; i < n; ++i) words[i] = psx_read_word(first + 4u * (uint32_t)i);
    *count = (uint32_t)n;
    return true;
}

bool addr_ok(uint32_t a) {
    return (a & 3) == 0 && a != 0xFFFFFFFCu;
}

bool wide2() {
    return ws_mode == 2 && ws_wider_than_43();
}

bool source_known() {
    return gpu_ws_cmd_source() != 0xFFFFFFFFu;
}

uint64_t packet_hash() {
    return ws_word_hash(gpu_ws_cmd_buf(), (uint32_t)gpu_ws_cmd_words());
}

bool packet_matches(uint32_t count, uint64_t hash) {
    return count == (uint32_t)gpu_ws_cmd_words() && hash == packet_hash();
}

int8_t sign_of(int32_t v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// One tag of a guarded kind under `key`: used slots with that key, 8 probes.
template <typename Entry>
Entry* find_used(Entry* table, uint32_t size, uint32_t key, uint8_t Entry::*used) {
    const uint32_t home = home_of(key, size);
    for (uint32_t i = 0; i < 8; ++i) {
        Entry* e = &table[(home + i) & (size - 1)];
        if (e->*used && e->key == key) return e;
    }
    return nullptr;
}

AnchorTag* find_anchor(AnchorTag* table, uint32_t size, uint32_t key) {
    return find_used(table, size, key, &AnchorTag::used);
}

// The screen-tag search shared by the generic lookup and the tagged anchor;
// a draw remembers its answer.
const WsTag* generic_search();
WsDrawMemo<const WsTag*> s_generic;
const WsTag* generic_match() {
    if (ws_mode == 0 || !T.any_tags) return nullptr;
    return s_generic.get(generic_search);
}

const WsTag* generic_search() {
    const uint32_t src = gpu_ws_cmd_source();
    if (src == 0xFFFFFFFFu) return nullptr;
    for (int pass = 0; pass < 2; ++pass) {
        const uint32_t key = psx_gpu_packet_key(pass == 0 ? src - 4 : src);
        if (key == 0) continue;
        const uint32_t home = home_of(key, kBig);
        if (!slots_marked(T.tags_marks, home, 8)) continue;
        for (uint32_t i = 0; i < 8; ++i) {
            const WsTag* e = &T.tags[(home + i) & (kBig - 1)];
            if (e->key != key || !current(e->stamp)) continue;
            if (!e->guard) return e;
            if (pass == 0 && ws_mode == 1 && packet_matches(e->count, e->hash)) return e;
        }
    }
    return nullptr;
}

const RoleTag* role_entry() {
    if (!T.any_roles) return nullptr;
    const uint32_t src = gpu_ws_cmd_source();
    if (src == 0xFFFFFFFFu) return nullptr;
    const uint32_t key = psx_gpu_packet_key(src - 4);
    if (key == 0) return nullptr;
    const uint32_t home = home_of(key, kBig);
    if (!slots_marked(T.roles_marks, home, 4)) return nullptr;
    for (uint32_t i = 0; i < 4; ++i) {
        const RoleTag* e = &T.roles[(home + i) & (kBig - 1)];
        if (e->key == key && current(e->stamp)) return e;
    }
    return nullptr;
}

// The guarded current lookup of the reveal, mask, radial and repeat kinds.
bool guarded_current(uint32_t stamp, uint32_t count, uint64_t hash) {
    return current_signed(stamp) && packet_matches(count, hash);
}

bool in_ram_aligned(uint32_t src) {
    return (src & 3) == 0 && (src & 0x1FFFFFFFu) < g_psx_ram_size;
}

}  // namespace

extern "C" {

int32_t ws_background_tag_frame = -1000;
uint32_t g_bdg_src_lo, g_bdg_src_hi;
int32_t bdg_src_frame = -1;
int32_t g_dbg_mode = 0;
uint32_t g_dbg_lo = 0, g_dbg_hi = 0;
uint16_t g_dbg_clut = 0;
int32_t g_dbg_match_n = 0, g_dbg_match_tagged = 0;

uint64_t ws_word_hash(const uint32_t* words, uint32_t count) {
    uint64_t h = 0x14650FB0739D0383ull;
    for (uint32_t i = 0; i < count; ++i)
        for (int b = 0; b < 4; ++b) h = (h ^ ((words[i] >> (8 * b)) & 0xFF)) * 0x100000001B3ull;
    return (h ^ count) * 0x100000001B3ull;
}

void psx_ws_sprite_tag(CPUState* cpu) {
    if (!cpu || ws_mode == 0 || ws_anchor_addr == 0) return;
    const uint32_t a = cpu->gpr[4];
    if (!addr_ok(a)) return;
    const uint32_t key = psx_gpu_packet_key(a);
    if (key == 0) return;
    const uint32_t word = cpu->read_word ? cpu->read_word(ws_anchor_addr) : psx_read_word(ws_anchor_addr);
    WsTag* e = store_slot(T.tags, kBig, 8, key, [](const WsTag& t) { return t.key == 0; });
    T.any_tags = 1;
    mark_slot(T.tags_marks, (uint32_t)(e - T.tags));
    e->key = key;
    e->stamp = ws_frame();
    e->anchor = (int16_t)(word & 0xFFFF);
    e->span = e->tile = 0;
    e->guard = 0;
    ws_last_tag_stamp = (int32_t)ws_frame();
}

}  // extern "C"

namespace {

WsTag* ws_tag_screen_packet(uint32_t a, int32_t anchor, int32_t span, int32_t tile) {
    if (!addr_ok(a) || ws_mode == 0) return nullptr;
    uint32_t words[12], count = 0;
    if (!command_words(a, words, &count)) return nullptr;
    const uint32_t key = psx_gpu_packet_key(a);
    if (key == 0) return nullptr;
    WsTag* e = store_slot(T.tags, kBig, 8, key, [](const WsTag& t) { return t.key == 0; });
    T.any_tags = 1;
    mark_slot(T.tags_marks, (uint32_t)(e - T.tags));
    *e = WsTag{};
    e->key = key;
    e->stamp = ws_frame();
    e->anchor = anchor;
    e->span = span;
    e->tile = tile;
    e->guard = 1;
    e->count = count;
    e->hash = ws_word_hash(words, count);
    return e;
}

// A guarded entry stamped this frame with the words it must still match.
template <typename Entry>
Entry* stamp_guarded(Entry* e, uint32_t key, const uint32_t* words, uint32_t count) {
    e->key = key;
    e->stamp = ws_frame();
    e->used = 1;
    e->count = count;
    e->hash = ws_word_hash(words, count);
    return e;
}

// The guarded kinds keyed on the first command word (A + 4); `any` is the
// table's stored-into flag (null for the background table, whose lookups
// ask ws_background_tags_in_use instead).
AnchorTag* store_guarded(AnchorTag* table, uint8_t* any, uint32_t size, uint32_t a, const uint32_t* words,
                         uint32_t count) {
    const uint32_t key = psx_gpu_packet_key(a + 4);
    if (key == 0) return nullptr;
    AnchorTag* e = stamp_guarded(store_anchor(table, size, key), key, words, count);
    e->anchor = 0;
    if (any) *any = 1;
    if (table == T.hud) {
        mark_slot(T.hud_marks, (uint32_t)(e - T.hud));
        s_hud_gen += 1;
    }
    return e;
}

}  // namespace

extern "C" {

WsTag* gpu_ws_tag_screen_prim(uint32_t addr, int32_t anchor) {
    return ws_tag_screen_packet(addr, anchor, 0, 0);
}

WsTag* gpu_ws_tag_tiled_strip(uint32_t addr, int32_t anchor, int32_t span, int32_t tile) {
    if (tile < 1 || tile > 256 || span < tile || span > 4096) return nullptr;
    return ws_tag_screen_packet(addr, anchor, span, tile);
}

WsTag* gpu_ws_tag_stretched_prim(uint32_t addr, int32_t x0, int32_t x1, int32_t anchor, int32_t value) {
    if (x0 >= x1) return nullptr;
    WsTag* e = ws_tag_screen_packet(addr, anchor, 0, 0);
    if (!e) return nullptr;
    e->x0 = x0;
    e->x1 = x1;
    e->stretch_anchor = anchor;
    e->stretch_value = value;
    return e;
}

int gpu_ws_tag_hud_prim(uint32_t addr, int32_t anchor) {
    T.hud_stats.calls += 1;
    uint32_t words[12], count = 0;
    AnchorTag* e = nullptr;
    if (addr_ok(addr) && (wide2() || ws_xnum != ws_xden) && command_words(addr, words, &count))
        e = store_guarded(T.hud, &T.any_hud, kBig, addr, words, count);
    if (!e) {
        T.hud_stats.rejected += 1;
        return 0;
    }
    e->anchor = sign_of(anchor);
    T.hud_stats.last_tag_frame = ws_frame();
    return 1;
}

int gpu_ws_tag_background_prim(uint32_t addr) {
    T.background_stats.calls += 1;
    uint32_t words[12], count = 0;
    AnchorTag* e = nullptr;
    if (addr_ok(addr) && wide2() && command_words(addr, words, &count)) {
        const uint8_t op = (uint8_t)(words[0] >> 24);
        if (op >= 0x20 && op <= 0x3F && !(op & 2))
            e = store_guarded(T.background, nullptr, kBig, addr, words, count);
    }
    if (!e) {
        T.background_stats.rejected += 1;
        return 0;
    }
    T.background_used = 1;
    T.background_frame = (int32_t)ws_frame();
    ws_background_tag_frame = T.background_frame;
    T.background_stats.last_tag_frame = ws_frame();
    return 1;
}

int gpu_ws_tag_black_reveal_rect(uint32_t addr) {
    uint32_t words[12], count = 0;
    if (!addr_ok(addr) || !wide2() || !command_words(addr, words, &count)) return 0;
    const uint8_t op = (uint8_t)(words[0] >> 24);
    if (op != 0x64 && op != 0x65) return 0;
    return store_guarded(T.reveal, &T.any_reveal, kBig, addr, words, count) ? 1 : 0;
}

int gpu_ws_tag_repeat_rect(uint32_t addr, int32_t repeat) {
    uint32_t words[12], count = 0;
    if (!addr_ok(addr) || !wide2() || repeat < 1 || repeat > 4096 || !command_words(addr, words, &count))
        return 0;
    const uint8_t op = (uint8_t)(words[0] >> 24);
    if (op != 0x64 && op != 0x65) return 0;
    const uint32_t w = words[3] & 0xFFFF, h = words[3] >> 16, u = words[2] & 0xFF;
    if (w < 1 || w > 256 || u + w > 256 || h < 1 || h > 511) return 0;
    const uint32_t key = psx_gpu_packet_key(addr + 4);
    if (key == 0) return 0;
    RepeatTag* e = store_slot(T.repeat, kSmall, 8, key, [](const RepeatTag& t) { return t.used == 0; });
    stamp_guarded(e, key, words, count)->repeat = (uint32_t)repeat;
    T.any_repeat = 1;
    return 1;
}

int gpu_ws_tag_screen_mask_quad(uint32_t addr) {
    uint32_t words[12], count = 0;
    if (!addr_ok(addr) || !wide2() || !command_words(addr, words, &count) || count != 5) return 0;
    const uint8_t op = (uint8_t)(words[0] >> 24);
    if (op != 0x28 && op != 0x2A) return 0;
    return store_guarded(T.mask, &T.any_mask, kBig, addr, words, count) ? 1 : 0;
}

int gpu_ws_tag_radial_screen_mask_quad(uint32_t addr, float radius) {
    if (!std::isfinite(radius) || radius < 1.0f || radius > 64.0f) return 0;
    uint32_t words[12], count = 0;
    if (!addr_ok(addr) || !wide2() || !command_words(addr, words, &count)) return 0;
    const uint8_t op = (uint8_t)(words[0] >> 24);
    const bool flat = count == 5 && (op == 0x28 || op == 0x2A);
    const bool shaded = count == 8 && (op == 0x38 || op == 0x3A);
    if (!flat && !shaded) return 0;
    const uint32_t key = psx_gpu_packet_key(addr + 4);
    if (key == 0) return 0;
    RadialTag* e = store_slot(T.radial, kSmall, 8, key, [](const RadialTag& t) { return t.used == 0; });
    stamp_guarded(e, key, words, count);
    e->anchor = 0;
    e->radius = radius;
    T.any_radial = 1;
    return 1;
}

namespace {

// The role entry of the packet at `addr`, stamped this frame; null outside
// RAM or for a packet with no key. `*fresh`: not yet written this frame, so
// the role the caller does not set is stale.
RoleTag* store_role(uint32_t addr, bool* fresh) {
    if (!addr_ok(addr)) return nullptr;
    const uint32_t key = psx_gpu_packet_key(addr);
    if (key == 0) return nullptr;
    RoleTag* e = store_slot(T.roles, kBig, 4, key, [](const RoleTag& t) { return t.key == 0; });
    T.any_roles = 1;
    mark_slot(T.roles_marks, (uint32_t)(e - T.roles));
    *fresh = e->key != key || e->stamp != ws_frame();
    e->key = key;
    e->stamp = ws_frame();
    return e;
}

}  // namespace

int gpu_ws_tag_hud_primitive(uint32_t addr, int32_t anchor) {
    bool fresh = false;
    RoleTag* e = store_role(addr, &fresh);
    if (!e) return 0;
    e->hud_anchor = sign_of(anchor);
    if (fresh) e->world = 0;
    return 1;
}

int gpu_ws_tag_world_primitive(uint32_t addr, int32_t flag) {
    bool fresh = false;
    RoleTag* e = store_role(addr, &fresh);
    if (!e) return 0;
    e->world = flag != 0;
    if (fresh) e->hud_anchor = 0;
    return 1;
}

int psx_ws_prim_is_tagged(void) {
    if (!T.any_tags) return 0;  // asked for most packets: no call when nothing was tagged
    return generic_match() ? 1 : 0;
}

int ws_tagged_anchor(int32_t* out) {
    const WsTag* e = T.any_tags ? generic_match() : nullptr;
    if (!e) return 0;
    if (out) *out = e->anchor;
    return 1;
}

const WsTag* ws_screen_tag(void) {
    if (ws_mode != 1 || ws_xnum == ws_xden || ws_present_native() || !source_known()) return nullptr;
    if (!T.any_tags) return nullptr;
    const uint32_t key = psx_gpu_packet_key(gpu_ws_cmd_source() - 4);
    if (key == 0) return nullptr;
    const uint32_t home = home_of(key, kBig);
    for (uint32_t i = 0; i < 8; ++i) {
        const WsTag* e = &T.tags[(home + i) & (kBig - 1)];
        if (e->key == key && e->guard && current(e->stamp) && packet_matches(e->count, e->hash)) return e;
    }
    return nullptr;
}

namespace {
int explicit_hud_anchor_now(int32_t* out);
struct HudAnchor {
    int found;
    int32_t anchor;
};
WsDrawMemo<HudAnchor> s_explicit;
}  // namespace

// A draw asks this up to three times: it looks (and counts) once.
int ws_explicit_hud_anchor(int32_t* out) {
    if (!T.any_hud) return 0;
    const HudAnchor a = s_explicit.get([] {
        HudAnchor h{0, 0};
        h.found = explicit_hud_anchor_now(&h.anchor);
        return h;
    });
    if (a.found && out) *out = a.anchor;
    return a.found;
}

namespace {
int explicit_hud_anchor_now(int32_t* out) {
    const uint32_t src = gpu_ws_cmd_source();
    const int32_t n = gpu_ws_cmd_words();
    if (src == 0xFFFFFFFFu || (src & 3) || n < 1 || n > 12) return 0;
    const uint32_t phys = src & 0x1FFFFFFFu;
    if (phys >= g_psx_ram_size && !psx_mod_gpu_dma_memory_contains(src, 4u * (uint32_t)n)) return 0;
    const uint32_t key = psx_gpu_packet_key(src);
    if (key == 0) return 0;
    if (s_hud_find_gen != s_hud_gen || s_hud_find_key != key) {
        s_hud_find_entry =
            slots_marked(T.hud_marks, home_of(key, kBig), 8) ? find_anchor(T.hud, kBig, key) : nullptr;
        s_hud_find_gen = s_hud_gen;
        s_hud_find_key = key;
    }
    const AnchorTag* e = s_hud_find_entry;
    if (!e) return 0;
    if (!current_signed(e->stamp)) {
        T.hud_stats.stale += 1;
        return 0;
    }
    if (!packet_matches(e->count, e->hash)) {
        T.hud_stats.mismatches += 1;
        return 0;
    }
    T.hud_stats.hits += 1;
    T.hud_stats.last_hit_frame = ws_frame();
    if (out) *out = e->anchor;
    return 1;
}
}  // namespace

int ws_primitive_role(int32_t* hud_anchor, int32_t* world) {
    const RoleTag* e = role_entry();
    if (!e) return 0;
    if (hud_anchor) *hud_anchor = e->hud_anchor;
    if (world) *world = e->world;
    return 1;
}

int ws_screen_mask_tag_current(void) {
    if (!T.any_mask || !source_known()) return 0;
    const uint32_t key = psx_gpu_packet_key(gpu_ws_cmd_source());
    const AnchorTag* e = key ? find_anchor(T.mask, kBig, key) : nullptr;
    return e && e->count == 5 && guarded_current(e->stamp, e->count, e->hash) ? 1 : 0;
}

int ws_reveal_clear_tag_current(void) {
    if (!T.any_reveal) return 0;
    const uint32_t src = gpu_ws_cmd_source();
    if (src == 0xFFFFFFFFu || !in_ram_aligned(src)) return 0;
    const AnchorTag* e = find_anchor(T.reveal, kBig, src & 0x1FFFFFFFu);
    return e && guarded_current(e->stamp, e->count, e->hash) ? 1 : 0;
}

int ws_radial_tag_current(float* radius) {
    if (!T.any_radial || !source_known()) return 0;
    const uint32_t key = psx_gpu_packet_key(gpu_ws_cmd_source());
    if (key == 0) return 0;
    const uint32_t home = home_of(key, kSmall);
    for (uint32_t i = 0; i < 8; ++i) {
        const RadialTag* e = &T.radial[(home + i) & (kSmall - 1)];
        if (!e->used || e->key != key) continue;
        if (!guarded_current(e->stamp, e->count, e->hash)) return 0;
        if (radius) *radius = e->radius;
        return 1;
    }
    return 0;
}

int ws_repeat_tag_current(uint32_t* repeat) {
    if (!T.any_repeat) return 0;
    const uint32_t src = gpu_ws_cmd_source();
    if (src == 0xFFFFFFFFu || !in_ram_aligned(src)) return 0;
    const RepeatTag* e = find_used(T.repeat, kSmall, src & 0x1FFFFFFFu, &RepeatTag::used);
    if (!e || !guarded_current(e->stamp, e->count, e->hash)) return 0;
    if (repeat) *repeat = e->repeat;
    return 1;
}

int ws_background_tags_in_use(void) {
    return T.background_used;
}

namespace {
int prim_in_backdrop_now();
WsDrawMemo<int> s_backdrop;
int32_t s_dbg_match_n = 0, s_dbg_match_tagged = 0;

bool dbg_textured(uint8_t op) {
    return (op >= 0x20 && op <= 0x3F && (op & 4)) || (op >= 0x64 && op <= 0x67);
}

// The debug selection's answer for the executing packet; matches counted.
int dbg_selection_match(uint32_t src, int32_t words, const uint32_t* buf) {
    const uint8_t op = (uint8_t)(buf[0] >> 24);
    const bool textured = dbg_textured(op);
    bool match = false;
    switch (g_dbg_mode) {
        case 1: {
            const uint32_t a = src & 0x1FFFFFFFu;
            match = src != 0xFFFFFFFFu && a >= g_dbg_lo && a <= g_dbg_hi;
            break;
        }
        case 2:
            match = textured && words > 2 && (buf[2] >> 16) == g_dbg_clut;
            break;
        case 3:
            match = textured && words > 4 && ((buf[4] >> 16) & 0x1FFu) == (g_dbg_clut & 0x1FFu);
            break;
        case 4:
            match = psx_ws_prim_is_tagged() != 0;
            break;
        case 5:
            match = textured && !psx_ws_prim_is_tagged();
            break;
        case 6:
            match = textured;
            break;
        case 7:
            match = true;
            break;
        case 8:
            match = !textured;
            break;
        default:
            break;
    }
    if (!match) return 0;
    ++s_dbg_match_n;
    if (g_dbg_mode == 4 || (g_dbg_mode != 5 && psx_ws_prim_is_tagged())) ++s_dbg_match_tagged;
    return 1;
}
}  // namespace

void psx_ws_dbg_gate_frame_snapshot(void) {
    g_dbg_match_n = s_dbg_match_n;
    g_dbg_match_tagged = s_dbg_match_tagged;
    s_dbg_match_n = s_dbg_match_tagged = 0;
}

// Weak so that renderer tests can report a class of their own. A draw asks
// for each target it draws: it looks (and counts) once.
__attribute__((weak)) int psx_ws_prim_in_backdrop(void) {
    return s_backdrop.get(prim_in_backdrop_now);
}

namespace {
int prim_in_backdrop_now() {
    const uint32_t src = gpu_ws_cmd_source();
    const int32_t n = gpu_ws_cmd_words();
    const uint8_t op = (uint8_t)(gpu_ws_cmd_buf()[0] >> 24);
    if (T.background_used && ws_mode == 2 && !ws_present_decision()) {
        const int32_t d = (int32_t)(ws_frame() - (uint32_t)T.background_frame);
        if (d >= 0 && d <= 2 && src != 0xFFFFFFFFu && n >= 1 && n <= 12 && (src & 0x1FE00003u) == 0) {
            AnchorTag* e = find_anchor(T.background, kBig, src & 0x1FFFFFFFu);
            if (e) {
                if (!current_signed(e->stamp)) {
                    T.background_stats.stale += 1;
                } else if (packet_matches(e->count, e->hash)) {
                    T.background_stats.hits += 1;
                    T.background_stats.last_hit_frame = ws_frame();
                    return 1;
                } else {
                    T.background_stats.mismatches += 1;
                }
            }
        }
    }
    if (g_dbg_mode != 0) return dbg_selection_match(src, n, gpu_ws_cmd_buf());
    if (src != 0xFFFFFFFFu) {
        if ((uint32_t)bdg_src_frame != ws_frame()) {
            bdg_src_frame = (int32_t)ws_frame();
            g_bdg_src_lo = g_bdg_src_hi = src;
        }
        if (src < g_bdg_src_lo) g_bdg_src_lo = src;
        if (src > g_bdg_src_hi) g_bdg_src_hi = src;
        int32_t world = 0;
        if (ws_primitive_role(nullptr, &world) && world) return 0;
    }
    if (ws_nw_textured_edges && op >= 0x20 && op <= 0x3F && (op & 4)) return 2;
    const int32_t f = (int32_t)ws_frame();
    if (ws_nw_phase_backdrop) {
        if (s_bg_phase_frame == f) return s_bg_phase_over ? 0 : 1;
        s_bg_phase_frame = f;
        s_bg_phase_over = 0;
        return 1;
    }
    if (s_bg_phase_frame != f) {
        s_bg_phase_frame = f;
        s_bg_phase_over = 0;
    }
    if (s_bg_phase_over) return 0;
    return ws_mode != 0 && src != 0xFFFFFFFFu ? psx_ws_prim_is_tagged() : 0;
}
}  // namespace

void gpu_ws_get_tag_stats(WsTagStats* hud, WsTagStats* background) {
    if (hud) *hud = T.hud_stats;
    if (background) *background = T.background_stats;
}

void ws_tags_reset(void) {
    memset(T.hud, 0, sizeof T.hud);
    memset(T.background, 0, sizeof T.background);
    memset(T.reveal, 0, sizeof T.reveal);
    memset(T.mask, 0, sizeof T.mask);
    memset(T.radial, 0, sizeof T.radial);
    memset(T.repeat, 0, sizeof T.repeat);
    T.background_used = 0;
    T.any_hud = T.any_reveal = T.any_mask = T.any_radial = T.any_repeat = 0;
    memset(T.hud_marks, 0, sizeof T.hud_marks);
    s_hud_gen += 1;
}

// The tag part of the render-pass checkpoint: the tables whole, with the
// background bookkeeping and the sprite-tag stamp.
size_t ws_tags_checkpoint_bytes(void) {
    return sizeof T + sizeof ws_last_tag_stamp + sizeof ws_background_tag_frame;
}
void ws_tags_checkpoint_save(uint8_t* out) {
    memcpy(out, &T, sizeof T);
    memcpy(out + sizeof T, &ws_last_tag_stamp, sizeof ws_last_tag_stamp);
    memcpy(out + sizeof T + sizeof ws_last_tag_stamp, &ws_background_tag_frame,
           sizeof ws_background_tag_frame);
}
void ws_tags_checkpoint_restore(const uint8_t* in) {
    memcpy(&T, in, sizeof T);
    s_hud_gen += 1;
    memcpy(&ws_last_tag_stamp, in + sizeof T, sizeof ws_last_tag_stamp);
    memcpy(&ws_background_tag_frame, in + sizeof T + sizeof ws_last_tag_stamp,
           sizeof ws_background_tag_frame);
}

}  // extern "C"
