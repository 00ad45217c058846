// ROM patches: IPS (3-byte offsets), IPS32 (4-byte offsets) and BPS, applied
// in memory to a whole ROM image before the game starts.
//
// Design notes:
// - On success the patched image is handed over in a buffer from malloc that
//   the caller frees; on any refusal the result is 0 and nothing is handed
//   over (*out and *out_size are left untouched).
// - Outputs are capped at kRomPatchMaxOutput: an IPS record or a BPS target
//   beyond it refuses the patch, so a hostile patch cannot ask for gigabytes.
// - Every read of the patch and the source is bounds-checked; bad data is a
//   refusal, never a crash.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr uint64_t kRomPatchMaxOutput = uint64_t(256) << 20;

enum RomPatchFormat : int { kRomPatchNone = 0, kRomPatchIps = 1, kRomPatchIps32 = 2, kRomPatchBps = 3 };

// 1 IPS ("PATCH"), 2 IPS32 ("IPS32"), 3 BPS ("BPS1"), 0 for anything else or
// a patch too short to tell.
int ips_detect_format(const uint8_t* patch, size_t patch_size);

// Each returns 1 and the patched image in *out / *out_size, or 0.
int ips_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
              uint8_t** out, size_t* out_size);
int bps_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
              uint8_t** out, size_t* out_size);
// Chooses IPS, IPS32 or BPS by the patch header; anything unknown goes to
// ips_apply, which refuses it.
int rom_patch_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                    uint8_t** out, size_t* out_size);
