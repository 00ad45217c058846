// libFuzzer target for the debug server's request readers: each input is one
// request line (cut at its first NUL) read by the key readers at several
// output sizes, escaped into small buffers, and run through the register,
// RAM and watchpoint commands over a fake 2 MiB RAM. Readers must stay in
// their buffers and terminate them; every reply line must be one JSON object.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug/debug_hooks.h"
#include "debug/debug_memory.h"
#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "include/psx_cpu_state.h"
#include "tests/fuzz/fuzz_debug_machine.h"

using namespace fuzz_debug;

namespace {

// A reader's output: terminated within `size`, nothing written past it.
void check_terminated(const char* out, size_t size, const char* canary) {
    if (std::memchr(out, '\0', size) == nullptr) std::abort();
    if (std::strcmp(canary, "canary")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    const char* l = line.c_str();

    for (const char* key : {"id", "cmd", "addr", "len", "count", "value", "data", ""}) {
        (void)json_get_int(l, key, -7);
        for (size_t cap : {size_t(1), size_t(2), size_t(9), size_t(64)}) {
            struct {
                char out[64];
                char canary[8];
            } b;
            std::memcpy(b.canary, "canary", 7);
            std::memset(b.out, 'x', sizeof b.out);
            const char* got = json_get_str(l, key, b.out, cap);
            if (got && got != b.out) std::abort();
            if (got) check_terminated(b.out, cap, b.canary);
        }
    }
    for (size_t cap : {size_t(1), size_t(6), size_t(7), size_t(40)}) {
        struct {
            char out[40];
            char canary[8];
        } b;
        std::memcpy(b.canary, "canary", 7);
        json_escape_string(b.out, cap, l);
        check_terminated(b.out, cap, b.canary);
    }

    // The command's own argument readers; each reply is checked.
    debug_memory_init();
    const DebugCommandHandler handlers[] = {handle_get_registers, handle_read_ram, handle_dump_ram,
                                            handle_write_ram,     handle_mem_words, handle_watch,
                                            handle_unwatch};
    for (DebugCommandHandler h : handlers) {
        debug_server_run_handler(h, json_get_int(l, "id", 0), l);
        check_reply();
    }
    return 0;
}
