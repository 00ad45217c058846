/* Display colour lookup: a 15-bit colour to 8-bit RGB table that imitates a
 * screen model (CRT, composite, Trinitron) or passes colours through ("raw").
 * Built by the GPU core's display pixel read-out when its screen kind changes. */
#ifndef KARVO_RUNTIME_GPU_COLOR_LUT_H
#define KARVO_RUNTIME_GPU_COLOR_LUT_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
    COLOR_LUT_ENTRIES = 32768,     /* one entry per 15-bit colour */
    COLOR_LUT_FLAG_OFFSET = 98304, /* pass-through flag byte */
    COLOR_LUT_BYTES = 98305,       /* 3 bytes per entry plus the flag */
};

typedef struct ColorLutParams {
    int32_t kind;    /* 0 raw, 1 crt, 2 composite, 3 trinitron */
    double strength; /* gamma adjustment 0-1 for kinds 1 and 2; negative = the kind's default */
    int32_t gamut;   /* 1 Display-P3 output, anything else sRGB */
} ColorLutParams;

/* "raw" 0, "crt" 1, "composite" 2, "trinitron" 3 (case-sensitive); false leaves kind alone. */
bool screen_kind_from_name(const char* name, int* kind);
/* A 98,305-byte table (red, green, blue per colour, then the flag), or null. */
uint8_t* color_lut_create(const ColorLutParams* params);
void color_lut_destroy(uint8_t* table);
int color_lut_is_passthrough(const uint8_t* table);
void color_lut_map555(const uint8_t* table, uint16_t colour, uint8_t* r, uint8_t* g, uint8_t* b);

#ifdef __cplusplus
}
#endif
#endif
