// Configuration records and their readers and writers: game.toml into
// GameConfig (with its RuntimeConfig), settings.toml into UserSettings and
// back, game_options.toml into GameOption lists, the BIOS profile, the value
// parsers they share and the overlay code-generation hash. Start-up calls the
// readers once on the main thread and owns the records afterwards.
//
// Error model: the game.toml, game_options.toml and BIOS-profile readers throw
// (std::runtime_error with one sentence, or toml11's own exceptions); each has
// a bool wrapper that catches and hands the sentence to an optional string.
// settings.toml is read leniently and never throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <toml.hpp>

// Internal-resolution presets shared by every reader and the launcher.
struct PsxIrPreset {
    const char* key;    // lower-case text as written in files
    const char* label;  // text shown to the user
    int32_t lines;      // 1 = native, -1 = display, else output lines
};
inline constexpr int kPsxIrPresetCount = 8;
extern const PsxIrPreset k_psx_ir_presets[kPsxIrPresetCount];

// A preset key (any letter case) or decimal digits giving 2..8640 lines;
// `out_lines` is written only on success.
bool psx_ir_parse(const char* text, int32_t* out_lines);

namespace Karvo {
struct PS1ExeHeader;
}

namespace KarvoV4 {

using Path = std::filesystem::path;

// ---- Value parsers -------------------------------------------------------

// Hexadecimal text (optional blanks, sign, 0x) to 32 bits; throws
// "config field '<field>': expected hex string, got '<text>' (stoul)".
uint32_t parse_hex(const std::string& text, const std::string& field);
// game.toml form: "analog" 1, "digital" 2, else fallback; "hybrid" throws.
int pad_mode_from_string(const std::string& text, int fallback);
// settings.toml form: "analog"/"hybrid" 1, "digital" 2, else fallback.
int pad_mode_from_settings_string(const std::string& text, int fallback);
const char* pad_mode_to_string(int mode);  // 2 "digital", else "analog"
// "W:H" with sides 1..99, between 4:3 and 32:9 inclusive.
bool parse_aspect_ratio(const std::string& text, int32_t* out_width, int32_t* out_height);
// Integer or float value of table[key] as a double; toml11 errors otherwise.
double toml_number(const toml::value& table, const std::string& key);

// ---- Project root and output stem ---------------------------------------

// Absolute form used by every reader: network and rooted paths stay as given.
Path make_absolute_config_path(const Path& path);
// Nearest of the file's folder and its 7 ancestors holding .gitignore, .git or
// CMakeLists.txt; the file's folder when none does.
Path find_project_root(const Path& file_path);
// Drops one final ".bin"/".exe" (any case) from a name longer than 3 characters.
std::string derive_out_stem(const std::string& file_name);

// ---- game.toml records ----------------------------------------------------

struct WidescreenSignedBoundSite {
    uint32_t address;   // guest address as written
    uint32_t expected;  // LUI or ADDIU/ORI word
};
struct WidescreenMaskedRejectSite {
    uint32_t address;      // guest address as written, word-aligned
    uint32_t expected;     // BNE reg,zero word
    uint32_t reject_mask;  // non-zero
};
struct WidescreenCullKeepSite {
    uint32_t address;   // guest address as written
    uint32_t expected;  // SLT/SLTU/SLTI/SLTIU word
    uint32_t result;    // 0 or 1
};
struct WidescreenCullScaleSite {
    uint32_t address;      // guest address as written
    uint32_t expected;     // SLT/SLTU word
    uint32_t operand;      // 0 = rs, 1 = rt
    uint32_t half_extent;  // 1..1024
};
struct WidescreenAngleSite {
    uint32_t address;   // guest address as written, word-aligned
    uint32_t expected;  // ADDI/ADDIU rt,zero,imm word
};
struct WidescreenAspectConeSite {
    uint32_t address;          // guest address as written, word-aligned
    uint32_t expected;         // SLT or SLTI word
    int32_t cosine_threshold;  // 1..1023
    uint32_t object_reg;       // 0..31
    uint32_t x_reg;            // 0..31
    uint32_t z_reg;            // 0..31
    uint32_t y_reg;            // 0..31
    bool queue_guard;          // default true
};
struct DrawDistanceClamp {
    uint32_t address;   // guest address as written
    uint32_t expected;  // ALU word that reads reg
    uint32_t reg;       // 1..31
    int32_t max;        // largest value the register may hold
};
static_assert(sizeof(DrawDistanceClamp) == 16);  // handed on as a 16-byte record array
struct RovedeilerPatch {
    std::string id;        // unique, non-empty
    uint32_t address;      // guest address as written, word-aligned
    uint32_t expected;     // word that must be found there
    uint32_t replacement;  // word that replaces it
    std::string note;      // free text, may be empty
};

struct RuntimeConfig {
    struct LanguageOption {
        std::string code;   // language code, non-empty
        std::string label;  // shown text; the code when not given
    };
    struct WarmCdRoute {
        uint32_t arm_lba = 0;                 // 0..0x7FFFFFFF
        std::vector<uint32_t> lbas;           // 1..64 entries, each 0..0x7FFFFFFF
        uint32_t instant_max_per_frame = 32;  // 1..4096
    };
    struct RamGate {
        uint32_t addr = 0;            // main-RAM address, aligned to size
        uint32_t size = 4;            // 1, 2 or 4 bytes
        uint32_t mask = 0xFFFFFFFFu;  // applied before the compare
        uint32_t value = 0;           // value the masked word must hold
    };

    bool has_debug_port = false;
    uint16_t debug_port = 0;  // TCP port, 0..65535
    std::string language = "en";
    std::vector<LanguageOption> languages;
    bool has_window_title = false;
    std::string window_title;
    bool has_controller = false;
    std::string controller;  // lower-cased: "digital" or "dualshock"
    bool has_memcard_dir = false;
    Path memcard_dir;  // absolute
    bool has_disc_speed = false;
    std::string disc_speed;  // interpreted by start-up
    bool has_instant_max_per_frame = false;
    uint32_t instant_max_per_frame = 0;  // 1..4096 when set
    std::vector<WarmCdRoute> warm_cd_routes;
    bool fast_boot = false;
    bool openbios = true;
    bool bios_hle = true;
    bool bios_hle_keep_intro = false;
    bool hide_hidden_mod_features = false;
    bool hle_scheduler = true;
    bool has_hle_scheduler = false;  // the key is in game.toml
    bool overlay_cache = false;
    bool overlay_capture_history = false;
    std::string overlay_capture_persist_dir;  // project-relative, unresolved
    bool turbo_loads = false;
    bool has_turbo_loads = false;
    bool offer_turbo_loads = false;
    bool has_offer_turbo_loads = false;
    bool turbo_audio_sink = false;
    bool idle_skip = false;
    bool has_overlay_autocompile_cmd = false;  // present and non-empty
    std::string overlay_autocompile_cmd;
    bool has_overlay_autocompile_cmd_tcc = false;  // present and non-empty
    std::string overlay_autocompile_cmd_tcc;
    std::string overlay_backend;
    bool has_overlay_region_floor = false;
    uint32_t overlay_region_floor = 0;  // physical 0x10000..0x7FFFFF, segment bits kept
    std::vector<uint32_t> overlay_native_block;
    bool has_tempa_timing = false;  // the [tempa_timing] table exists
    std::string mode = "stock";     // lower-cased, not validated
    int32_t extra_early = 0;        // 0..60
    int32_t extra_late = 0;         // 0..60
    // [video]
    int32_t supersampling = 1;            // 1..32
    int32_t depth24_trailing_margin = 8;  // 0..64
    int32_t internal_resolution = 0;      // lines; 0 = not set, 1 native, -1 display
    bool dynamic_resolution = false;
    int32_t dynamic_resolution_min = 720;      // lines, as internal_resolution
    int32_t resolution_reference_lines = 240;  // 120..1024
    int32_t window_width = 0;                  // pixels; 0 = not set, else 640..7680
    bool antialiasing = true;
    int32_t antialiasing_mode = 0;  // 0 off, 1 fxaa, 2 fxaa_hq
    int32_t supersample = 1000;     // thousandths, 1000..4000
    int32_t texture_filtering = 0;  // 0 nearest, 1 bilinear, 3 xbr
    int32_t fmv_filter = 0;         // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
    int32_t renderer = 1;           // 0 software, 1 opengl, 2 vulkan
    bool geometry_correction = false;
    bool perspective_texturing = false;
    bool pgxp_cpu_mode = false;
    double pgxp_tolerance = 0.5;  // pixels
    bool has_pgxp_tolerance = false;
    bool pgxp_position_fallback = true;
    bool has_pgxp_position_fallback = false;
    bool pgxp_preserve_projection = false;
    bool pgxp_depth_buffer = false;
    bool fmv_chroma_smoothing = false;
    int32_t texture_lod = 0;            // 0 off, 1 mipmap
    int32_t anisotropic_filtering = 1;  // 1..16
    bool accurate_blending = true;
    bool pgxp_color_correction = false;
    int32_t pgxp_seam = 0;                 // 0 off, 1 fine, 2 wide
    double pgxp_depth_threshold = 4096.0;  // depth units
    bool pgxp_mod_only = false;
    bool offer_vulkan = false;
    bool texture_window_batching = false;
    bool render_thread = false;
    bool frame_generation = false;
    int32_t frame_generation_method = 0;  // 0 redraw, 1 reprojection
    // [timing]
    int32_t guest_cycle_scale = 1;  // 1..64
    bool guest_cycle_scale_gated = false;
    std::vector<RamGate> guest_cycle_scale_gate;  // at most 8
    // [video], continued
    bool present_thread = false;
    bool low_latency_input = true;
    int32_t vsync = 1;  // 0 off, 1 on, -1 adaptive, 2 vrr
    bool frame_interpolation = false;
    int32_t frame_interpolation_fps = 0;  // 0 = display, else >= 90
    bool offer_frame_interpolation = true;
    int32_t crt_filter = 0;  // 0 raw, 1 crt, 2 composite, 3 trinitron
    bool scanlines = false;
    double scanline_strength = 0.5;  // 0..1
    bool auto_skip_fmv = false;
    bool offer_skip_fmv = true;
    uint32_t fmv_skip_total_table = 0;  // guest address
    uint32_t fmv_skip_movie_id = 0;
    uint32_t fmv_skip_end_total = 0;
    bool fmv_skip_no_xa = false;
    uint32_t fmv_skip_no_xa_hold = 4;  // vblanks, 4..3600
    int32_t aspect_ratio_width = 4;    // 1..99
    int32_t aspect_ratio_height = 3;   // 1..99
    // [audio]
    int32_t buffer_ms = 180;  // 30..500
    bool spu_hq = false;
    // [controller]
    bool has_pad_mode = false;   // any pad-mode key given
    int32_t pad_mode_p1 = 1;     // 1 analog, 2 digital
    int32_t pad_mode_p2 = 1;     // 1 analog, 2 digital
    bool has_p1_device = false;  // non-empty p1_device
    bool has_p2_device = false;  // non-empty p2_device
    std::string p1_device;
    std::string p2_device;
    bool lock_mode = false;
    bool lock_device = false;
    bool has_deadzone = false;
    int32_t deadzone = 0;  // 0..32767
    bool has_multitap_port = false;
    int32_t multitap_port = 1;           // 1 or 2
    std::string direct_shortcut;         // rewind, save_state_menu, fast_forward(_toggle)
    std::string direct_shortcut_button;  // verbatim
    bool has_multitap_analog = false;
    bool multitap_analog = true;
    bool has_multitap = false;
    bool multitap = true;
    bool legacy_pad_config = false;
    bool has_anti_deadzone = false;
    int32_t anti_deadzone = 0;  // 0..32767
};

struct GameConfig {
    Path config_path;   // absolute path of the file read
    Path project_root;  // base of relative paths
    std::string name;
    std::string id;
    std::string region;
    int32_t players = 0;  // low 32 bits of [game] players
    Path exe_path;
    uint32_t load_address = 0;  // guest address of the code image
    uint32_t entry_pc = 0;      // guest address
    uint32_t text_size = 0;     // bytes
    uint32_t stack_base = 0;    // guest address
    std::vector<Path> discs;
    std::vector<std::string> disc_serials;
    bool has_disc_crc = false;
    uint32_t disc_crc = 0;  // CRC-32 of the disc
    std::string disc_sha1;  // lower-case hex text
    // [netplay]
    bool require_cue = false;
    int32_t required_tracks = 0;
    bool has_required_leadout_lba = false;
    uint32_t required_leadout_lba = 0;           // sectors
    std::string required_disc_fp;                // lower-cased
    std::vector<std::string> required_disc_fps;  // lower-cased
    std::string local_viewport;                  // "" or "vertical_split"
    std::string local_viewport_aspect;           // "", "16:9", "21:9", "fixed", "adaptive"
    std::string local_viewport_renderer;         // "", "native_wide", "projection"
    std::vector<uint32_t> local_viewport_width;  // at most 16 main-RAM sites
    uint32_t local_viewport_state_addr = 0;      // guest address, 0 = none
    std::vector<uint32_t> local_viewport_state_values;
    bool content_negotiation = false;
    // [rovedeiler]
    Path seeds_path;
    Path bios_thunks_path;
    Path bios_config_path;
    Path out_dir;
    bool strict = false;
    std::string discovery;  // "whole-image" or "reachable"
    std::string out_stem;
    std::vector<RovedeilerPatch> instruction_patches;
    RuntimeConfig runtime;
    // [widescreen]
    std::vector<uint32_t> sprite_tag_funcs;
    uint32_t sprite_anchor_addr = 0;  // guest address
    bool hud_sprt_squash = false;
    bool auto_ui_squash = false;
    bool auto_ui_in_place = false;
    bool auto_ui_proportional = false;
    // [data_shards], [rovedeiler] lists, [load_accel.vsync_query]
    std::vector<uint32_t> data_shard_funcs;
    std::vector<uint32_t> mod_function_entry_funcs;
    std::vector<uint32_t> mod_instruction_sites;
    std::vector<uint32_t> hot_funcs;
    bool load_charge_batch = false;
    std::vector<uint32_t> load_charge_batch_funcs;
    uint32_t vsync_query_func = 0;               // guest address
    uint32_t vsync_query_counter_addr = 0;       // guest address
    uint32_t vsync_query_gpustat_ptr_addr = 0;   // guest address
    uint32_t vsync_query_timer1_ptr_addr = 0;    // guest address
    uint32_t vsync_query_timer1_cache_addr = 0;  // guest address
    std::vector<uint32_t> event_horizon_sites;
    std::vector<uint32_t> event_horizon_extra_sites;
    bool event_horizon_any = false;
    // [widescreen.cull] site lists
    std::vector<uint32_t> cull_bias;
    std::vector<uint32_t> cull_bias_lower;
    std::vector<uint32_t> cull_range;
    std::vector<uint32_t> cull_a1;
    std::vector<uint32_t> cull_screen_x;
    std::vector<uint32_t> cull_slti;
    std::vector<uint32_t> cull_slti_lower;
    std::vector<uint32_t> cull_bltz;
    std::vector<uint32_t> cull_negsub;
    std::vector<uint32_t> cull_vxrange;
    std::vector<uint32_t> cull_depth;
    std::vector<uint32_t> cull_plane_nx;
    std::vector<uint32_t> cull_xclip_load;
    std::vector<uint32_t> cull_nclip_keep;
    std::vector<uint32_t> cull_nclip_exact;
    std::vector<uint32_t> cull_branch_keep;
    std::vector<WidescreenCullKeepSite> cull_keep;
    std::vector<WidescreenCullScaleSite> cull_scale;
    std::vector<WidescreenAngleSite> cull_angle;
    std::vector<WidescreenAspectConeSite> aspect_cone_sites;
    uint32_t aspect_cone_forward_addr = 0;                  // guest address, halfword-aligned
    uint32_t aspect_cone_object_type_offset = 0;            // bytes, 0..65535
    uint32_t aspect_cone_object_reg = 0;                    // 0..31
    uint32_t aspect_cone_x_reg = 0;                         // 0..31
    uint32_t aspect_cone_z_reg = 0;                         // 0..31
    uint32_t aspect_cone_y_reg = 0;                         // 0..31
    uint32_t aspect_cone_hysteresis_pixels = 0;             // 0..256
    uint32_t aspect_cone_queue_reserve = 0;                 // 0..256
    uint32_t aspect_cone_queue_count_addrs[3] = {0, 0, 0};  // guest addresses
    uint32_t aspect_cone_queue_capacities[3] = {0, 0, 0};   // 1..32767
    uint32_t aspect_cone_queue_type_masks[3] = {0, 0, 0};   // disjoint bit masks
    uint32_t cull_guard_pixels = 0;                         // 0..256
    uint32_t cull_activation_guard_pixels = 0;              // 0..256
    std::vector<uint32_t> cull_w_imms;
    std::vector<uint32_t> cull_h_imms;
    std::vector<uint32_t> backdrop_x;
    std::vector<uint32_t> backdrop_unsquash;
    std::vector<uint32_t> dome_call_sites;
    bool auto_screen_x = false;
    bool auto_backdrop = false;
    bool full_2d = false;
    bool gte_game_mode = false;
    bool precise_nclip = false;
    uint32_t gameplay_state_addr = 0;  // guest address, 0 = none
    std::vector<uint32_t> gameplay_state_values;
    bool native_wide = false;
    bool nw_hud_corners = false;
    uint32_t nw_left_hud_packet_lo = 0;  // half-open range [lo, hi)
    uint32_t nw_left_hud_packet_hi = 0;
    bool nw_backdrop = false;
    bool clear_reveal = false;
    bool nw_flat_backdrop = false;
    bool nw_phase_backdrop = false;
    bool nw_textured_edges = false;
    int32_t nw_textured_edge_scale = 0;  // 0 or percent 100..400
    bool nw_full_mirror = false;
    std::vector<WidescreenSignedBoundSite> signed_x_bounds;
    bool offer = false;
    bool offer_vulkan = false;
    bool adaptive_view = false;
    bool offer_ultrawide = false;
    // [widescreen.bg2d]
    uint32_t bg2d_count_site = 0;  // guest addresses of the sites
    uint32_t bg2d_startcol_site = 0;
    uint32_t bg2d_startx_site = 0;
    uint32_t bg2d_stream_left_site = 0;
    uint32_t bg2d_stream_right_site = 0;
    uint32_t bg2d_bufbase_site = 0;
    uint32_t bg2d_cap_site = 0;
    uint32_t bg2d_layer_base = 0;  // guest data addresses
    uint32_t bg2d_ring_base = 0;
    uint32_t bg2d_map_size_addr = 0;
    uint32_t bg2d_layer_stride_addr = 0;
    uint32_t bg2d_ring_cols = 0;  // power of two
    uint32_t bg2d_layer_count = 0;
    uint32_t bg2d_layer_struct_stride = 0;  // bytes
    uint32_t bg2d_init_func = 0;            // guest address
    uint32_t bg2d_packet_cap = 0;
    std::vector<uint32_t> cull_bgez;
    std::vector<uint32_t> cull_clip_edge_x_load;
    int32_t cull_clip_edge_width = 0;  // pixels, 0 or 1..1024
    std::vector<WidescreenMaskedRejectSite> cull_masked_reject;
    std::vector<DrawDistanceClamp> draw_distance_clamps;
};

// Reads game.toml; throws on the first problem (see the file comment).
GameConfig load_game_config(const Path& path);
// Same, catching every exception: false and its text in *error.
bool load_game_config(const Path& path, GameConfig& out, std::string* error);
// The reader on a table already built: `config_path` names it in messages
// and `project_root` anchors its relative paths. A given `header` stands for
// the executable's (it is not opened), so layout keys missing from [game]
// come from it exactly as from the file's. Throws as load_game_config.
GameConfig game_config_from_table(const toml::value& root, const Path& config_path, const Path& project_root,
                                  const Karvo::PS1ExeHeader* header);

// The run-time tables of a parsed game.toml; called by load_game_config.
RuntimeConfig parse_runtime_block(const toml::value& root, const Path& project_root);
// [[draw_distance.clamp]] of a parsed game.toml.
std::vector<DrawDistanceClamp> parse_draw_distance_clamps(const toml::value& root, const Path& config_path);
// True when `insn` is an ALU instruction that reads register `reg` (1..31).
bool draw_distance_clamp_reads(uint32_t insn, uint32_t reg);

// FNV-1a over the settings that change generated overlay code; order-free.
uint32_t overlay_codegen_config_hash(const GameConfig& config);

// ---- settings.toml --------------------------------------------------------

template <typename T>
struct Setting {
    bool set = false;  // key read, or chosen in the launcher
    T value{};
};
template <typename T>
struct PortSettings {
    bool set[5] = {false, false, false, false, false};  // port 1 first
    T value[5]{};
};
struct AspectRatio {
    int32_t width = 4;   // 1..99
    int32_t height = 3;  // 1..99
};

struct UserSettings {
    bool parse_failed = false;                       // the file exists but is not valid TOML
    std::string read_error;                          // it exists but cannot be read (why), else empty
    Setting<int32_t> renderer{false, 1};             // 0 software, 1 opengl, 2 vulkan
    Setting<int32_t> supersampling{false, 1};        // 1..32
    Setting<int32_t> internal_resolution{false, 0};  // lines, 1 native, -1 display
    Setting<bool> dynamic_resolution{false, false};
    Setting<int32_t> dynamic_resolution_min{false, 720};  // lines
    Setting<int32_t> window_width{false, 1280};           // pixels, 640..7680
    Setting<bool> antialiasing{false, true};
    Setting<int32_t> texture_filtering{false, 0};  // 0 nearest, 1 bilinear, 3 xbr
    Setting<int32_t> fmv_filter{false, 0};         // 0 nearest .. 3 bicubic
    Setting<bool> geometry_correction{false, false};
    Setting<bool> perspective_texturing{false, false};
    Setting<int32_t> crt_filter{false, 0};  // 0 raw .. 3 trinitron
    Setting<bool> scanlines{false, false};
    Setting<double> scanline_strength{false, 0.5};  // 0..1
    Setting<double> fov_scale{false, 1.0};          // host applies (0, 8]
    Setting<bool> auto_skip_fmv{false, false};
    Setting<bool> turbo_loads{false, false};  // read for a warning, never written
    Setting<bool> fast_boot{false, false};
    Setting<bool> bios_hle{false, false};
    Setting<int32_t> fullscreen{false, 0};  // 0 windowed, 1 borderless, 2 exclusive
    Setting<bool> low_latency_input{false, true};
    Setting<bool> render_thread{false, false};
    Setting<bool> present_thread{false, false};
    Setting<bool> frame_generation{false, false};
    Setting<int32_t> vsync{false, 1};  // 0 off, 1 on, -1 adaptive, 2 vrr
    Setting<bool> frame_interpolation{false, false};
    Setting<int32_t> frame_interpolation_fps{false, 0};  // 0 auto or >= 90
    Setting<bool> skip_launcher{false, false};
    Setting<std::string> player_name{false, {}};
    Setting<std::string> lobby_url{false, {}};
    Setting<AspectRatio> aspect_ratio{false, {4, 3}};
    Setting<bool> adaptive_view{false, false};
    Setting<bool> rewind{false, false};
    Setting<int32_t> rewind_depth{false, 50};     // snapshots: 50, 100, 150, 200
    Setting<int32_t> rewind_interval{false, 15};  // frames: 1, 4, 8, 12, 15
    Setting<int32_t> rewind_pad{false, 1272};     // pad hotkey code 0..2098151
    Setting<int32_t> save_state_menu_pad{false, 2040};
    Setting<int32_t> fast_forward_pad{false, 1528};
    Setting<int32_t> fast_forward_toggle_pad{false, 0};
    Setting<bool> spu_hq{false, false};
    Setting<int32_t> frequency{false, 44100};  // Hz: 32000, 32040, 44100, 48000
    Setting<Path> bios_path{false, {}};
    Setting<Path> disc_path{false, {}};
    Setting<int32_t> disc_selected{false, 1};  // 1-based disc number
    Setting<Path> memcard_dir{false, {}};
    Setting<Path> card1{false, {}};
    Setting<Path> card2{false, {}};
    Setting<bool> enable1{false, true};
    Setting<bool> enable2{false, true};
    PortSettings<std::string> device{{false, false, false, false, false},
                                     {"keyboard", "none", "none", "none", "none"}};
    PortSettings<int32_t> pad_mode{{false, false, false, false, false},
                                   {1, 1, 1, 1, 1}};  // 1 analog, 2 digital
    PortSettings<int32_t> port_deadzone{{false, false, false, false, false},
                                        {3277, 3277, 3277, 3277, 3277}};  // 0..32767
    Setting<int32_t> deadzone{false, 3277};                               // 0..32767
    Setting<bool> multitap{false, true};
    Setting<bool> multitap_analog{false, true};
    Setting<std::string> language{false, "en"};
    Setting<std::string> tempa_timing_mode{false, "stock"};
    Setting<int32_t> tempa_extra_early{false, 0};  // 0..60
    Setting<int32_t> tempa_extra_late{false, 0};   // 0..60
};

// Per-port key names shared by the settings reader and writer.
extern const char* const kDevKeys[5];
extern const char* const kAnalogKeys[5];
extern const char* const kModeKeys[5];
extern const char* const kDzKeys[5];

// Lenient reader: never throws; only an unparseable file sets parse_failed,
// and one that cannot be read at all (a FIFO, a folder) sets read_error.
UserSettings load_user_settings(const Path& path);
// Writes only the set members, replacing the file atomically.
bool save_user_settings(const Path& path, const UserSettings& settings, std::string* error = nullptr);
// The caller's form: saves and reports a failure with one log line.
bool save_user_settings_logged(const Path& path, const UserSettings& settings);
// P relative to folder F when P lies inside F, else P unchanged.
Path relative_to_folder(const Path& path, const Path& folder);
// Sets `key = true|false` under [controller] without reformatting the file;
// refuses to replace a file that exists but cannot be read.
bool upsert_game_toml_controller_bool(const Path& path, const char* key, bool value,
                                      std::string* error = nullptr);

// ---- game_options.toml ----------------------------------------------------

struct GameOption {
    std::string name;
    uint32_t addr = 0;           // guest address
    uint32_t size = 0;           // bytes, 1 or 2
    uint32_t init_store_pc = 0;  // guest address, 0 = none
    bool has_range = false;      // `max` was given
    int64_t min = 0;
    int64_t max = 0;
};

// Empty list when the file is absent; throws on invalid content.
std::vector<GameOption> load_game_options(const Path& path);
bool load_game_options(const Path& path, std::vector<GameOption>& out, std::string* error);
// File name of the per-game options file: the id's [A-Za-z0-9._-] characters
// (else "game") plus ".options".
std::string game_options_file_name(const std::string& game_id);

// ---- BIOS profile ---------------------------------------------------------

struct BiosVector {
    uint32_t ram_addr;        // guest address
    uint32_t index_reg;       // register number
    uint32_t table_rom_addr;  // guest address
    uint32_t table_count;     // entries
    uint32_t table_ram_addr;  // guest address, 0 = none
};
struct BiosAlias {
    uint32_t ram_addr;    // guest address
    uint32_t target_key;  // dispatch key
};
struct AddressCopy {
    std::string name;
    uint32_t rom_lo;  // guest addresses
    uint32_t rom_hi;
    uint32_t ram_lo;
    uint32_t runtime_base;
    bool dispatch_in_ram;  // dispatch_key "ram"
    bool kernel_bless;
};
enum class InstallResume : uint32_t {
    Jalr = 0,         // resume through the call's return
    Fallthrough = 1,  // continue after the slot
    None = 2,         // no resume
};
struct InstallSlot {
    uint32_t ram_addr;     // guest address
    uint32_t len;          // bytes, default 16
    InstallResume resume;  // default Jalr
};
struct BiosConfig {
    Path config_path;
    Path project_root;
    std::string name;
    std::string id;
    Path image;
    uint32_t load_address = 0;  // guest address
    uint32_t entry_pc = 0;      // guest address
    uint32_t text_size = 0;     // bytes
    std::string image_sha256;
    bool image_redistributable = false;
    Path seeds;
    Path out_dir;
    bool strict = true;
    std::string out_stem;
    std::vector<BiosVector> bios_vectors;
    std::vector<BiosAlias> bios_aliases;
    std::vector<AddressCopy> address_copies;
    std::vector<InstallSlot> install_slots;
    uint32_t shell_entry_phys = 0;   // physical address, 0 = none
    uint32_t deliver_event_ret = 0;  // guest address, 0 = none
};

BiosConfig load_bios_config(const Path& path);
bool load_bios_config(const Path& path, BiosConfig& out, std::string* error);

}  // namespace KarvoV4
