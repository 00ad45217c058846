/*
 * Answers one debug request by pasting a finished JSON view from text translation behind the
 * reply's head; the view is not parsed here, so it has to be one complete JSON value.
 */
#include "debug/debug_xlate.h"

#include <cstdio>
#include <vector>

#include "mods/text_xlate.h"

std::string handle_xlate(int id, const char* sub) {
    constexpr int32_t kBuffer = 1 << 20;
    std::vector<char> buf(kBuffer);
    const char* view = sub && *sub ? sub : "stats";
    const int32_t n = text_xlate_debug_json(view, buf.data(), kBuffer);
    char head[96];
    if (n <= 0 || n >= kBuffer) {
        // A cut or empty view is not JSON; the reply must stay parseable.
        std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":false,\"error\":\"xlate view %s\"}", id,
                      n <= 0 ? "failed" : "too large");
        return head;
    }
    std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"xlate\":", id);
    std::string reply(head);
    // Copies exactly n bytes, so nothing here relies on a terminator.
    reply.append(buf.data(), size_t(n));
    reply += '}';
    return reply;
}
