/* The user heap (InitHeap, malloc, free, calloc, realloc) and kernel memory
 * (alloc_kernel_memory, free_kernel_memory over the control-block area that
 * SysInitMemory sets up). Both are first fit over blocks that start with a
 * size word whose bit 0 marks the block free, the word programs see at
 * buf - 4. A block is only taken back when it is one; a damaged chain makes
 * allocation fail instead of leading the kernel astray. */
#include "kernel.h"

typedef struct {
    uint8_t* lo;
    uint8_t* hi;
} Heap;

static Heap s_user, s_kernel;

#define HDR(b) (*(uint32_t*)(b))

static K_COLD void heap_init(Heap* h, void* base, uint32_t size) {
    uint32_t lo = ((uint32_t)base + 3) & ~3u, skip = lo - (uint32_t)base;
    uint32_t phys = lo & 0x1FFFFFFFu, room = phys < 0x200000u ? 0x200000u - phys : 0x1F800400u - phys;
    size = size > skip && k_guest_span((void*)lo, 4) ? (size - skip) & ~3u : 0;
    if (size > room) size = room;
    h->lo = h->hi = (uint8_t*)lo;
    if (size < 8) return;
    h->hi += size;
    HDR(h->lo) = size | 1;
}

/* Size of the block at b, 0 when its word cannot be a block's. */
static uint32_t block_size(const Heap* h, const uint8_t* b) {
    uint32_t s = HDR(b) & ~3u;
    return s >= 8 && s <= (uint32_t)(h->hi - b) ? s : 0;
}

static void* heap_alloc(Heap* h, uint32_t size) {
    if (size > 0x200000u) return 0;
    uint32_t need = ((size + 3) & ~3u) + 4;
    if (need < 8) need = 8;
    for (uint8_t* b = h->lo; b < h->hi;) {
        uint32_t bs = block_size(h, b);
        if (!bs) {
            k_printf("karvo bios: heap block at %08X is damaged\n", (uint32_t)b);
            return 0;
        }
        if (HDR(b) & 1) {
            /* join the free blocks that follow */
            for (uint8_t* n = b + bs; n < h->hi && (HDR(n) & 1) && block_size(h, n); n = b + bs) bs += block_size(h, n);
            if (bs >= need) {
                if (bs - need >= 8) {
                    HDR(b + need) = (bs - need) | 1;
                    bs = need;
                }
                HDR(b) = bs;
                return b + 4;
            }
            HDR(b) = bs | 1;
        }
        b += bs;
    }
    return 0;
}

/* The block whose data starts at p, or 0. */
static uint8_t* heap_find(const Heap* h, const void* p) {
    const uint8_t* want = (const uint8_t*)p - 4;
    for (uint8_t* b = h->lo; b < h->hi && b <= want;) {
        uint32_t bs = block_size(h, b);
        if (!bs) break;
        if (b == want) return b;
        b += bs;
    }
    return 0;
}

static int heap_free(Heap* h, void* p) {
    uint8_t* b = heap_find(h, p);
    if (b) {
        HDR(b) |= 1;
        return 1;
    }
    if (p) k_printf("karvo bios: free of %08X, not an allocated block\n", (uint32_t)p);
    return 0;
}

/* ---- user heap ---- */
/* Gives the heap [addr, addr + size), as much of it as is RAM; every
 * earlier block is forgotten. */
static K_COLD void k_init_heap(void* base, uint32_t size) {
    heap_init(&s_user, base, size);
}

static void* k_malloc(uint32_t size) {
    return heap_alloc(&s_user, size);
}

static void k_free(void* p) {
    heap_free(&s_user, p);
}

static K_COLD void* k_calloc(uint32_t a, uint32_t b) {
    if (b && a > 0x200000u / b) return 0;
    void* p = k_malloc(a * b);
    if (p) k_memset(p, 0, a * b);
    return p;
}

/* Always a new block, as the original does; the old one is freed only once
 * the new one exists, and only its own bytes are copied. */
static K_COLD void* k_realloc(void* p, uint32_t size) {
    if (!p) return k_malloc(size);
    if (!size) {
        k_free(p);
        return 0;
    }
    uint8_t* b = heap_find(&s_user, p);
    if (!b) {
        k_printf("karvo bios: realloc of %08X, not an allocated block\n", (uint32_t)p);
        return 0;
    }
    void* n = k_malloc(size);
    if (!n) return 0;
    uint32_t old = (HDR(b) & ~3u) - 4;
    k_memcpy(n, p, old < size ? old : size);
    HDR(b) |= 1;
    return n;
}

/* ---- kernel memory ---- */
void K_COLD k_sys_init_memory(void* base, uint32_t size) {
    heap_init(&s_kernel, base, size);
}

void* k_alloc_kernel(uint32_t size) {
    return heap_alloc(&s_kernel, size);
}

static int k_free_kernel(void* p) {
    return heap_free(&s_kernel, p);
}

K_COLD void k_install_heap(KFn* a0, KFn* b0, KFn* c0) {
    a0[0x33] = F(k_malloc); a0[0x34] = F(k_free); a0[0x37] = F(k_calloc);
    a0[0x38] = F(k_realloc); a0[0x39] = F(k_init_heap);
    b0[0x00] = F(k_alloc_kernel); b0[0x01] = F(k_free_kernel);
    c0[0x08] = F(k_sys_init_memory);
}
