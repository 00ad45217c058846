// Overlay code-generation configuration hash: FNV-1a over the GameConfig
// settings that change generated overlay code, with every list sorted so the
// order of sites in game.toml never changes the key. Start-up calls it once
// after load_game_config and hands the value to the overlay cache.
#include <algorithm>
#include <array>
#include <tuple>

#include "config/config_loader.h"

namespace KarvoV4 {

namespace {

// Running 32-bit FNV-1a state. The result depends on the order of calls, so callers must feed the
// same things in the same sequence to get comparable values.
class ConfigHash {
public:
    // The xor comes before the multiply, which is what makes this FNV-1a; the product wraps modulo
    // 2^32. A single zero byte fed to a fresh object gives 0x050C5D1F, so zeros do change the
    // state.
    void byte(uint8_t b) { h_ = (h_ ^ b) * 0x01000193u; }
    // Feeds the low byte first whatever the host's byte order: 0x80012345 goes in as 45, 23, 01,
    // 80.
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) byte(static_cast<uint8_t>(v >> (8 * i)));
    }
    // The closing zero byte is hashed too. Without it a label would run into the bytes after it,
    // and "ab" then "c" would equal "a" then "bc".
    void label(const char* s) {
        for (; *s; ++s) byte(static_cast<uint8_t>(*s));
        byte(0);
    }
    // Takes the list by value because it sorts and removes duplicates; the config itself keeps its
    // order. The count goes in before the values, so a value can't drift from one list into the
    // next unnoticed. {8, 4, 8} is hashed as 2, 4, 8.
    void words(const char* name, std::vector<uint32_t> list) {
        label(name);
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
        u32(static_cast<uint32_t>(list.size()));
        for (uint32_t v : list) u32(v);
    }
    uint32_t value() const { return h_; }

private:
    uint32_t h_ = 0x811C9DC5u;
};

// Sorts a copy by the given key. The sort is stable, so entries with equal keys stay in the order
// they were given.
template <typename T, typename Key>
std::vector<T> sorted(std::vector<T> v, Key key) {
    std::stable_sort(v.begin(), v.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
    return v;
}

}  // namespace

// Labels, their order and the width of each value are all part of the result. Changing one of them
// gives existing configurations a new hash, even if their settings are the same.
uint32_t overlay_codegen_config_hash(const GameConfig& c) {
    ConfigHash h;
    h.label("karvo-overlay-config-v1");
    h.words("sprite_tag_funcs", c.sprite_tag_funcs);
    h.words("mod_function_entry_funcs", c.mod_function_entry_funcs);
    // A group under such a test adds nothing when empty, not even its label, so a game that
    // doesn't use it hashes as if the group didn't exist. The unconditional lists add their label
    // and a zero count instead.
    if (!c.cull_masked_reject.empty()) {
        h.label("cull_masked_reject");
        h.u32(static_cast<uint32_t>(c.cull_masked_reject.size()));
        for (const auto& s :
             sorted(c.cull_masked_reject, [](const auto& s) { return s.address & 0x1FFFFFFFu; })) {
            // The segment bits are dropped here and in the sort key, so 0x80012340 and 0xA0012340
            // count as the same site.
            h.u32(s.address & 0x1FFFFFFFu);
            h.u32(s.expected);
            h.u32(s.reject_mask);
        }
    }
    if (!c.mod_instruction_sites.empty()) h.words("mod_instruction_sites", c.mod_instruction_sites);
    h.words("cull_bias", c.cull_bias);
    if (!c.cull_bias_lower.empty()) h.words("cull_bias_lower", c.cull_bias_lower);
    h.words("cull_range", c.cull_range);
    h.words("cull_a1", c.cull_a1);
    h.words("cull_screen_x", c.cull_screen_x);
    h.words("cull_slti", c.cull_slti);
    h.words("cull_slti_lower", c.cull_slti_lower);
    h.words("cull_bltz", c.cull_bltz);
    h.words("cull_negsub", c.cull_negsub);
    h.words("cull_vxrange", c.cull_vxrange);
    h.words("cull_depth", c.cull_depth);
    h.words("cull_plane_nx", c.cull_plane_nx);
    h.words("cull_xclip_load", c.cull_xclip_load);
    h.words("cull_nclip_keep", c.cull_nclip_keep);
    h.words("cull_nclip_exact", c.cull_nclip_exact);
    h.words("cull_branch_keep", c.cull_branch_keep);
    h.words("cull_w_imms", c.cull_w_imms);
    h.words("cull_h_imms", c.cull_h_imms);
    h.words("backdrop_x", c.backdrop_x);
    h.words("backdrop_unsquash", c.backdrop_unsquash);
    if (!c.cull_bgez.empty()) h.words("cull_bgez", c.cull_bgez);
    if (!c.cull_clip_edge_x_load.empty()) {
        h.words("cull_clip_edge_x_load", c.cull_clip_edge_x_load);
        // The width matters only with edge sites present, so it is hashed only then. An explicit
        // width wins, then the first entry of cull_w_imms as listed, then 320. With the loader's
        // starting list {320, 321} and no explicit width that gives 320.
        const uint32_t width = c.cull_clip_edge_width != 0 ? static_cast<uint32_t>(c.cull_clip_edge_width)
                               : !c.cull_w_imms.empty()    ? c.cull_w_imms.front()
                                                           : 320u;
        h.u32(width);
    }
    if (!c.local_viewport_width.empty()) h.words("local_viewport_width", c.local_viewport_width);

    h.label("flags");
    h.u32(c.auto_screen_x ? 1 : 0);
    h.u32(c.auto_backdrop ? 1 : 0);
    h.u32(c.bg2d_init_func);
    h.u32(c.cull_guard_pixels);
    h.u32(c.cull_activation_guard_pixels);

    h.label("signed_x_bounds");
    h.u32(static_cast<uint32_t>(c.signed_x_bounds.size()));
    for (const auto& s :
         sorted(c.signed_x_bounds, [](const auto& s) { return std::tuple(s.address, s.expected); })) {
        h.u32(s.address);
        h.u32(s.expected);
    }
    h.label("cull_keep");
    h.u32(static_cast<uint32_t>(c.cull_keep.size()));
    // The result is in the sort key as well, so two entries that differ in nothing else still sort
    // the same way each time.
    for (const auto& s :
         sorted(c.cull_keep, [](const auto& s) { return std::tuple(s.address, s.expected, s.result); })) {
        h.u32(s.address);
        h.u32(s.expected);
        h.u32(s.result);
    }
    if (!c.cull_scale.empty()) {
        h.label("cull_scale");
        h.u32(static_cast<uint32_t>(c.cull_scale.size()));
        for (const auto& s : sorted(c.cull_scale, [](const auto& s) { return s.address; })) {
            h.u32(s.address);
            h.u32(s.expected);
            h.u32(s.operand);
            h.u32(s.half_extent);
        }
    }
    h.label("cull_angle");
    h.u32(static_cast<uint32_t>(c.cull_angle.size()));
    for (const auto& s :
         sorted(c.cull_angle, [](const auto& s) { return std::tuple(s.address, s.expected); })) {
        h.u32(s.address);
        h.u32(s.expected);
    }
    h.label("aspect_cone");
    h.u32(static_cast<uint32_t>(c.aspect_cone_sites.size()));
    for (const auto& s :
         sorted(c.aspect_cone_sites, [](const auto& s) { return std::tuple(s.address, s.expected); })) {
        h.u32(s.address);
        h.u32(s.expected);
        h.u32(static_cast<uint32_t>(s.cosine_threshold));
        h.u32(s.object_reg);
        h.u32(s.x_reg);
        h.u32(s.z_reg);
        h.u32(s.y_reg);
        h.u32(s.queue_guard ? 1 : 0);
    }
    // These scalars and the triples after them carry no labels of their own; their position alone
    // tells them apart. Add new ones in a labelled group rather than in the middle.
    for (uint32_t v : {c.aspect_cone_forward_addr, c.aspect_cone_object_type_offset, c.aspect_cone_object_reg,
                       c.aspect_cone_x_reg, c.aspect_cone_z_reg, c.aspect_cone_y_reg,
                       c.aspect_cone_hysteresis_pixels, c.aspect_cone_queue_reserve})
        h.u32(v);
    // The three entries of each array are hashed in place, unsorted, so swapping two of them
    // changes the value.
    for (const uint32_t* triple :
         {c.aspect_cone_queue_count_addrs, c.aspect_cone_queue_capacities, c.aspect_cone_queue_type_masks})
        for (int i = 0; i < 3; ++i) h.u32(triple[i]);

    h.label("instruction_patches");
    h.u32(static_cast<uint32_t>(c.instruction_patches.size()));
    // A patch's id and note are left out: renaming or describing a patch differently keeps the
    // hash, while a new address, expected word or replacement changes it.
    for (const auto& p : sorted(c.instruction_patches, [](const auto& p) {
             return std::tuple(p.address & 0x1FFFFFFFu, p.expected, p.replacement);
         })) {
        h.u32(p.address & 0x1FFFFFFFu);
        h.u32(p.expected);
        h.u32(p.replacement);
    }
    h.label("load_charge_batch");
    h.u32(c.load_charge_batch ? 1 : 0);
    // Sorted but not stripped of duplicates, unlike words(). The loader may have filled this list
    // from hot_funcs, and then hot_funcs reaches the hash through here.
    std::vector<uint32_t> funcs = c.load_charge_batch_funcs;
    std::sort(funcs.begin(), funcs.end());
    h.u32(static_cast<uint32_t>(funcs.size()));
    for (uint32_t v : funcs) h.u32(v);
    return h.value();
}

}  // namespace KarvoV4
