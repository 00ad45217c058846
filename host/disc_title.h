// A run without a game.toml takes its title configuration from its disc:
// a game.toml lying beside the disc, else the configuration derived from
// the disc itself (boot executable, serial, region, name). Start-up calls
// it whenever the disc of the run becomes known or changes (the command
// line, the launcher's disc, the disc finally resolved).
#pragma once
#include <string>

struct StartupRecord;

// Adopts the title configuration of `disc` unless a game.toml was found by
// the usual search or that disc's is already in use. With `full` a game.toml
// beside the disc is handed off whole (only before the user settings are
// applied); otherwise only its identity and layout are taken. Returns -1
// to go on, else main's exit code.
int adopt_disc_title(StartupRecord& r, const std::string& disc, bool full);

// (Re)starts the mod runtime on the record's identity and entry.
void start_mod_runtime(const StartupRecord& r);
