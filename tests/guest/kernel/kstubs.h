/* Kernel calls for the kernel tests: kx_a/kx_b/kx_c(number, a0..a3) reach
   any A/B/C function; printing and the critical sections come from
   karvo_bios.h. */
#ifndef KSTUBS_H
#define KSTUBS_H
#include "karvo_bios.h"
typedef unsigned u32;
int kx_a(int n, u32 a, u32 b, u32 c, u32 d);
int kx_b(int n, u32 a, u32 b, u32 c, u32 d);
int kx_c(int n, u32 a, u32 b, u32 c, u32 d);
#define LOW(off) (*(volatile u32*)(0x80000000u + (off)))
/* The current thread's control block and the EvCB of an event handle. */
#define CUR_TCB() ((volatile u32*)*(volatile u32*)LOW(0x108))
#define EVCB(h) ((volatile u32*)(LOW(0x120) + ((u32)(h)&0xFFFF) * 0x1C))
#endif
