// Vulkan frame statistics ring and its JSON. Records are written only by the
// present path on the main thread; the debug server reads them unlocked.
//
// Design notes: s_head counts records ever written, the next one goes to
// s_head & 255. The JSON is built record by record and a record that does not
// fit whole is left out, so the text always closes with "]".

#include "render/vk/vk_perf.h"

#include <cstdio>
#include <cstring>

namespace {
VkbPerfEntry s_perf_cur{};
VkbPerfEntry s_perf_ring[kVkPerfRing];
uint64_t s_perf_head = 0;
}  // namespace

VkbPerfEntry& vk_perf_cur() {
    return s_perf_cur;
}

void vk_perf_close_record(uint32_t present_number, uint64_t qpc) {
    s_perf_cur.f = present_number;
    s_perf_cur.qpc = qpc;
    s_perf_ring[s_perf_head & (kVkPerfRing - 1)] = s_perf_cur;
    ++s_perf_head;
    s_perf_cur = VkbPerfEntry{};
}

void vk_perf_reset() {
    s_perf_cur = VkbPerfEntry{};
    s_perf_head = 0;
}

extern "C" int vk_perf_json(char* buffer, int size, unsigned max) {
    if (!buffer || size < 1) return 0;
    if (size < 3) {  // not even "[]" fits: an empty text stays valid C
        buffer[0] = '\0';
        return 0;
    }
    uint64_t n = s_perf_head < max ? s_perf_head : max;
    if (n > kVkPerfRing) n = kVkPerfRing;
    const uint64_t first = s_perf_head - n;
    int len = 0;
    buffer[len++] = '[';
    char rec[512];
    for (uint64_t i = 0; i < n; ++i) {
        const VkbPerfEntry& e = s_perf_ring[(first + i) & (kVkPerfRing - 1)];
        const int r = std::snprintf(
            rec, sizeof rec,
            "%s{\"f\":%u,\"qpc\":%llu,\"wait_us\":%u,\"acquire_us\":%u,\"present_us\":%u,\"alloc\":%u,"
            "\"alloc_kb\":%u,\"oneshot\":%u,\"submit\":%u,\"sync\":%u,\"pack\":%u,\"blit\":%u,\"upload\":%u,"
            "\"copy\":%u,\"geo\":%u,\"tex\":%u,\"wide\":%u,\"wclr\":%u}",
            i ? "," : "", e.f, (unsigned long long)e.qpc, e.wait_us, e.acquire_us, e.present_us, e.alloc,
            e.alloc_kb, e.oneshot, e.submit, e.sync, e.pack, e.blit, e.upload, e.copy, e.geo, e.tex, e.wide,
            e.wclr);
        // Room for this record, the closing bracket and the terminator.
        if (r < 0 || len + r + 2 > size) break;
        std::memcpy(buffer + len, rec, size_t(r));
        len += r;
        // The writer's own stop: a record that reached size - 256 is the last.
        if (len >= size - 256) break;
    }
    buffer[len++] = ']';
    buffer[len] = '\0';
    return len;
}
