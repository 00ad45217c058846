# GTE helpers of the fg_world program: the camera in the translation vector
# (identity rotation, projection centre 160, 120, H = 256) and one vertex's
# perspective transform.
    .set noreorder
    .text

# void scene_camera(int32_t x, int32_t y, int32_t z): views from (x, y, z).
    .globl  scene_camera
scene_camera:
    mfc0    $t0, $12
    lui     $t1, 0x4000
    or      $t0, $t0, $t1
    mtc0    $t0, $12            # COP2 usable
    nop
    nop
    li      $t0, 0x1000
    ctc2    $t0, $0             # R11 R12
    ctc2    $zero, $1           # R13 R21
    ctc2    $t0, $2             # R22 R23
    ctc2    $zero, $3           # R31 R32
    ctc2    $t0, $4             # R33
    subu    $a0, $zero, $a0
    subu    $a1, $zero, $a1
    subu    $a2, $zero, $a2
    ctc2    $a0, $5             # TRX
    ctc2    $a1, $6             # TRY
    ctc2    $a2, $7             # TRZ
    lui     $t0, 160
    ctc2    $t0, $24            # OFX
    lui     $t0, 120
    ctc2    $t0, $25            # OFY
    li      $t0, 256
    ctc2    $t0, $26            # H
    jr      $ra
    nop

# uint32_t scene_project(const int16_t* v): SXY2 of world vertex v.
    .globl  scene_project
scene_project:
    lwc2    $0, 0($a0)          # VXY0
    lwc2    $1, 4($a0)          # VZ0
    nop
    nop
    .word   0x4A180001          # RTPS
    mfc2    $v0, $14            # SXY2
    nop
    jr      $ra
    nop
