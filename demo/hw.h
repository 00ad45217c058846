/* The demo's view of the console: I/O ports, the kernel calls it makes
 * (bios.S), GTE register and command macros, and the modules' functions. */
#ifndef DEMO_HW_H
#define DEMO_HW_H
#include <stdint.h>

#define IO8(a) (*(volatile uint8_t*)(a))
#define IO16(a) (*(volatile uint16_t*)(a))
#define IO32(a) (*(volatile uint32_t*)(a))

#define I_STAT IO32(0xBF801070u)
#define I_MASK IO32(0xBF801074u)
#define DPCR IO32(0xBF8010F0u)
#define GP0 IO32(0xBF801810u)
#define GP1 IO32(0xBF801814u)
#define GPUSTAT IO32(0xBF801814u)

/* Kernel calls (bios.S). */
int bios_open(const char* name, int mode);
int bios_read(int fd, void* dst, int len);
int bios_close(int fd);
int bios_printf(const char* fmt, ...);
int bios_open_event(uint32_t cls, uint32_t spec, uint32_t mode, uint32_t func);
int bios_enable_event(int ev);
int bios_wait_event(int ev);
int bios_test_event(int ev);
int bios_init_pad(uint8_t* b1, int s1, uint8_t* b2, int s2);
int bios_start_pad(void);
int bios_enter_critical(void);
void bios_exit_critical(void);

/* GTE access. Registers are written and read with the coprocessor moves;
 * the two nops before a command let the last move settle. */
#define GTE_CTC(reg, v) __asm__ volatile("ctc2 %0, $" #reg ::"r"((uint32_t)(v)))
#define GTE_MTC(reg, v) __asm__ volatile("mtc2 %0, $" #reg ::"r"((uint32_t)(v)))
#define GTE_MFC(reg)                                                           \
    ({                                                                         \
        uint32_t _v;                                                           \
        __asm__ volatile("mfc2 %0, $" #reg "\n\tnop" : "=r"(_v)::"memory");    \
        _v;                                                                    \
    })
#define GTE_CMD(word) __asm__ volatile("nop\n\tnop\n\t.word " #word ::: "memory")
#define GTE_RTPS() GTE_CMD(0x4A180001)
#define GTE_RTPT() GTE_CMD(0x4A280030)
#define GTE_NCLIP() GTE_CMD(0x4B400006)
#define GTE_AVSZ4() GTE_CMD(0x4B68002E)
#define GTE_NCCS() GTE_CMD(0x4B08041B)
#define GTE_NCCT() GTE_CMD(0x4B18043F)

/* Pad buttons, active high after demo.c inverts the pad's bits. */
#define PAD_SELECT 0x0001u
#define PAD_START 0x0008u
#define PAD_UP 0x0010u
#define PAD_RIGHT 0x0020u
#define PAD_DOWN 0x0040u
#define PAD_LEFT 0x0080u
#define PAD_L2 0x0100u
#define PAD_R2 0x0200u
#define PAD_L1 0x0400u
#define PAD_R1 0x0800u
#define PAD_TRIANGLE 0x1000u
#define PAD_CIRCLE 0x2000u
#define PAD_CROSS 0x4000u
#define PAD_SQUARE 0x8000u

/* gfx.c: 320x240 double-buffered display, the font texture, 2D drawing. */
#define SCREEN_W 320
#define SCREEN_H 240
#define TEX_PAGE 0x10Au     /* 15-bit texture page at VRAM x 640, y 0 */
#define CUBE_TEX_U 128      /* cube texture, 64x64 texels beside the font */
void gfx_init(void);
void gfx_begin_frame(int buffer);
void gfx_show(int buffer);
void gfx_cmd(const uint32_t* words, int count);
void gfx_gradient(uint32_t top, uint32_t bottom);
void gfx_panel(int x, int y, int w, int h, uint32_t bgr);
void gfx_text(int x, int y, const char* s, uint32_t bgr);
void gfx_big_text(int x, int y, const char* s, int scale, uint32_t bgr);
int gfx_text_width(const char* s);

/* cube.c: the GTE-transformed, lit, textured cube. */
void cube_init(void);
void cube_draw(int frame, int x, int y, int z, int spin);

/* sound.c: SPU set-up, the sound effect and the CD audio track. */
void sound_init(void);
void sound_effect(void);
int music_start(void);
void music_poll(void);

/* card.c: the save on the memory card in slot 1 over the serial port. */
int card_load(uint32_t* counter); /* 1 loaded, 0 no save yet, -1 no card */
int card_save(uint32_t counter);  /* 1 saved, -1 failed */

/* text.c: small helpers without a C library. */
char* fmt_uint(char* out, uint32_t v);
char* fmt_str(char* out, const char* s);
extern const int16_t k_sine[256];
#endif
