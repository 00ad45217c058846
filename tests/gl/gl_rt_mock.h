// A mock GL context for the render-thread tests: exactly one thread may hold
// it, and every record, tick and release checks that it runs there. The
// records it runs are kept for the test to read after a drain or a stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "render/gl/gl_rt_ring.h"

namespace rtmock {

constexpr uint64_t kMiB = 1ull << 20;

inline int thread_tag() {
    static std::atomic<int> next{1};
    thread_local int tag = next.fetch_add(1);
    return tag;
}

struct Rec {
    uint16_t op;
    int16_t flags;
    uint32_t bytes, seq;
    std::vector<uint8_t> payload;
    int thread;
};

// The "GL context": exactly one thread may hold it; everything that needs it
// checks.
struct Mock {
    std::atomic<int> owner{0};
    std::atomic<int> faults{0};
    std::vector<Rec> recs;  // written by whoever runs records, read after a drain or stop
    bool keep_payload = true;
    std::function<void(const RtRecordHeader*, const void*)> on_exec;
    std::function<uint64_t(uint64_t)> on_tick;

    static void exec(void* u, const RtRecordHeader* h, const void* p) {
        Mock* m = static_cast<Mock*>(u);
        if (m->owner.load() != thread_tag()) m->faults++;
        Rec r{h->opcode, h->flags, h->payload_bytes, h->seq, {}, thread_tag()};
        if (m->keep_payload)
            r.payload.assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + h->payload_bytes);
        m->recs.push_back(std::move(r));
        if (m->on_exec) m->on_exec(h, p);
    }
    static void ctx(void* u, int on) {
        Mock* m = static_cast<Mock*>(u);
        if (on) {
            int none = 0;
            if (!m->owner.compare_exchange_strong(none, thread_tag())) m->faults++;
        } else {
            int me = thread_tag();
            if (!m->owner.compare_exchange_strong(me, 0)) m->faults++;
        }
    }
    static uint64_t tick(void* u, uint64_t now) {
        Mock* m = static_cast<Mock*>(u);
        if (m->owner.load() != thread_tag()) m->faults++;
        return m->on_tick ? m->on_tick(now) : 0;
    }
    RenderThreadConfig config(uint64_t ring = kMiB, int frames = 2, bool with_tick = false) {
        return RenderThreadConfig{ring, frames, exec, ctx, this, with_tick ? tick : nullptr};
    }
    bool mine() const { return owner.load() == thread_tag(); }
};


// The caller holds the context before start and after stop.
struct Running {
    Mock& m;
    explicit Running(Mock& mock) : m(mock) { m.owner.store(thread_tag()); }
    ~Running() {
        rt_stop();
        m.owner.store(0);
    }
};

inline RenderThreadStats stats() {
    RenderThreadStats s{};
    rt_get_stats(&s);
    return s;
}


}  // namespace rtmock
