// Process-wide run-mode flags that option parsing sets and the host's
// notices and dialogs read.
#pragma once

extern bool g_headless;       // no window, no audio device
extern bool g_hidden_window;  // window created hidden
