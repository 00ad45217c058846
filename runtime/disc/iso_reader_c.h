/* The disc reader's C interface for the CD-ROM controller: one PS1::ISOReader
 * behind an opaque handle, with the mod runtime's appended extents, sector
 * patches and CD-audio list applied here so the controller makes no mod call.
 * LBAs count from 0 at the first sector of the image (no 150-sector offset). */
#ifndef KARVO_ISO_READER_C_H
#define KARVO_ISO_READER_C_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void* iso_open(const char* path);
void iso_close(void* reader);
int iso_read_sector(void* reader, int lba, uint8_t* dst, int len);     /* 2048 user bytes */
int iso_read_raw_sector(void* reader, int lba, uint8_t* dst, int len); /* 2352 bytes */
int iso_read_subq(void* reader, uint32_t lba, uint8_t* dst, int len, int* synthesized);
int iso_sector_count(void* reader);
int iso_track_count(void* reader);
int iso_track_start_lba(void* reader, int track);
int iso_track_pregap_lba(void* reader, int track);
int iso_track_is_audio(void* reader, int track);
int iso_cdda_track_count(void* reader);
int iso_cdda_track_start_lba(void* reader, int track);
int iso_cdda_track_pregap_lba(void* reader, int track);
int iso_cdda_track_is_audio(void* reader, int track);
int iso_cdda_sector_count(void* reader);
int iso_read_cdda_sector(void* reader, int lba, uint8_t* dst, int len);

#ifdef __cplusplus
}
#endif

#endif
