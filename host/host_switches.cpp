// Run-mode flags of start-up. Stand-in until start-up's option parsing
// lands: only the two flags the BIOS/disc notices and file dialogs read.
// Keep this file free of anything else, so a definition beside the option
// parser takes over without a clash.
#include "host/host_switches.h"

bool g_headless = false;
bool g_hidden_window = false;
