/* Answers of the game host's launcher callbacks (BIOS verify, disc verify,
 * memory-card inspect): plain C records owned by the launcher, filled by the
 * host. A binary boundary between the host and the launcher core. */
#ifndef KARVO_VANTO_LAUNCHER_VERIFY_H
#define KARVO_VANTO_LAUNCHER_VERIFY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VantoLauncherCBiosVerify {
    int32_t ok;            /* 1: Play may use this BIOS now */
    int32_t mismatch;      /* 1: read in full and its CRC-32 is not the expected image's */
    char message[160];     /* status sentence, NUL-terminated */
    int32_t needs_prepare; /* 1: a BIOS module build or a rebuild comes first */
    int32_t reserved;      /* OpenBIOS flag: 1 when the built-in BIOS is meant; 0 from this host */
} VantoLauncherCBiosVerify;

typedef struct VantoLauncherCDiscVerify {
    char serial[16];      /* boot serial, or the expected serial when none was read */
    char region[8];       /* "NTSC-U", "PAL", "NTSC-J" or empty */
    int32_t identified;   /* ISO 9660 header found */
    int32_t verdict;      /* 1 accepted, 2 accepted with a warning, 3 rejected */
    int32_t track_count;  /* with netplay checks; else 0 */
    int32_t netplay_ok;   /* with netplay checks; else 1 */
    char fingerprint[65]; /* TOC fingerprint with netplay checks; else empty */
    char note[160];       /* netplay refusal with netplay checks; else empty */
} VantoLauncherCDiscVerify;

typedef struct VantoLauncherCMemcard {
    int32_t valid;       /* 128 KiB card image with the "MC" header */
    int32_t used_blocks; /* of 15 */
    uint8_t used[15];    /* 1 per save block in use, in block order */
} VantoLauncherCMemcard;

#ifdef __cplusplus
#define KARVO_LV_ASSERT static_assert
#else
#define KARVO_LV_ASSERT _Static_assert
#endif
KARVO_LV_ASSERT(sizeof(VantoLauncherCBiosVerify) == 176, "VantoLauncherCBiosVerify size");
KARVO_LV_ASSERT(offsetof(VantoLauncherCBiosVerify, message) == 8, "VantoLauncherCBiosVerify.message");
KARVO_LV_ASSERT(offsetof(VantoLauncherCBiosVerify, needs_prepare) == 168,
                "VantoLauncherCBiosVerify.needs_prepare");
KARVO_LV_ASSERT(sizeof(VantoLauncherCDiscVerify) == 268, "VantoLauncherCDiscVerify size");
KARVO_LV_ASSERT(offsetof(VantoLauncherCDiscVerify, identified) == 24, "VantoLauncherCDiscVerify.identified");
KARVO_LV_ASSERT(offsetof(VantoLauncherCDiscVerify, fingerprint) == 40,
                "VantoLauncherCDiscVerify.fingerprint");
KARVO_LV_ASSERT(offsetof(VantoLauncherCDiscVerify, note) == 105, "VantoLauncherCDiscVerify.note");
KARVO_LV_ASSERT(sizeof(VantoLauncherCMemcard) == 24, "VantoLauncherCMemcard size");
KARVO_LV_ASSERT(offsetof(VantoLauncherCMemcard, used) == 8, "VantoLauncherCMemcard.used");
#undef KARVO_LV_ASSERT

#ifdef __cplusplus
}
#endif

#endif
