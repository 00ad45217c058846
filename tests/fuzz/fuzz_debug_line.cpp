// libFuzzer target for the debug server's request line: the input is what a
// client sends, cut into receives whose sizes the first bytes pick, put
// together as the I/O thread does, then looked up and run through a command
// table of the memory commands (fake 2 MiB RAM) with the same rows a bare
// line, a "cmd" key, a row without handler and an unknown name reach.
// Nothing here may open a socket; commands run in a scratch working folder.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "debug/debug_hooks.h"
#include "debug/debug_memory.h"
#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "include/psx_cpu_state.h"
#include "tests/fuzz/fuzz_debug_machine.h"
#include "tests/fuzz/fuzz_scratch.h"

using namespace fuzz_debug;

namespace {

int s_unknown_runs;

void reply_ping(int id, const char*) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }
void reply_unknown(int id, const char*) {
    s_unknown_runs++;
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"unknown command\"}", id);
}

const DebugCommandRow kTable[] = {
    {"ping", reply_ping},
    {"get_registers", handle_get_registers},
    {"read_ram", handle_read_ram},
    {"dump_ram", handle_dump_ram},
    {"write_ram", handle_write_ram},
    {"mem_words", handle_mem_words},
    {"watch", handle_watch},
    {"unwatch", handle_unwatch},
    {"not_built", nullptr},
    {nullptr, nullptr},
};

// Commands run with the scratch folder as the working folder, so a file one
// of them made by a relative name lands there; libFuzzer's own paths stay
// relative to where it was started.
class InScratch {
public:
    InScratch() : back_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        static fuzz::ScratchFolder dir("karvo_fuzz_debug_line");
        if (back_ < 0 || chdir(dir.dir.c_str()) != 0) std::abort();
    }
    ~InScratch() {
        if (fchdir(back_) != 0) std::abort();
        close(back_);
    }

private:
    int back_;
};

}  // namespace

extern "C" {
// A command that reached for the network would end the run here.
int socket(int, int, int) { std::abort(); }
int socketpair(int, int, int, int*) { std::abort(); }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first two bytes: the receive sizes (1..256, then as they come).
    if (size < 2) return 0;
    const size_t first = size_t(data[0]) + 1, next = size_t(data[1]) * 37 + 1;
    data += 2;
    size -= 2;

    // One byte more than the limit, with a guard after it.
    struct {
        char line[DEBUG_REQUEST_LINE_MAX + 1];
        char guard[8];
    } b;
    std::memcpy(b.guard, "guard!!", 8);
    size_t have = 0, at = 0, chunk = first;
    bool complete = false;
    while (at < size && !complete) {
        const size_t room = debug_request_line_room(have);
        if (room == 0) std::abort();  // a full buffer is a complete line
        size_t got = size - at;
        if (got > chunk) got = chunk;
        if (got > room) got = room;
        std::memcpy(b.line + have, data + at, got);
        at += got;
        complete = debug_request_line_received(b.line, &have, got) != 0;
        chunk = next;
    }
    if (std::memcmp(b.guard, "guard!!", 8)) std::abort();
    if (!complete) return 0;  // the peer closed first: no reply

    // The line: the client's bytes up to its first newline, or its first
    // DEBUG_REQUEST_LINE_MAX bytes; one carriage return at the end dropped.
    const size_t scan = size < DEBUG_REQUEST_LINE_MAX ? size : DEBUG_REQUEST_LINE_MAX;
    const void* nl = std::memchr(data, '\n', scan);
    size_t end = nl ? size_t(static_cast<const uint8_t*>(nl) - data) : DEBUG_REQUEST_LINE_MAX;
    if (have != end) std::abort();
    if (end > 0 && data[end - 1] == '\r') end--;
    const size_t len = strnlen(b.line, sizeof b.line);
    if (len != strnlen(reinterpret_cast<const char*>(data), end)) std::abort();
    if (std::memcmp(b.line, data, len)) std::abort();

    // Looked up and run as the emulation thread would.
    debug_memory_init();
    s_unknown_runs = 0;
    char name[64];
    debug_command_name(b.line, name, sizeof name);
    if (strnlen(name, sizeof name) == sizeof name) std::abort();
    const DebugCommandHandler h = debug_command_lookup(kTable, b.line, reply_unknown);
    {
        InScratch here;
        debug_server_run_handler(h, json_get_int(b.line, "id", 0), b.line);
    }
    check_reply();
    bool named = false;
    for (const DebugCommandRow* row = kTable; row->name; row++)
        if (row->handler && !std::strcmp(row->name, name)) named = true;
    if (named == (s_unknown_runs != 0)) std::abort();
    return 0;
}
