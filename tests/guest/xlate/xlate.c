/* A stand-in game for text translation. Its text routine, called by jal with
   a Shift-JIS pointer in a0, draws full-width Latin codes with the demo's
   8x8 font and every other code as a box. It also keeps a message bank of
   16-bit codes (two messages around a full-width space that a table turns
   into a separator), a label of glyph codes, and a picture it uploads with
   GP0 A0h every frame and copies onto the screen. After WARMUP frames it
   prints what its routine got (address, stack pointer at the call, bytes),
   its own string, the bank and the label, then draws a few frames more and
   returns. */
#include <stdint.h>

#include "font8x8.h"
#include "karvo_bios.h"

#define GP0 (*(volatile uint32_t*)0xBF801810u)
#define GP1 (*(volatile uint32_t*)0xBF801814u)

#define WARMUP 40
#define FRAMES 70
#define PIC_X 512
#define PIC_W 16
#define PIC_H 8

/* "テスト" as the game hands it to its routine. */
static const uint8_t s_title[] = {0x83, 0x65, 0x83, 0x58, 0x83, 0x67, 0x00};
/* "テスト", a full-width space, "はい", the end mark. */
volatile uint16_t s_bank[8] = {0x8365, 0x8358, 0x8367, 0x8140, 0x82CD, 0x82A2, 0xFFFF, 0x0000};
/* Four kanji. */
volatile uint16_t s_label[4] = {0x889F, 0x88A0, 0x88A1, 0x88A2};
static uint16_t s_picture[PIC_W * PIC_H];

static uint8_t s_seen[64];
static unsigned s_seen_sp;
static int s_report;

static uint32_t xy(int x, int y) { return (uint32_t)(y & 0xFFFF) << 16 | (uint32_t)(x & 0xFFFF); }

static void fill(uint32_t bgr, int x, int y, int w, int h) {
    GP0 = 0x02000000u | bgr;
    GP0 = xy(x, y);
    GP0 = xy(w, h);
}

static void dot(uint32_t bgr, int x, int y) {
    GP0 = 0x68000000u | bgr;
    GP0 = xy(x, y);
}

/* The font's character for a full-width code, 0 for none. */
static int latin(uint16_t code) {
    if (code >= 0x8260 && code <= 0x8279) return 'A' + (code - 0x8260);
    if (code >= 0x8281 && code <= 0x829A) return 'a' + (code - 0x8281);
    if (code >= 0x824F && code <= 0x8258) return '0' + (code - 0x824F);
    switch (code) {
        case 0x8140: return ' ';
        case 0x8149: return '!';
        case 0x8143: return ',';
        case 0x8144: return '.';
        case 0x8148: return '?';
        default: return 0;
    }
}

static void glyph(uint16_t code, int x, int y, uint32_t bgr) {
    const int ch = latin(code);
    if (code == 0xFFFF) { /* a solid block: a fill would snap to 16 pixels */
        GP0 = 0x600000C0u;
        GP0 = xy(x, y);
        GP0 = xy(8, 8);
        return;
    }
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++) {
            const int on = ch ? (k_font8x8[ch - 0x20][r] >> c) & 1 : (r == 0 || r == 7 || c == 0 || c == 7);
            if (on) dot(bgr, x + c, y + r);
        }
}

/* The game's text routine. It copies the text first: the scratch area a
   translation sits in lies below the stack, where deeper calls may write. */
__attribute__((noinline)) void draw_text_body(const uint8_t* s, int x, int y) {
    int n = 0;
    while (n + 1 < (int)sizeof s_seen) {
        s_seen[n] = s[n];
        s_seen[n + 1] = s[n + 1];
        if (s[n] == 0 || (s[n] == 0xFF && s[n + 1] == 0xFF)) break;
        n += 2;
    }
    if (s_report) {
        kb_printf("xlate: text a0 %08X sp %08X bytes", (unsigned)s, s_seen_sp);
        const int shown = n + (s_seen[n] == 0 ? 1 : 2); /* the text and its terminator */
        for (int i = 0; i < shown && i < 16; i++) kb_printf(" %02X", s_seen[i]);
        kb_printf("\n");
    }
    for (int i = 0; i < n; i += 2) glyph((uint16_t)(s_seen[i] << 8 | s_seen[i + 1]), x + 4 * i, y, 0xFFFFFFu);
}

/* The routine's entry is a jump in the patch area the kernel leaves to games
   (0xDF80): a call into kernel RAM goes back through the dispatcher whether
   the caller runs interpreted or native, so the entry is seen alike. */
#define TEXT_ENTRY 0x8000DF80u
typedef void (*text_fn)(const uint8_t* s, int x, int y);
#define draw_text ((text_fn)TEXT_ENTRY)

static void install_text_entry(void) {
    volatile uint32_t* p = (volatile uint32_t*)TEXT_ENTRY;
    p[0] = 0x08000000u | (((uint32_t)&draw_text_body >> 2) & 0x03FFFFFFu); /* j draw_text_body */
    p[1] = 0;                                                               /* nop */
    kb_flush_cache();
}

static void make_picture(void) {
    static const char text[] = "JP";
    for (int i = 0; i < 2; i++)
        for (int r = 0; r < 8; r++)
            for (int c = 0; c < 8; c++)
                s_picture[r * PIC_W + i * 8 + c] =
                    (k_font8x8[text[i] - 0x20][r] >> c) & 1 ? 0x001Fu : 0x2800u;
}

static void upload_picture(void) {
    GP0 = 0xA0000000u;
    GP0 = xy(PIC_X, 0);
    GP0 = xy(PIC_W, PIC_H);
    for (int i = 0; i < PIC_W * PIC_H; i += 2) GP0 = (uint32_t)s_picture[i] | (uint32_t)s_picture[i + 1] << 16;
}

static void draw_frame(int by) {
    GP0 = 0xE3000000u | (uint32_t)by << 10;
    GP0 = 0xE4000000u | (uint32_t)(by + 239) << 10 | 319;
    GP0 = 0xE5000000u;
    fill(0x301810u, 0, by, 320, 240);
    unsigned sp;
    __asm__ volatile("move %0, $sp" : "=r"(sp));
    s_seen_sp = sp;
    draw_text(s_title, 16, by + 16);
    for (int i = 0; i < 7; i++) glyph(s_bank[i], 16 + 8 * i, by + 40, 0x80FFFFu);
    for (int i = 0; i < 4; i++) glyph(s_label[i], 16 + 8 * i, by + 64, 0xFFFF80u);
    upload_picture();
    GP0 = 0x80000000u;
    GP0 = xy(PIC_X, 0);
    GP0 = xy(16, by + 88);
    GP0 = xy(PIC_W, PIC_H);
}

static void report(void) {
    /* In halves: the pointer itself in a1 would be translated like any other. */
    kb_printf("xlate: string %04X%04X bytes", (unsigned)s_title >> 16, (unsigned)s_title & 0xFFFFu);
    for (int i = 0; i < (int)sizeof s_title; i++) kb_printf(" %02X", s_title[i]);
    kb_printf("\nxlate: bank");
    for (int i = 0; i < 8; i++) kb_printf(" %04X", s_bank[i]);
    kb_printf("\nxlate: label");
    for (int i = 0; i < 4; i++) kb_printf(" %04X", s_label[i]);
    kb_printf("\n");
}

int main(void) {
    GP1 = 0x00000000u;
    GP1 = 0x08000001u;
    GP1 = 0x06000000u | (0xC60u << 12) | 0x260u;
    GP1 = 0x07000000u | (0x100u << 10) | 0x010u;
    GP1 = 0x05000000u;
    GP0 = 0xE1000400u;
    fill(0, 0, 0, 320, 512);
    GP1 = 0x03000000u;
    make_picture();
    install_text_entry();
    kb_printf("xlate: bank at %08X label at %08X\n", (unsigned)s_bank, (unsigned)s_label);

    kb_enter_critical();
    const int ev = kb_open_event(KB_EV_CLASS_RCNT(3), KB_EV_SPEC_INT, KB_EV_MODE_READY, 0);
    kb_enable_event(ev);
    kb_enable_timer_irq(3);
    kb_exit_critical();
    kb_printf("xlate: start\n");
    for (int frame = 0; frame < FRAMES; frame++) {
        kb_wait_event(ev);
        const int by = (frame & 1) ? 256 : 0;
        s_report = frame == WARMUP;
        draw_frame(by);
        GP1 = 0x05000000u | (uint32_t)by << 10;
        if (frame == WARMUP) report();
    }
    kb_disable_event(ev);
    kb_close_event(ev);
    kb_printf("xlate: done\n");
    return 0;
}
