/* The karvo demo: boots from its own disc through the built-in BIOS and,
 * every VBlank, draws a title in the 8x8 font, a lit textured cube turned
 * by the GTE, and a translucent panel with the text of DEMO.TXT and the
 * status. D-pad or left stick move the cube, the right stick spins it,
 * L1/R1 zoom, Triangle recentres, Cross plays the sound effect and Circle
 * counts up and saves to the memory card. Everything animates by counted
 * VBlanks, so a run is the same frame for frame. */
#include "hw.h"

#define MAX_LINES 4
#define LINE_CHARS 36

static uint8_t s_pad[2][34];
static char s_file[2049] __attribute__((aligned(4)));
static char s_lines[MAX_LINES][LINE_CHARS + 1];
static int s_line_count;

static void split_lines(const char* t) {
    s_line_count = 0;
    while (*t && s_line_count < MAX_LINES) {
        int n = 0;
        while (*t && *t != '\n') {
            if (*t != '\r' && n < LINE_CHARS) s_lines[s_line_count][n++] = *t;
            t++;
        }
        s_lines[s_line_count++][n] = 0;
        if (*t) t++;
    }
}

static void read_text_file(void) {
    int got = -1;
    const int fd = bios_open("cdrom:\\DEMO.TXT;1", 1);
    if (fd >= 0) {
        got = bios_read(fd, s_file, 2048);
        bios_close(fd);
    }
    if (got > 0) {
        s_file[got] = 0;
        bios_printf("demo: file DEMO.TXT read %d bytes\n", got);
        split_lines(s_file);
    } else {
        bios_printf("demo: file DEMO.TXT not found\n");
        split_lines("DEMO.TXT is missing from the disc.");
    }
}

static uint32_t s_counter;
static int s_card; /* 1 the save is current, 0 no card */

static void card_start(void) {
    const int r = card_load(&s_counter);
    if (r < 0) {
        s_card = 0;
        bios_printf("demo: no memory card in slot 1\n");
        return;
    }
    s_counter++; /* one more boot */
    s_card = card_save(s_counter) == 1;
    bios_printf("demo: memory card counter = %d\n", (int)s_counter);
}

static const uint32_t k_title_colours[5] = {0x3060F0u, 0x30B0F0u, 0x40E070u, 0xE0B040u, 0xE060B0u};

static void draw_title(uint32_t frame) {
    static const char title[] = "KARVO";
    const int x0 = (SCREEN_W - 5 * 32) / 2, y0 = 10;
    char one[2] = {0, 0};
    for (int i = 0; i < 5; i++) {
        one[0] = title[i];
        gfx_big_text(x0 + i * 32 + 3, y0 + 3, one, 4, 0x101010u);
        /* each letter's colour steps along the palette every 16 frames */
        gfx_big_text(x0 + i * 32, y0, one, 4, k_title_colours[(i + frame / 16) % 5]);
    }
    const char* sub = "open console demo";
    gfx_text((SCREEN_W - gfx_text_width(sub)) / 2, y0 + 36, sub, 0x808080u);
}

static void draw_panel(uint32_t frame, int pad_type) {
    char line[48];
    gfx_panel(8, 150, SCREEN_W - 16, 82, 0x702818u);
    for (int i = 0; i < s_line_count; i++) gfx_text(16, 156 + i * 11, s_lines[i], 0x80A0A0u);
    char* p = line;
    if (s_card) {
        p = fmt_str(p, "CARD ");
        p = fmt_uint(p, s_counter);
    } else {
        p = fmt_str(p, "NO CARD");
    }
    p = fmt_str(p, pad_type == 2 ? "  PAD ANALOG" : pad_type == 1 ? "  PAD DIGITAL" : "  NO PAD");
    gfx_text(16, 204, line, 0x60D0FFu);
    gfx_text(16, 218, "X SOUND  O SAVE  L1 R1 ZOOM", 0x808080u);
    p = fmt_str(line, "FRAME ");
    fmt_uint(p, frame);
    gfx_text(SCREEN_W - 8 - gfx_text_width(line), 4, line, 0x606060u);
}

static int stick(uint8_t v) {
    const int d = (int)v - 128;
    return d > 24 || d < -24 ? d : 0;
}

int main(void) {
    bios_printf("demo: start\n");
    gfx_init();
    cube_init();
    read_text_file();
    sound_init();
    card_start();
    bios_printf(music_start() ? "demo: cd audio track 2 playing\n" : "demo: no cd audio\n");

    bios_init_pad(s_pad[0], sizeof s_pad[0], s_pad[1], sizeof s_pad[1]);
    bios_start_pad();
    const int vblank = bios_open_event(0xF2000003u, 2, 0x2000, 0);
    bios_enable_event(vblank);
    bios_exit_critical();

    int x = 0, y = 0, z = 2000, spin = 0;
    uint32_t held = 0;
    for (uint32_t frame = 0;; frame++) {
        const uint8_t* pad = s_pad[0];
        uint32_t buttons = 0;
        int pad_type = 0;
        if (pad[0] == 0) {
            buttons = ~(pad[2] | (uint32_t)pad[3] << 8) & 0xFFFFu;
            pad_type = (pad[1] >> 4) == 7 || (pad[1] >> 4) == 5 ? 2 : 1;
        }
        const uint32_t pressed = buttons & ~held;
        held = buttons;
        if (buttons & PAD_LEFT) x -= 12;
        if (buttons & PAD_RIGHT) x += 12;
        if (buttons & PAD_UP) y -= 12;
        if (buttons & PAD_DOWN) y += 12;
        if (buttons & PAD_L1) z += 24;
        if (buttons & PAD_R1) z -= 24;
        if (pad_type == 2) {
            x += stick(pad[6]) / 8;
            y += stick(pad[7]) / 8;
            spin += stick(pad[4]) / 16;
        }
        if (pressed & PAD_TRIANGLE) x = y = spin = 0, z = 2000;
        x = x < -700 ? -700 : x > 700 ? 700 : x;
        y = y < -500 ? -500 : y > 400 ? 400 : y;
        z = z < 1100 ? 1100 : z > 4000 ? 4000 : z;
        if (pressed & PAD_CROSS) {
            sound_effect();
            bios_printf("demo: sound effect\n");
        }
        if ((pressed & PAD_CIRCLE) && s_card) {
            s_counter++;
            s_card = card_save(s_counter) == 1;
            bios_printf("demo: memory card saved, counter = %d\n", (int)s_counter);
        }

        const int buffer = (int)(frame & 1);
        gfx_begin_frame(buffer);
        gfx_gradient(0x401808u, 0x102040u);
        cube_draw((int)frame, x, y, z, spin);
        draw_title(frame);
        draw_panel(frame, pad_type);

        // The kernel waits in a load-only loop, which the idle skip can jump.
        bios_wait_event(vblank);
        gfx_show(buffer);
        if (frame == 0) bios_printf("demo: first frame shown\n");
        music_poll();
    }
}
