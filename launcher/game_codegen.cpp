// Setup self-check and relaunch. Stand-in until the launcher core and
// rebuild host land: this build carries no code-generation record, so the
// self-check reports "no configuration record" (exit 1) and a relaunch
// simply ends the process.
#include "launcher/game_codegen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void psx_game_codegen_forward_if_built(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--setup-selfcheck") != 0) continue;
        std::fputs("{\"ok\": false, \"reason\": \"no configuration record in this build\", "
                   "\"generated_sources\": false, \"bios_backends\": 0}\n",
                   stdout);
        std::fflush(stdout);
        std::exit(1);
    }
}

void psx_game_codegen_relaunch_or_exit(const char* media) {
    std::fprintf(stderr, "karvo: relaunch unavailable in this build (media %s)\n", media ? media : "");
    std::fflush(stderr);
    std::exit(1);
}
