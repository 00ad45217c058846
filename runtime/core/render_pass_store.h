/* Render-pass store routing: while a render pass runs, every store from the
 * bus's access functions comes here instead of the raw store path. */
#ifndef PSX_RENDER_PASS_STORE_H
#define PSX_RENDER_PASS_STORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int render_pass_store(uint32_t addr, uint32_t value, uint32_t size);

#ifdef __cplusplus
}
#endif
#endif
