// Log lines: the program's prefixes and line-buffered standard streams.
#pragma once
#include <cstdarg>

namespace platform {

// stdout and stderr become line-buffered; called first thing in main.
void log_init_line_buffered();

}  // namespace platform

// printf-style lines to stderr with the fixed prefixes; a missing final
// newline is added.
void karvo_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));          // "karvo: "
void karvo_log_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));    // "karvo: ERROR: "
void karvo_runtime_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));  // "karvo runtime: "
