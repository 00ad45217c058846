/* GPU helpers of the A table: GP0/GP1 words, VRAM uploads and DMA channel 2.
 * Every wait is bounded; a GPU that never gets ready is reported once per
 * wait and the call fails instead of hanging. */
#include "kernel.h"

#define GP0 IO32(0xBF801810u)
#define GP1 IO32(0xBF801814u)
#define GPUSTAT IO32(0xBF801814u)
#define D2_MADR IO32(0xBF8010A0u)
#define D2_BCR IO32(0xBF8010A4u)
#define D2_CHCR IO32(0xBF8010A8u)
#define DPCR IO32(0xBF8010F0u)

#define GPU_WAIT_CYCLES 100000000u /* about 3 s of guest time */

/* Waits until the one bit of mask reads as want; 0 when it never did. */
static int wait_bits(volatile uint32_t* reg, uint32_t mask, uint32_t want, const char* what) {
    if ((k_wait_for(reg, mask, want ^ mask, GPU_WAIT_CYCLES) & mask) == want) return 1;
    k_printf("karvo bios: %s timed out (GPUSTAT %08X, D2_CHCR %08X)\n", what, GPUSTAT, D2_CHCR);
    return 0;
}

static int k_gpu_sync(void) {
    volatile uint32_t* stat = &GPUSTAT;
    if (!(GPUSTAT & 0x60000000u)) return wait_bits(stat, 1u << 28, 1u << 28, "gpu_sync") ? 0 : -1;
    if (!wait_bits(&D2_CHCR, 1u << 24, 0, "gpu_sync (DMA)") || !wait_bits(stat, 1u << 28, 1u << 28, "gpu_sync"))
        return -1;
    GP1 = 0x04000000u;
    return 0;
}

static void k_send_gp1(uint32_t w) {
    GP1 = w;
}
static int k_gpu_cw(uint32_t w) {
    int r = k_gpu_sync();
    GP0 = w;
    return r;
}
static uint32_t k_gpu_status(void) {
    return GPUSTAT;
}

/* Word-aligned and inside guest memory; DMA cannot reach the scratchpad. */
static int words_ok(const uint32_t* src, uint32_t words, int dma, const char* fn) {
    uint32_t a = (uint32_t)src;
    if (!(a & 3) && words <= 0x00080000u && k_guest_span(src, words * 4) && (!dma || (a & 0x1FFFFFFFu) < 0x00200000u))
        return 1;
    k_printf("karvo bios: %s source %08X (%u words) is unaligned or outside memory\n", fn, a, words);
    return 0;
}

static int k_gpu_cwp(const uint32_t* src, int num) {
    if (num < 0 || !words_ok(src, (uint32_t)num, 0, "GPU_cwp")) return -1;
    k_gpu_sync();
    for (int i = 0; i < num; i++) GP0 = src[i];
    return 0;
}

static void k_send_gpu_linked_list(const uint32_t* src) {
    if (!words_ok(src, 1, 1, "send_gpu_linked_list")) return;
    k_gpu_sync();
    /* DICR is left alone: clearing it would drop the program's DMA
     * interrupt set-up. */
    GP1 = 0x04000002u;
    DPCR |= 0x800;
    D2_MADR = (uint32_t)src & 0x00FFFFFFu;
    D2_BCR = 0;
    D2_CHCR = 0x01000401u;
}

static uint32_t k_gpu_abort_dma(void) {
    D2_CHCR = 0x401;
    GP1 = 0x04000000u;
    GP1 = 0x02000000u;
    GP1 = 0x01000000u;
    return 0x1F801814u;
}

/* The upload's words, odd pixel counts rounded up so the GPU never waits
 * for a last halfword; 0 for an empty rectangle. */
static uint32_t upload_words(int w, int h) {
    if (w <= 0 || h <= 0 || w > 1024 || h > 512) return 0;
    return ((uint32_t)w * (uint32_t)h + 1) / 2;
}
static void upload_header(int x, int y, int w, int h) {
    GP0 = 0xA0000000u;
    GP0 = ((uint32_t)y & 0xFFFF) << 16 | ((uint32_t)x & 0xFFFF);
    GP0 = (uint32_t)h << 16 | (uint32_t)w;
}

/* Software upload; returns the address after the last word sent, -1 for a
 * bad rectangle or source. */
static uint32_t k_gpu_dw(int x, int y, int w, int h, const uint32_t* src) {
    uint32_t n = upload_words(w, h);
    if (!n) return w == 0 || h == 0 ? (uint32_t)src : 0xFFFFFFFFu;
    if (!words_ok(src, n, 0, "GPU_dw")) return 0xFFFFFFFFu;
    if (!wait_bits(&GPUSTAT, 1u << 26, 1u << 26, "GPU_dw")) return 0xFFFFFFFFu;
    upload_header(x, y, w, h);
    for (uint32_t i = 0; i < n; i++) GP0 = src[i];
    return (uint32_t)(src + n);
}

/* DMA upload in blocks of up to 16 words. A word count no block size splits
 * within the 16-bit block count has its last words sent by software once
 * the DMA is done. Returns the GP0 address, -1 for bad input. */
static uint32_t k_gpu_send_dma(int x, int y, int w, int h, const uint32_t* src) {
    uint32_t n = upload_words(w, h), bs;
    if (!n) return w == 0 || h == 0 ? 0x1F801810u : 0xFFFFFFFFu;
    if (!words_ok(src, n, 1, "gpu_send_dma")) return 0xFFFFFFFFu;
    for (bs = 16; bs > 1 && (n % bs || n / bs > 0xFFFF); bs--) {}
    if (n / bs > 0xFFFF) bs = 16;
    uint32_t blocks = n / bs, tail = n % bs;
    if (k_gpu_sync() < 0) return 0xFFFFFFFFu;
    upload_header(x, y, w, h);
    GP1 = 0x04000002u;
    DPCR |= 0x800;
    D2_MADR = (uint32_t)src & 0x00FFFFFFu;
    D2_BCR = blocks << 16 | bs;
    D2_CHCR = 0x01000201u;
    if (tail) {
        if (k_gpu_sync() < 0) return 0xFFFFFFFFu;
        for (uint32_t i = n - tail; i < n; i++) GP0 = src[i];
    }
    return 0x1F801810u;
}

void k_install_gpu(KFn* a0, KFn* b0, KFn* c0) {
    (void)b0;
    (void)c0;
    a0[0x46] = F(k_gpu_dw); a0[0x47] = F(k_gpu_send_dma); a0[0x48] = F(k_send_gp1);
    a0[0x49] = F(k_gpu_cw); a0[0x4A] = F(k_gpu_cwp); a0[0x4B] = F(k_send_gpu_linked_list);
    a0[0x4C] = F(k_gpu_abort_dma); a0[0x4D] = F(k_gpu_status); a0[0x4E] = F(k_gpu_sync);
}
