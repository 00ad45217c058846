/* Where the run's own files go: the run report, the freeze heartbeat and
 * dumps, the crash line and the exit trace. The working folder until the
 * program names a folder (the real program names its own folder, so a run
 * started from a source checkout leaves nothing in it). The path functions
 * allocate nothing and may be called from a signal handler. */
#ifndef KARVO_RUN_FILES_H
#define KARVO_RUN_FILES_H
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif

/* Names the folder; null or empty goes back to the working folder. A folder
 * too long to hold a file name is refused (answers 0) and nothing changes. */
int psx_run_files_set_dir(const char* dir);
/* The folder joined with `name` into out; 0 when it does not fit. */
int psx_run_file_path(const char* name, char* out, size_t cap);

#ifdef __cplusplus
}
#endif
#endif
