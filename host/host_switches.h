// Process-wide run-mode flags that start-up sets from the command line and
// the host's notices and dialogs read; defined beside the option parser
// (host/command_line.cpp).
#pragma once

extern bool g_headless;       // no window, no audio device
extern bool g_hidden_window;  // window created hidden
