/* BIOS high-level emulation plan: which of the two shortcuts start-up may
 * switch on, and which wanted ones the active image cannot offer. */
#include "runtime/exec/bios_hle_plan.h"

extern "C" PsxBiosHlePlan psx_bios_hle_plan(PsxBiosHlePlanRequest q) {
    PsxBiosHlePlan p{};
    p.call_emulation = (q.bios_hle && q.has_deliver_anchor) ? 1 : 0;
    p.call_emulation_unavailable = (q.bios_hle && !q.has_deliver_anchor) ? 1 : 0;
    if (q.fast_boot || (q.bios_hle && !q.bios_hle_keep_intro)) {
        p.boot_skip = (q.boot_skip_permitted && q.has_shell_entry) ? 1 : 0;
        p.boot_skip_unavailable = (q.boot_skip_permitted && !q.has_shell_entry) ? 1 : 0;
    }
    return p;
}
