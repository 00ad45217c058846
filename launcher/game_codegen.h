// Code-generation side of the launcher core that start-up reaches: the setup
// self-check (--setup-selfcheck) and the hand-over to a rebuilt program.
#pragma once

// Answers --setup-selfcheck and ends the process; otherwise returns.
void psx_game_codegen_forward_if_built(int argc, char** argv);
// Starts the rebuilt program on `media` and ends this process.
[[noreturn]] void psx_game_codegen_relaunch_or_exit(const char* media);
