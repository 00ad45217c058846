// Launcher media and BIOS: choosing the disc or cartridge, the disc roster
// and its autofill, the BIOS choice with its confirmation and provisional
// switch, and the questions the screens ask before Play and setup.
//
// Design notes:
// - The host's disc check may read a whole image, so it runs on a worker
//   with its own copy of the path. The verdict stays 0 (no Play) until
//   launcher_model_poll_disc_check, called every frame, applies the answer
//   for the path still selected; an older, slower check is dropped.
// - Paths that do not fit a buffer are refused with a sentence, never cut.
#pragma once
#include <cstdint>

#include "launcher/launcher_model.h"

// launcher_model_set_rom and launcher_model_refresh_bios_status are declared
// in launcher_model.h and defined here.
void launcher_model_select_disc(LauncherModel* m, int slot);
void launcher_model_set_disc_path(LauncherModel* m, int slot, const char* path);
int launcher_model_autofill_sibling_discs(LauncherModel* m);

// Why the last media or slot path was refused; empty when none was.
const char* launcher_model_media_refusal(const LauncherModel* m);

// ---- background disc check ----
// Applies a finished check of the selected path; 1 when the copy changed.
int launcher_model_poll_disc_check(LauncherModel* m);
// 1 while the selected disc's check has not been applied yet.
int launcher_model_disc_check_pending(const LauncherModel* m);
// Blocks until the check of the selected path has answered (not applied).
void launcher_model_wait_disc_check(const LauncherModel* m);
// Joins every check worker; called before the window returns.
void launcher_media_join_workers();
// Tests: nonzero makes starting a check worker fail (the check then runs in place).
void launcher_media_fail_thread_start(int fail);

// ---- BIOS ----
void launcher_model_set_bios_path(LauncherModel* m, const char* path);
void launcher_model_request_bios_path(LauncherModel* m, const char* path);
void launcher_model_bios_confirm_cancel(LauncherModel* m);
void launcher_model_bios_play_prompt(LauncherModel* m);
void launcher_model_bios_play_cancel(LauncherModel* m);
void launcher_model_bios_play_use_openbios(LauncherModel* m);

int launcher_model_bios_applies(const LauncherModel* m);
int launcher_model_bios_missing(const LauncherModel* m);
int launcher_model_bios_blocks_play(const LauncherModel* m);
int launcher_model_setup_media_confirm_only(const LauncherModel* m);
int launcher_model_setup_needs_bios_regen(const LauncherModel* m);
int launcher_model_bios_prepare_available(const LauncherModel* m);
int launcher_model_can_start_bios_regen(const LauncherModel* m);
const char* launcher_model_bios_prepare_title(const LauncherModel* m);
const char* launcher_model_bios_prepare_note(const LauncherModel* m);
const char* launcher_model_bios_prepare_button(const LauncherModel* m);
const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* m);

// ---- Play and setup ----
int launcher_model_can_launch(const LauncherModel* m);
int launcher_model_can_finish_setup(const LauncherModel* m);
void launcher_model_finish_setup(LauncherModel* m);
int launcher_model_netplay_disc_ok(const LauncherModel* m);

// ---- hashes of cartridge images ----
// SHA-1 of data as 40 lower-case hexadecimal characters and a NUL.
void launcher_sha1_hex(const void* data, uint64_t size, char out[41]);
