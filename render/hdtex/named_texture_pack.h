// named-layout texture packs: images named by key in "replacements",
// an optional config.yaml, PNG dumps of drawn textures in "dumps", and the
// VRAM tracking that gives uploads their names. Every operation takes the
// pack first and accepts a null pack; results are 1 done/found, 0 not (yet),
// -1 invalid or failed, 2 ambiguous.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "render/hdtex/hd_texture_query.h"

// Declares the plain data types and the calls through which a texture pack is created, queried,
// dumped and kept in step with VRAM. A file name is parsed into a NamedTextureKey, checked by
// valid_key and turned into a canonical stem, under which the pack stores the image. A pack from
// named_texture_pack_create is then passed to the matching, decoding, dumping and tracking calls.
// Match results carry an entry number, the same kind of value the decoding calls take. The info
// and config structs are filled in by read-out calls and are zeroed when the pack is null.
struct NamedTextureKey {
    uint64_t texture_hash;
    // Must be 0 for C16, and so must both palette bounds, as those names cannot express them.
    uint64_t palette_hash;
    // Counted in 16-bit words, unlike the offsets and sizes below, which are texels. A P4 source
    // 64 words wide covers 256 texels.
    uint16_t source_width;
    uint16_t source_height;
    uint16_t offset_x;
    uint16_t offset_y;
    uint16_t width;
    uint16_t height;
    uint8_t kind;    // 0 texupload, 1 texpage
    uint8_t format;  // 0 P4, 1 P8, 2 C16
    uint8_t st;
    uint8_t palette_first;
    // Inclusive, so a full P4 palette is 0 to 15.
    uint8_t palette_last;
};

struct NamedTextureMatch {
    NamedTextureKey key;
    uint64_t entry;  // entry number + 1
    const char* path;
    int32_t origin_x, origin_y;
    uint16_t region_width, region_height;
    int32_t visible_x, visible_y;
    uint16_t visible_width, visible_height;
};

struct NamedTexturePixels {
    const uint8_t* pixels;
    int32_t width, height, stride;
    void* holder;
};

// Holds a copy of the numbers but only borrows its two strings from the pack. Neither may be used
// after the pack is destroyed, and notes is also replaced by the next read-out.
struct NamedTexturePackInfo {
    const char* root;
    const char* notes;
    uint64_t replacement_count;
    // Counts keys found more than once, not the extra files.
    uint64_t duplicate_count;
    // Keeps rising after the notes text has reached its size limit, so it can exceed the number of
    // messages shown.
    uint64_t note_count;
    uint64_t dumped_textures;
    // Together with the next field, describes dump work not yet done: sources with waiting usages,
    // and the total of those usages.
    uint64_t pending_dump_sources;
    uint64_t pending_usage_records;
    uint64_t snapshot_bytes;
    uint64_t decoded_images;
    uint64_t decode_evictions;
    uint64_t decoded_bytes;
};

// A copy taken at the time of the call; changing it does not affect the pack.
struct NamedTexturePackConfig {
    uint16_t MaxVRAMWriteSplits;
    uint16_t MaxVRAMWriteCoalesceWidth;
    uint16_t MaxVRAMWriteCoalesceHeight;
    uint16_t DumpTextureWidthThreshold;
    uint16_t DumpTextureHeightThreshold;
    uint16_t DumpVRAMWriteWidthThreshold;
    uint16_t DumpVRAMWriteHeightThreshold;
    bool DumpTexturePages;
    bool DumpFullTexturePages;
    bool DumpTextureForceAlphaChannel;
    bool DumpVRAMWriteForceAlphaChannel;
    bool DumpC16Textures;
    bool ReducePaletteRange;
    bool ConvertCopiesToWrites;
    bool ReplacementScaleLinearFilter;
};

struct NamedTexturePack;

// Names and keys.
int named_texture_parse_name(const char* name, NamedTextureKey* out);
bool valid_key(const NamedTextureKey& key);
std::string stem(const NamedTextureKey& key);
// Returns 1 only if the whole name and its terminating zero fit in size.
int named_texture_format_name(const NamedTextureKey* key, char* buffer, size_t size);
bool image_extension(const std::filesystem::path& path);
// The overload picks the range: a value too large for the type of out fails instead of wrapping.
bool number(const std::string& text, uint64_t& out, int base);
bool number(const std::string& text, uint32_t& out, int base);
bool number(const std::string& text, uint16_t& out, int base);
bool dimensions(const std::string& text, uint16_t& width, uint16_t& height);
std::string trim(const std::string& text);
std::string unquote(const std::string& text);

// Hashing: XXH3-64, seed 0, over 16-bit words serialised little-endian.
uint64_t named_texture_hash_words_le(const void* words, uint64_t count);
uint64_t named_texture_hash_rect(const uint16_t* vram, uint64_t vram_words, uint16_t x, uint16_t y,
                                 uint16_t w, uint16_t h);

// Creation, read-outs, destruction.
int named_texture_pack_create(const char* root, NamedTexturePack** out, char* error, size_t error_size);
void named_texture_pack_destroy(NamedTexturePack* pack);
// Takes a non-const pack because it rebuilds the text that out->notes points to.
void named_texture_pack_get_info(NamedTexturePack* pack, NamedTexturePackInfo* out);
void named_texture_pack_get_config(const NamedTexturePack* pack, NamedTexturePackConfig* out);
int named_texture_pack_linear_filter(const NamedTexturePack* pack);
uint64_t named_texture_pack_revision(const NamedTexturePack* pack);
// Flushes pending dumps before it forgets what was dumped and clears the error texts.
void named_texture_pack_reset_dump(NamedTexturePack* pack);

// Matching.
int32_t named_texture_pack_match_parts(NamedTexturePack* pack, const HdTextureDrawQuery* query, uint32_t semi,
                                       NamedTextureMatch* out, uint64_t capacity, uint64_t* count);
int32_t named_texture_pack_match_draw(NamedTexturePack* pack, const HdTextureDrawQuery* query, uint32_t semi,
                                      NamedTextureMatch* out);
int32_t named_texture_pack_match(NamedTexturePack* pack, const HdTextureDrawQuery* query,
                                 NamedTextureMatch* out);

// Decoding.
int32_t named_texture_pack_request_decode(NamedTexturePack* pack, uint64_t entry);
int32_t named_texture_pack_acquire_decoded(NamedTexturePack* pack, uint64_t entry, NamedTexturePixels* out);
void named_texture_pixels_release(NamedTexturePixels* handle);
void named_texture_pack_set_decode_budget(NamedTexturePack* pack, uint64_t bytes);

// Dumping.
int32_t named_texture_pack_dump_draw(NamedTexturePack* pack, const HdTextureDrawQuery* query, uint32_t semi,
                                     char* error, uint64_t error_size);
int32_t named_texture_pack_checkpoint_dumps(NamedTexturePack* pack, char* error, uint64_t error_size);
int32_t named_texture_pack_flush_dumps(NamedTexturePack* pack, char* error, uint64_t error_size);

// VRAM tracking.
int named_texture_pack_track_upload(NamedTexturePack* pack, uint32_t x, uint32_t y, uint32_t width,
                                    uint32_t height, const uint16_t* vram, uint64_t vram_words);
void named_texture_pack_invalidate(NamedTexturePack* pack, uint32_t x, uint32_t y, uint32_t width,
                                   uint32_t height);
int named_texture_pack_begin_copy(NamedTexturePack* pack, uint32_t src_x, uint32_t src_y, uint32_t dst_x,
                                  uint32_t dst_y, uint32_t width, uint32_t height, const uint16_t* vram,
                                  uint64_t vram_words);
int named_texture_pack_end_copy(NamedTexturePack* pack, const uint16_t* vram, uint64_t vram_words);
void named_texture_pack_reset_tracking(NamedTexturePack* pack);
int named_texture_pack_copy_tracking(NamedTexturePack* dst, NamedTexturePack* src);
