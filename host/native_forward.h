// Start-up's forwarding rule: the disc this start runs, and the hand-over to
// its native build when one is finished (see launcher/codegen_title_root.h).
#pragma once
#include <string>

// The disc this start will run: --disc, else the launcher's remembered or
// bundled disc; empty with --game (a title configuration of the user's own).
std::string native_forward_disc(int argc, char** argv);
// Replaces this process with the disc's native build when it is finished
// and current; says in one line why not when it is stale or failed, and
// returns. KARVO_NATIVE=0 turns the rule off.
void native_forward_if_built(int argc, char** argv);
