# Build-time assets linked into the program: the sound effect as SPU ADPCM
# blocks, padded to whole 64-byte DMA blocks.
    .section .rodata
    .balign 64
    .globl demo_sfx
demo_sfx:
    .incbin "sfx.adpcm"
    .balign 64
    .globl demo_sfx_end
demo_sfx_end:
