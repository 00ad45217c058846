// The debug server's "xlate" command: one of text translation's JSON views
// wrapped in the server's reply.
#pragma once
#include <string>

// `sub` names the view (null or empty: "stats"). A view that does not fit the
// command's 1 MiB buffer, or fails, answers ok:false instead of a cut text.
std::string handle_xlate(int id, const char* sub);
