// Ending on SIGINT, SIGTERM or SIGHUP at any point of the run. The signal
// handler only raises a flag (state/crash_trace.h); the frame loop turns it
// into the orderly shutdown. Where no frame loop runs (start-up, dialogs,
// the launcher) or it has stalled, a watcher thread ends the program itself:
// cards flushed, the run report written, child dialogs and jobs ended.
#pragma once
#include <cstdint>

// How long the frame loop gets to end the program itself once the flag is
// up: none before the first host frame, a little once frames run.
int64_t soft_exit_grace_ms(uint64_t host_frames);

// Starts the watcher once (later calls do nothing). Called by start-up right
// after the signal handlers are installed.
void soft_exit_watch_start();
