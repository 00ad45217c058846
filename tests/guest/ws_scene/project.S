# Object projection of the ws_scene program: the GTE projects an object's
# four corners and the program culls it against the 320-column screen by
# itself. The two tests carry global labels so that a title configuration
# can name their addresses from the symbols.
    .set noreorder
    .set noat
    .text

# int scene_project(const int16_t* corners, int32_t* screen)
# corners: four (x, y, z, 0) world vertices, top-left, top-right, bottom-left,
# bottom-right; screen: the four projected SXY words. Answers 1 when the
# object is kept, 0 when its own test culls it.
    .globl  scene_project
scene_project:
    move    $t3, $zero
1:
    lwc2    $0, 0($a0)          # VXY0
    lwc2    $1, 4($a0)          # VZ0
    nop
    nop
    .word   0x4A180001          # RTPS
    swc2    $14, 0($a1)         # SXY2
    addiu   $t3, $t3, 1
    addiu   $a0, $a0, 8
    slti    $at, $t3, 4
    bnez    $at, 1b
    addiu   $a1, $a1, 4
    addiu   $a1, $a1, -16
    lh      $t0, 0($a1)         # left edge: the top-left corner's x
    lh      $t1, 4($a1)         # right edge: the top-right corner's x
    nop
    .globl  scene_cull_right
scene_cull_right:
    slti    $t2, $t0, 320       # the left edge lies before the right screen edge
    beqz    $t2, 2f
    nop
    .globl  scene_cull_left
scene_cull_left:
    bltz    $t1, 2f             # the right edge lies left of the screen
    nop
    jr      $ra
    li      $v0, 1
2:
    jr      $ra
    move    $v0, $zero
