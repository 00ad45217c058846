// User-facing notices of the host: "%s: %s\n" on standard error, then a
// message box unless the run is headless or has a hidden window. Used by
// BIOS choice, disc choice and the launcher callbacks.
#pragma once
#include <string>

enum class NoticeKind { Warning, Information };

void host_notice(const std::string& title, const std::string& text, NoticeKind kind);
