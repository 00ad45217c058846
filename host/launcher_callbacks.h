// The host's launcher callbacks: BIOS verify and prepare, disc verify, the
// conversion of a raw 2448-byte-per-sector dump into a cue/bin image, and
// the memory-card inspection.
// Start-up places them in the launcher's game-info record and sets the
// launcher context below before the launcher opens.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "vanto_launcher_verify.h"

// Launcher context, set once by start-up before the launcher opens.
extern const char* g_lnch_argv0;       // program path; null reads as empty
extern bool g_lnch_can_regen;          // the launcher can generate and rebuild
extern bool g_lnch_netplay_available;  // netplay checks wanted (false in this program)
extern bool g_lnch_has_crc;            // the title gives an expected disc CRC-32
extern uint32_t g_lnch_expected_crc;
extern std::string g_lnch_expected_serial;
extern std::string g_lnch_expected_region;  // the title's own region, for a disc whose serial tells none
// Written by ae_disc_verify for start-up's netplay step.
extern std::string g_session_disc_fp;
extern bool g_session_netplay_disc_ok;

typedef void (*ae_progress_fn)(void* user, float fraction, const char* phase);

struct AeBiosPrepareRelay {
    ae_progress_fn fn;  // the launcher's callback, or null
    void* user;
};

extern "C" {
int32_t ae_bios_verify(const char* bios_path, VantoLauncherCBiosVerify* out);
int32_t ae_bios_prepare(const char* bios_path, char* error, size_t error_size, ae_progress_fn progress,
                        void* user);
void ae_bios_prepare_progress(void* relay, float fraction, const char* phase);
int32_t ae_disc_verify(const char* disc_path, VantoLauncherCDiscVerify* out);
int32_t ae_prepare_disc(const char* source, char* out_path, size_t out_size, char* error, size_t error_size);
int32_t ae_memcard_inspect(const char* card_path, VantoLauncherCMemcard* out);
}

// The per-title names of the dump conversion: output folder beside the
// executable, and the cue sheet and track file the script writes there.
void launcher_set_prepare_disc_names(const std::string& out_dir, const std::string& cue,
                                     const std::string& bin);
// Whether ae_prepare_disc can run: its script lies in the program's own folder.
bool launcher_prepare_disc_available(const char* argv0);
// The longest the conversion script may run.
inline constexpr int64_t kPrepareDiscTimeoutMs = 15 * 60 * 1000;
