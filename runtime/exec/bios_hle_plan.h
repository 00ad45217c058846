/* BIOS high-level emulation plan: turns the configuration and the active
 * image's anchors into the two switches. Called by start-up. */
#ifndef KARVO_BIOS_HLE_PLAN_H
#define KARVO_BIOS_HLE_PLAN_H
#ifdef __cplusplus
extern "C" {
#endif
typedef struct PsxBiosHlePlanRequest {
    int bios_hle;            /* call emulation wanted */
    int bios_hle_keep_intro; /* keep the intro */
    int fast_boot;           /* fast boot wanted */
    int has_deliver_anchor;  /* the image has a DeliverEvent anchor */
    int has_shell_entry;     /* the image has a shell entry */
    int boot_skip_permitted; /* start-up flag */
} PsxBiosHlePlanRequest;

typedef struct PsxBiosHlePlan {
    int call_emulation;             /* on */
    int boot_skip;                  /* on */
    int call_emulation_unavailable; /* wanted, no anchor */
    int boot_skip_unavailable;      /* considered, no shell entry */
} PsxBiosHlePlan;

PsxBiosHlePlan psx_bios_hle_plan(PsxBiosHlePlanRequest request);
#ifdef __cplusplus
}
#endif
#endif
