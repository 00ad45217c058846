# 1.5 MiB of words, word i = i * 9E3779B9h, so the program is as big as a
# real title's main executable and every sector of it is checked.
    .section .rodata.big, "a"
    .globl big_words
    .balign 4
big_words:
    .set i, 0
    .rept 393216
    .word (i * 0x9E3779B9) & 0xFFFFFFFF
    .set i, i + 1
    .endr
    .globl big_words_end
big_words_end:
