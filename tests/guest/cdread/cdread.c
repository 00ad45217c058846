/* Reads files from the disc through the kernel's "cdrom:" file calls: the
   short README.TXT whole, and the multi-sector LINES.TXT in pieces that cross
   sector boundaries, with seeks; prints the text of the first and checksums
   of the second, and what opening a missing file gives. */
#include "karvo_bios.h"

static char s_buf[8192];

/* FNV-1a over n bytes. */
static unsigned fnv(const char* p, int n) {
    unsigned h = 2166136261u;
    for (int i = 0; i < n; i++) h = (h ^ (unsigned char)p[i]) * 16777619u;
    return h;
}

int main(void) {
    int fd = kb_open("cdrom:\\README.TXT;1", 1);
    kb_printf("file: open README gives %s\n", fd >= 0 ? "a handle" : "an error");
    if (fd < 0) return 1;
    int n = kb_read(fd, s_buf, sizeof s_buf - 1);
    kb_close(fd);
    s_buf[n > 0 ? n : 0] = 0;
    kb_printf("file: README has %d bytes\n", n);
    for (char* line = s_buf; *line;) {
        char* end = line;
        while (*end && *end != '\n') end++;
        const char c = *end;
        *end = 0;
        kb_printf("file: | %s\n", line);
        if (!c) break;
        line = end + 1;
    }

    fd = kb_open("cdrom:\\LINES.TXT;1", 1);
    if (fd < 0) return 2;
    const int size = kb_lseek(fd, 0, 2);
    kb_lseek(fd, 0, 0);
    const int a = kb_read(fd, s_buf, 1000);
    const int b = kb_read(fd, s_buf + a, 2500); /* crosses two sector boundaries */
    const int c = kb_read(fd, s_buf + a + b, sizeof s_buf);
    kb_printf("file: LINES has %d bytes, read %d+%d+%d, fnv %08X\n", size, a, b, c, fnv(s_buf, a + b + c));
    kb_lseek(fd, 2040, 0);
    const int d = kb_read(fd, s_buf, 16); /* straddles the first sector end */
    s_buf[d] = 0;
    kb_printf("file: at 2040: %d bytes, fnv %08X\n", d, fnv(s_buf, d));
    kb_printf("file: seek to the end gives %d\n", kb_lseek(fd, 0, 2));
    kb_printf("file: read at the end gives %d\n", kb_read(fd, s_buf, 10));
    kb_close(fd);
    kb_printf("file: open MISSING gives %d\n", kb_open("cdrom:\\MISSING.TXT;1", 1));
    return 0;
}
