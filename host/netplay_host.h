// The host side of a netplay session: the lockstep admission barrier at the
// end of each host frame and the orderly end of a session. No session ever
// starts in this build, so both run only where a caller's guard lets them.
#pragma once

extern "C" {
// Blocks until the session admits the next simulation tick or ends.
// pad_word: a pad word (active low) to use as the local input, or -1 to
// sample the local pad.
void netplay_barrier_admit(int pad_word);
// Ends the session for a reason code. From a lobby launch it returns after
// asking the run loop to go back to the lobby; otherwise the process exits,
// with 0 when the player closed the window or pressed Escape, else with 1.
void netplay_soft_exit(const char* reason);
}

extern bool g_netplay_from_lobby;               // the session came from the lobby hand-over
extern const char* g_netplay_exit_reason_text;  // user text of the last soft exit, or null

// The exit code of a soft exit outside the lobby for a reason code.
int netplay_soft_exit_code(const char* reason);
// The admit stall limit for a PSX_NET_ADMIT_STALL_MS value (null: unset).
unsigned netplay_admit_stall_limit_ms(const char* value);

#include <cstdint>
#include <string>

#include "netplay/psx_netplay.h"

extern PsxNetplayConfig g_netplay_config;   // start-up's launch request, filled once
extern bool g_netplay_content_negotiation;  // the title's [netplay] content_negotiation

// Defaults, then the environment, then the command line's netplay options.
void netplay_config_fill(PsxNetplayConfig* cfg, int argc, char** argv);
// Folds the guest cycle scale into the last 8 digits of the fingerprint
// (a placeholder stands in for one that is not 64 digits long), so peers
// with different scales present different fingerprints.
void netplay_fold_cycle_scale(char (&plan_fp)[65], uint32_t scale);
// The disc checks, the pre-start adjustments and the start. Returns the
// exit code of main, or -1 to go on with the run.
int netplay_start_step(PsxNetplayConfig* cfg, const std::string& disc_path, const std::string& serial,
                       uint32_t disc_crc, bool has_disc_crc);
