// Movie auto-skip: a changing MDEC decode count with XA audio (or in the
// no-XA mode) arms the skip for a few frames; acting writes the movie's end
// total into the title's table, or holds Start on pad 1 when there is none.
#include "host/movie_skip.h"

#include "runtime/core/memory.h"
#include "runtime/devices/cdrom.h"
#include "runtime/devices/mdec.h"
#include "runtime/devices/sio.h"

int32_t g_fmv_skip_no_xa = 0;
int32_t g_fmv_skip_no_xa_hold = 0;
uint32_t g_fmv_skip_total_table = 0;
uint32_t g_fmv_skip_movie_id = 0;
uint32_t g_fmv_skip_end_total = 0;

namespace {
uint32_t s_fmv_skip_last_mdec = 0;
int32_t s_fmv_skip_hold = 0;
int32_t s_fmv_skip_present_skip = 0;
}  // namespace

bool movie_skip_decide(uint32_t count, bool xa) {
    bool acts = false;
    if (count != s_fmv_skip_last_mdec) {
        if (xa) {
            s_fmv_skip_hold = 4;
            acts = true;
        } else if (g_fmv_skip_no_xa) {
            s_fmv_skip_hold = g_fmv_skip_no_xa_hold;
            acts = s_fmv_skip_hold > 0;
        } else if (s_fmv_skip_hold > 0) {
            --s_fmv_skip_hold;
        }
    } else if (s_fmv_skip_hold > 0) {
        --s_fmv_skip_hold;
        acts = s_fmv_skip_hold > 0 && (xa || g_fmv_skip_no_xa);
    }
    s_fmv_skip_last_mdec = count;
    return acts;
}

bool movie_skip_step() {
    if (!movie_skip_decide(mdec_get_decode_count(), cdrom_xa_stream_active() != 0)) return false;
    if (g_fmv_skip_total_table) {
        const uint32_t movie = psx_read_byte(g_fmv_skip_movie_id);
        psx_host_write_half(g_fmv_skip_total_table + 2 * movie, g_fmv_skip_end_total & 0xFFFF);
    } else {
        sio_set_pad_state_slot(0, 0xFFF7);  // Start held
    }
    return true;
}

bool movie_skip_present_frame() {
    s_fmv_skip_present_skip = (s_fmv_skip_present_skip + 1) % 30;
    return s_fmv_skip_present_skip == 0;
}

void movie_skip_reset() {
    s_fmv_skip_last_mdec = 0;
    s_fmv_skip_hold = 0;
    s_fmv_skip_present_skip = 0;
}
