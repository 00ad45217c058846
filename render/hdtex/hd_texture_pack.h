// CRC-keyed texture packs: numbered PNGs named "<texture CRC>-<CLUT CRC>",
// an optional Hashes.ini of names, the tracking that remembers which upload
// each part of VRAM came from, a background decoder with a byte-budgeted
// cache, and the byte stream that carries the tracking across reloads and
// savestates. Every operation takes the pack first and accepts a null pack;
// results are 1 done/found, 0 not (yet), -1 invalid or failed, 2 ambiguous.
#pragma once
#include <cstddef>
#include <cstdint>

#include "render/hdtex/hd_texture_query.h"

struct HdTexturePack;

struct HdTexturePackInfo {
    const char* root;             // absolute, normalised
    const char* replacement_dir;  // the root itself for a flat pack
    uint64_t png_files;           // numeric PNGs seen, duplicates included
    uint64_t unique_textures;     // entries minus ambiguous keys
    uint64_t ambiguous_keys;      // keys with more than one file
    uint64_t hashes_ini_entries;  // distinct keys named in Hashes.ini
};

struct HdTextureEntryInfo {
    uint32_t texture_crc;
    uint32_t clut_crc;
    const char* path;  // the numeric PNG
    const char* name;  // Hashes.ini name, "" when none
};

struct HdTextureMatch {
    uint32_t texture_crc;
    uint32_t clut_crc;
    const char* path;
    const char* name;
    uint64_t upload_id;
    uint16_t upload_width;   // VRAM words
    uint16_t upload_height;  // rows
    uint16_t origin_x;       // the draw's first texel inside the upload, words
    uint16_t origin_y;
};

struct HdTexturePixels {
    const uint8_t* pixels;  // RGBA8, rows top to bottom
    int32_t width, height;
    int32_t stride;  // width * 4
    void* holder;    // keeps the pixels alive until hd_texture_pixels_release
};

// Creation and the entry table.
int hd_texture_pack_create(const char* root, HdTexturePack** out, char* error, size_t error_size);
void hd_texture_pack_destroy(HdTexturePack* pack);
void hd_texture_pack_get_info(const HdTexturePack* pack, HdTexturePackInfo* out);
uint32_t hd_texture_pack_identity(const HdTexturePack* pack);
int hd_texture_pack_lookup(const HdTexturePack* pack, uint32_t texture_crc, uint32_t clut_crc,
                           HdTextureEntryInfo* out);
int hd_texture_pack_has_texture(const HdTexturePack* pack, uint32_t texture_crc);

// Keys: CRC-32 over 16-bit words fed low byte first.
uint32_t hd_texture_crc32_words_le(const uint16_t* words, size_t count);
uint32_t hd_texture_hash_clut(const uint16_t* vram, size_t vram_words, uint16_t clut_x, uint16_t clut_y,
                              uint8_t depth);

// Upload tracking and matching.
int hd_texture_pack_track_upload(HdTexturePack* pack, uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                                 const uint16_t* pixels, size_t pixel_count, uint32_t* out_crc);
void hd_texture_pack_invalidate(HdTexturePack* pack, uint16_t x, uint16_t y, uint16_t w, uint16_t h);
void hd_texture_pack_reset_tracking(HdTexturePack* pack);
size_t hd_texture_pack_tracking_upload_count(const HdTexturePack* pack);
int hd_texture_pack_match(const HdTexturePack* pack, const HdTextureDrawQuery* query, HdTextureMatch* out);
int hd_texture_pack_match_draw(HdTexturePack* pack, uint16_t texpage, uint16_t clut_x, uint16_t clut_y,
                               uint8_t u_min, uint8_t u_max, uint8_t v_min, uint8_t v_max,
                               const uint16_t* vram, size_t vram_words, HdTextureMatch* out);

// Background decoding.
int hd_texture_pack_request_decode(HdTexturePack* pack, uint32_t texture_crc, uint32_t clut_crc);
int hd_texture_pack_acquire_decoded(HdTexturePack* pack, uint32_t texture_crc, uint32_t clut_crc,
                                    HdTexturePixels* out);
void hd_texture_pixels_release(HdTexturePixels* handle);
// request_decode then acquire_decoded, as a drawn match calls them; a ready
// image is stamped and handed out under one hold of the cache's lock.
int hd_texture_pack_request_acquire(HdTexturePack* pack, uint32_t texture_crc, uint32_t clut_crc,
                                    HdTexturePixels* out);
void hd_texture_pack_set_decode_budget(HdTexturePack* pack, uint64_t bytes);

// The tracking stream ("HDT1"): malloc block, freed by the caller with free().
int hd_texture_pack_tracking_state_save(const HdTexturePack* pack, void** out_data, size_t* out_size);
int hd_texture_pack_tracking_state_check(const unsigned char* data, size_t size);
int hd_texture_pack_tracking_state_load(HdTexturePack* pack, const unsigned char* data, size_t size);

// The residency chunk ("PHDR"): the stream behind a fingerprint of VRAM and
// of the pack. The session's savestate hooks wrap these two with its own
// pack and its bound native VRAM (1024 x 512 words).
int hd_texture_pack_residency_save(const HdTexturePack* pack, const uint16_t* vram, size_t vram_words,
                                   void** out_chunk, size_t* out_size);
int hd_texture_pack_residency_load(HdTexturePack* pack, const uint16_t* vram, size_t vram_words,
                                   const unsigned char* chunk, size_t size);
