/* Widening margin and guest cull sites: the setters the host calls with the
 * `[widescreen.cull]` keys of game.toml, the mod runtime's native-wide NCLIP
 * sites and the queries of the debug server. The interpreter's lookups and
 * hooks are declared in ws_interp_sites.h. Guest (main) thread only. */
#ifndef KARVO_RUNTIME_GPU_WS_CULL_SITES_H
#define KARVO_RUNTIME_GPU_WS_CULL_SITES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { WS_SITE_CAP = 256, WS_SIGNED_BOUND_CAP = 64, WS_CULL_IMM_CAP = 8 };

typedef struct WsCullKeepSite {
    uint32_t address;  /* 29-bit guest address */
    uint32_t expected; /* instruction word at the site */
    uint32_t result;   /* 0 or 1 while the margin is positive */
} WsCullKeepSite;

typedef struct WsCullScaleSite {
    uint32_t address;
    uint32_t expected;
    uint32_t operand;    /* 0 = rs, 1 = rt */
    int32_t half_extent; /* guest pixels; <= 0 leaves the operand alone */
} WsCullScaleSite;

typedef struct WsMaskedRejectSite {
    uint32_t address;
    uint32_t expected;
    uint32_t reject_mask; /* off-screen flags that still reject while widened */
} WsMaskedRejectSite;

typedef struct WsNclipSite {
    uint32_t address;
    uint32_t instruction; /* BLTZ, BGEZ, BLEZ or BGTZ */
} WsNclipSite;

void gpu_ws_set_cull_guard_pixels(int pixels);
void gpu_ws_set_activation_guard_pixels(int pixels);
int gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int bias_count, const uint32_t* slti, int slti_count,
                                   const uint32_t* range, int range_count);
int gpu_ws_set_bias_lower_cull_sites(const uint32_t* list, int n);
int gpu_ws_set_slti_lower_cull_sites(const uint32_t* list, int n);
int gpu_ws_set_negsub_cull_sites(const uint32_t* list, int n);
int gpu_ws_set_vxrange_cull_sites(const uint32_t* list, int n);
int gpu_ws_set_depth_cull_sites(const uint32_t* list, int n);
int gpu_ws_set_plane_nx_sites(const uint32_t* list, int n);
int gpu_ws_set_xclip_load_sites(const uint32_t* list, int n);
void gpu_ws_set_branch_cull_sites(const uint32_t* bltz, int bltz_count, const uint32_t* bgez, int bgez_count,
                                  const uint32_t* keep, int keep_count);
int gpu_ws_set_clip_edge_x_load_sites(const uint32_t* list, int n, int width);
int gpu_ws_set_cull_keep_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* results,
                               int n);
int gpu_ws_set_cull_scale_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* operands,
                                const int32_t* half_extents, int n);
/* More than 256 entries keep the first 256 with a log line. */
int gpu_ws_set_masked_reject_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* masks,
                                   int n);
int gpu_ws_set_signed_x_bound_sites(const uint32_t* addresses, const uint32_t* expected, int n);
void gpu_ws_set_cull_imms(const uint32_t* w, int nw, const uint32_t* h, int nh);
void gpu_ws_set_auto_hooks(int screen_x, int backdrop);
void gpu_ws_set_precise_nclip(int on);
void gpu_ws_set_local_view_only(int on);
void gpu_ws_set_local_view_scope(int on);

/* Mod C API. 1 when stored; 0 with one log line when refused (more than 256
 * sites, a word that is not BLTZ/BGEZ/BLEZ/BGTZ, an unregistered site). */
int psx_mod_set_native_wide_nclip_sites(const uint32_t* addresses, const uint32_t* instructions, int n);
int psx_mod_set_native_wide_nclip_previous_site(uint32_t address, uint32_t instruction);

int gpu_ws_local_view_only(void);
int gpu_ws_precise_nclip_enabled(void);
uint64_t gpu_ws_native_wide_nclip_rescues(void);
void psx_ws_note_gte_project(int n);

/* Overlay callback entries of the table hooks and the list-less hooks. */
int psx_ws_cull_keep_result(int vanilla, int result);
int32_t psx_ws_cull_scale(int32_t x, int32_t half_extent);
int psx_ws_masked_reject(uint32_t value, uint32_t mask);
int psx_ws_cull_bltz_hi(int32_t value);
uint32_t psx_ws_cull_lui_hi(int32_t imm);

/* One of the screen-height immediates of the automatic recognition. */
int ws_is_cull_h_imm(uint32_t imm);
/* Guard pixels of every margin (the aspect cone's inner test uses it). */
int ws_cull_guard_pixels_value(void);
/* Something that needs the hooked interpreter path is configured. */
int ws_cull_sites_configured(void);

/* Where an address of the lists and tables above can be: every stored
 * address lies in lo .. lo + span (29 bits) and has its 4 KiB page's bit
 * set. Rebuilt by their setters, so the interpreter can pass over most
 * instructions without a lookup. Nothing stored: lo = 0xFFFFFFFF, span 0. */
typedef struct WsSiteFilter {
    uint32_t lo, span;
    uint32_t pages[4096]; /* one bit per page of the 29-bit space */
} WsSiteFilter;
extern WsSiteFilter g_ws_site_filter;

/* 0 when pc is surely no address of the lists and tables above. */
static inline int psx_ws_site_filter_passes(uint32_t pc) {
    const uint32_t key = pc & 0x1FFFFFFFu;
    if (key - g_ws_site_filter.lo > g_ws_site_filter.span) return 0;
    return (int)((g_ws_site_filter.pages[key >> 17] >> ((key >> 12) & 31u)) & 1u);
}
/* 1 when pc (29 bits) is stored in any of those lists and tables. */
int psx_ws_is_listed_site(uint32_t pc);

/* What psx_ws_interp_sites_live answers for, as bits: */
enum {
    WS_INTERP_LISTED = 1,        /* the lists and tables above */
    WS_INTERP_CONE = 2,          /* aspect-cone or angle sites */
    WS_INTERP_BACKDROP = 4,      /* backdrop store sites */
    WS_INTERP_BACKDROP_AUTO = 8, /* automatic backdrop hooks (gpu_ws_set_auto_hooks) */
    WS_INTERP_WIDTH = 16,        /* local-viewport width sites */
    WS_INTERP_AUTO_CULL = 32     /* automatic screen-x hooks */
};
int psx_ws_interp_site_kinds(void);

#ifdef __cplusplus
}
#endif
#endif
