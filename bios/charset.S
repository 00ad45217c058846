/* The character sets at their ROM places (0xBFC66000 up to the end of the
 * ROM): charset 2 at 0xBFC66000, charset 3 at 0xBFC69D68, the half-width
 * charset 4 at 0xBFC7F8DE, zeros elsewhere. charset.bin is drawn at build
 * time by tools/charset. */
    .section .charset, "a"
    .incbin "charset.bin"
