/* Request readers, the reply buffer and the command table of the debug
 * server. Everything here runs on the emulation thread inside the poll, or
 * on the I/O thread while the emulation thread is parked in a present (never
 * both at once); the I/O thread reads the reply only after the hand-off says
 * it is ready. */
#ifndef KARVO_DEBUG_REQUEST_H
#define KARVO_DEBUG_REQUEST_H
#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

/* Key search by plain text in a one-line request (no JSON parsing). */
int json_get_int(const char* json, const char* key, int def);
const char* json_get_str(const char* json, const char* key, char* out, size_t out_size);
void json_escape_string(char* dst, size_t dst_size, const char* src);
void append_word_array(char* buf, size_t buf_size, size_t* pos, const uint32_t* words, unsigned count);

/* Reply lines; they are kept only while a command runs. */
void debug_server_send_line(const char* text);
void debug_server_send_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

/* The common error reply {"id":N,"ok":false,"error":"text"}; text is a literal, not escaped. */
void debug_reply_error(int id, const char* text);

/* The reply of the last command run through debug_server_run_line. */
const char* debug_reply_data(void);
size_t debug_reply_len(void);
int debug_reply_in_command(void);

typedef void (*DebugCommandHandler)(int id, const char* line);
typedef struct DebugCommandRow {
    const char* name;
    DebugCommandHandler handler; /* null: the command is not built yet ("unknown command") */
} DebugCommandRow;

/* The table in its fixed order, ended by a row whose name is null. */
const DebugCommandRow* debug_command_table(void);

/* Finds the line's command, empties the reply and runs the handler (or writes
 * the "unknown command" reply). */
void debug_server_run_line(const char* line);

/* The request's command name: its "cmd" key, or else the bare line (such as
 * `frame`) without trailing blanks and carriage returns; at most 63 bytes. */
void debug_command_name(const char* line, char* name, size_t name_size);
/* The line's row in a table ended by a null name: its handler, or `fallback`
 * when no row matches or the matching row has no handler. */
DebugCommandHandler debug_command_lookup(const DebugCommandRow* table, const char* line, DebugCommandHandler fallback);

/* Request line assembly on the I/O thread: `got` bytes have just been
 * received at line + *have (the buffer holds DEBUG_REQUEST_LINE_MAX + 1
 * bytes; receive at most debug_request_line_room(*have)). Returns 1 once the
 * line is complete: it ended at its first newline, or DEBUG_REQUEST_LINE_MAX
 * bytes came without one (the line is those bytes); one carriage return at
 * its end is removed and the line is NUL-terminated. Returns 0 while more is
 * needed (*have grows). */
#define DEBUG_REQUEST_LINE_MAX 8191
size_t debug_request_line_room(size_t have);
int debug_request_line_received(char* line, size_t* have, size_t got);

/* When a command may run on the I/O thread while the emulation thread is
 * parked in a driver wait. */
enum {
    DEBUG_PARK_NEVER = 0,
    DEBUG_PARK_ALWAYS = 1,   /* reads only GPU-core state and its rings */
    DEBUG_PARK_CAPTURE = 2,  /* while the display capture holds the renderer's VRAM */
    DEBUG_PARK_CPU_COPY = 3, /* while the CPU copy of VRAM is exact */
};
/* The line's command's DEBUG_PARK_ kind. */
int debug_command_runs_parked(const char* line);
/* For a parked emulation thread: 1 when a command of that kind may run now. */
int debug_command_parked_ready(int kind);

/* Runs one handler as a command (reply emptied first); tests and the table use it.
 * A reply that lost a line to the size limit becomes the "reply too large" error. */
void debug_server_run_handler(DebugCommandHandler handler, int id, const char* line);

/* quit: its handler only answers and raises the flag (cleared when the next
 * command starts). Whoever sends the reply checks the flag afterwards and,
 * once the reply has gone out, calls debug_server_quit_exit on the emulation
 * thread: exit origin "tcp_quit", server and runtime shutdown, exit code 0. */
int debug_server_quit_requested(void);
void debug_server_request_quit(void);
__attribute__((noreturn)) void debug_server_quit_exit(void);

/* Core commands. */
void handle_ping(int id, const char* line);
void handle_quit(int id, const char* line);
void handle_synth_recurse(int id, const char* line);
void handle_pause(int id, const char* line);
void handle_continue(int id, const char* line);
void handle_step(int id, const char* line);
void handle_run_to_frame(int id, const char* line);

#ifdef __cplusplus
}
#endif
#endif
