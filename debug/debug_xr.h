/* OpenXR and stereo commands of the debug server: the OpenXR bridge's
 * statistics, eye views, controller input and hand poses, switching the
 * bridge and recentring it, and the OpenGL renderer's stereo pair capture
 * (counters, capture metadata, arming a dump of pairs into a folder of the
 * state folder). Emulation thread only. */
#ifndef KARVO_DEBUG_XR_H
#define KARVO_DEBUG_XR_H
#ifdef __cplusplus
extern "C" {
#endif

void handle_openxr_stats(int id, const char* line);
void handle_openxr_control(int id, const char* line);
void handle_openxr_views(int id, const char* line);
void handle_openxr_input(int id, const char* line);
void handle_openxr_hands(int id, const char* line);
void handle_stereo_stats(int id, const char* line);
void handle_stereo_dump(int id, const char* line);

/* The folder a dump request names: `name` (a plain file name) inside the
 * image output folder, created when missing. Writes the full path into out
 * and answers 0, or answers the refusal sentence with nothing created.
 * Shared by the stereo and render-pass dumps. */
const char* debug_dump_folder(const char* name, char* out, unsigned out_size);

#ifdef __cplusplus
}
#endif
#endif
