/* Address-range lists such as "16,32; 0x40, 0x80" for the debug tools. */
#ifndef KARVO_TRACE_RANGES_H
#define KARVO_TRACE_RANGES_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
typedef struct PsxAddrRange {
    uint32_t lo, hi;
} PsxAddrRange;
/* Answers the number of ranges, -1 on a syntax error or bad arguments, -2
 * when there are more ranges than `capacity`. */
int psx_debug_parse_trace_ranges(const char* text, PsxAddrRange* out, int capacity);
#ifdef __cplusplus
}
#endif
#endif
