// Projection capture and replay: while a real frame renders, every RTPS/RTPT
// is recorded with the GTE rotation and translation of that moment; at the
// frame's end each record is matched with the same projection of the frame
// before. Inside a render pass the same command, issued again with the same
// inputs and matrix, runs once with a matrix blended between the two frames.
// Mods drive it; the host and the mod runtime call only the session reset.
//
// Design notes:
// - At most one history is `active`, and only the active one has the GTE hook
//   installed; the hook is removed whenever the active one stops.
// - A history is never active past the end of a render pass: the first hook
//   call after the pass removes it.
// - The arrays are reserved to the capacity at creation; the capture path
//   never allocates, a full array counts overflow instead.
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "include/psx_render_pass.h"
#include "runtime/core/gte.h"
#include "runtime/core/psx_cycles.h"

namespace {

constexpr uint32_t kMaxCapacity = 262144;
constexpr double kMaxTurn = 1.2;  // radians between frames
constexpr uint64_t kBasis = 0x14650FB0739D0383ull;
constexpr uint64_t kPrime = 0x100000001B3ull;

struct Projection {
    uint64_t key;              // identity hash
    uint32_t inputs[6];        // VXY0, VZ0, VXY1, VZ1, VXY2, VZ2; zero past vertex 0 for RTPS
    uint32_t ra;               // r31 & 0x1FFFFFFF
    uint32_t command;          // GTE command word
    PsxMotionMatrix current;   // GTE rotation and translation at the command
    PsxMotionMatrix previous;  // matched matrix of the previous frame
    uint8_t has_previous;      // previous holds a plausible match
};

bool same_matrix(const PsxMotionMatrix& a, const PsxMotionMatrix& b) {
    return std::memcmp(a.m, b.m, sizeof a.m) == 0 && std::memcmp(a.t, b.t, sizeof a.t) == 0;
}

bool same_site(const Projection& a, const Projection& b) {
    return a.ra == b.ra && a.command == b.command && std::memcmp(a.inputs, b.inputs, sizeof a.inputs) == 0;
}

constexpr uint32_t kNone = 0xFFFFFFFFu;

// Key -> array positions: chained buckets over fixed storage, so indexing a
// frame allocates nothing. Each chain lists its positions in rising order.
struct KeyIndex {
    std::vector<uint32_t> head;  // bucket -> first position, kNone when empty
    std::vector<uint32_t> next;  // position -> next position in its bucket
    uint32_t mask = 0;
    uint32_t built = 0;  // entries of the list when it was indexed
    const std::vector<Projection>* list = nullptr;

    bool reserve(uint32_t capacity) {
        uint64_t buckets = 1;
        while (buckets < 2ull * capacity) buckets <<= 1;
        try {
            head.reserve((size_t)buckets);
            next.reserve(capacity);
        } catch (...) {
            return false;
        }
        return true;
    }
    void clear() {
        head.clear();
        next.clear();
        list = nullptr;
    }
    void build(const std::vector<Projection>& l) {
        const uint32_t n = (uint32_t)l.size();
        uint32_t buckets = 1;
        while (buckets < 2u * n) buckets <<= 1;
        head.assign(buckets, kNone);  // within the reserved storage
        next.assign(n, kNone);
        mask = buckets - 1;
        built = n;
        for (uint32_t i = n; i-- > 0;) {
            uint32_t& h = head[(uint32_t)(l[i].key ^ (l[i].key >> 32)) & mask];
            next[i] = h;
            h = i;
        }
        list = &l;
    }
    uint32_t first(uint64_t key) const {
        if (!list || head.empty() || list->size() != built) return kNone;  // stale: the array changed
        return skip(head[(uint32_t)(key ^ (key >> 32)) & mask], key);
    }
    uint32_t after(uint32_t pos, uint64_t key) const { return skip(next[pos], key); }
    uint32_t skip(uint32_t pos, uint64_t key) const {
        while (pos != kNone && (*list)[pos].key != key) pos = next[pos];
        return pos;
    }
};

}  // namespace

struct ProjectionHistory {
    uint32_t capacity = 0;  // projections per frame, 1..262,144
    std::vector<Projection> current, previous;
    KeyIndex index;             // key -> positions in the array last indexed
    std::vector<uint8_t> used;  // per projection of the array matched or replayed
    ProjectionStats stats{};
    uint8_t capturing = 0, replaying = 0, has_previous_frame = 0;
    double x = 1.0;  // replay position
    ProjectionHistory* next = nullptr;
};

namespace {

ProjectionHistory* s_histories = nullptr;  // every live history
ProjectionHistory* s_active = nullptr;     // the one whose hook is installed

void install_hook(ProjectionHistory* h) {
    s_active = h;
    g_psx_projection_command = psx_projection_command;
}

void remove_hook() {
    s_active = nullptr;
    if (g_psx_projection_command == psx_projection_command) g_psx_projection_command = nullptr;
}

void drop_if_active(ProjectionHistory* h) {
    if (s_active == h) remove_hook();
}

void clear_history(ProjectionHistory* h) {
    h->current.clear();  // keeps the reserved storage
    h->previous.clear();
    h->index.clear();
    h->used.clear();
    h->stats = ProjectionStats{};
    h->capturing = h->replaying = h->has_previous_frame = 0;
}

uint64_t key_of(const Projection& p, bool triple) {
    uint64_t h = kBasis;
    auto mix = [&h](uint32_t v) { h = (h ^ v) * kPrime; };
    mix(p.ra);
    mix(p.command);
    mix(p.inputs[0]);
    mix(p.inputs[1]);
    if (triple)
        for (int i = 2; i < 6; i++) mix(p.inputs[i]);
    return h;
}

PsxMotionMatrix gte_matrix(const CPUState* cpu) {
    const uint32_t* c = cpu->gte_ctrl;
    PsxMotionMatrix m{};
    for (int k = 0; k < 4; k++) {
        m.m[2 * k] = (int16_t)c[k];
        m.m[2 * k + 1] = (int16_t)(c[k] >> 16);
    }
    m.m[8] = (int16_t)c[4];
    for (int i = 0; i < 3; i++) m.t[i] = (int32_t)c[5 + i];
    return m;
}

void set_gte_matrix(CPUState* cpu, const PsxMotionMatrix& m) {
    uint32_t* c = cpu->gte_ctrl;
    for (int k = 0; k < 4; k++) c[k] = (uint16_t)m.m[2 * k] | ((uint32_t)(uint16_t)m.m[2 * k + 1] << 16);
    c[4] = (uint32_t)(int32_t)m.m[8];  // read form: sign-extended
    for (int i = 0; i < 3; i++) c[5 + i] = (uint32_t)m.t[i];
}

// The index is rebuilt from scratch over the reserved storage.
bool build_index(ProjectionHistory* h, const std::vector<Projection>& list) {
    h->index.build(list);
    return true;
}

bool size_used(ProjectionHistory* h, size_t n) {
    try {
        h->used.assign(n, 0);
    } catch (...) {
        h->used.clear();
        return false;
    }
    return true;
}

bool in_pass() {
    return g_psx_render_pass_active != 0;
}

}  // namespace

extern "C" {

ProjectionHistory* psx_projection_create(uint32_t capacity) {
    if (capacity < 1 || capacity > kMaxCapacity) return nullptr;
    auto* h = new (std::nothrow) ProjectionHistory;
    if (!h) return nullptr;
    try {
        h->current.reserve(capacity);
        h->previous.reserve(capacity);
        h->used.reserve(capacity);
        if (!h->index.reserve(capacity)) throw std::bad_alloc();
    } catch (...) {
        delete h;
        return nullptr;
    }
    h->capacity = capacity;
    h->x = 1.0;
    h->next = s_histories;
    s_histories = h;
    return h;
}

void psx_projection_destroy(ProjectionHistory* history) {
    if (!history) return;
    psx_projection_invalidate(history);
    for (ProjectionHistory** p = &s_histories; *p; p = &(*p)->next)
        if (*p == history) {
            *p = history->next;
            break;
        }
    delete history;
}

void psx_projection_invalidate(ProjectionHistory* history) {
    if (!history) return;
    clear_history(history);
    drop_if_active(history);
}

void psx_projection_capture_begin(ProjectionHistory* history) {
    if (!history || in_pass()) return;
    history->current.swap(history->previous);
    history->current.clear();
    history->index.clear();  // it listed positions of the array just emptied
    history->capturing = 1;
    history->replaying = 0;
    history->stats = ProjectionStats{};
    install_hook(history);
}

void psx_projection_capture_end(ProjectionHistory* history, int frames, double limit) {
    if (!history) return;
    ProjectionHistory* h = history;
    h->capturing = 0;
    drop_if_active(h);
    const uint32_t captured = (uint32_t)h->current.size();
    h->stats.captured = captured;
    h->index.clear();
    if (!h->has_previous_frame || frames < 1 || frames > 8 || h->stats.overflow != 0) {
        h->stats.unmatched = captured;
        h->has_previous_frame = h->stats.overflow == 0 && captured != 0 ? 1 : 0;
    } else if (!build_index(h, h->previous) || !size_used(h, h->previous.size())) {
        // Out of memory: nothing is matched and the next frame starts afresh.
        h->stats.unmatched = captured;
        h->has_previous_frame = 0;
    } else {
        // A NaN limit must not let every movement through.
        const double reach = std::isnan(limit) ? 0.0 : (double)frames * limit;
        for (Projection& cur : h->current) {
            cur.has_previous = 0;
            int64_t best = -1;
            double best_score = 0.0;
            {
                for (uint32_t pos = h->index.first(cur.key); pos != kNone;
                     pos = h->index.after(pos, cur.key)) {
                    const Projection& prev = h->previous[pos];
                    if (h->used[pos] || !same_site(prev, cur)) continue;
                    double score = 0.0;
                    for (int i = 0; i < 3; i++) {
                        const double d = (double)prev.current.t[i] - cur.current.t[i];
                        score += d * d;
                    }
                    for (int i = 0; i < 9; i++) {
                        const double d = ((double)prev.current.m[i] - cur.current.m[i]) / 16.0;
                        score += d * d;
                    }
                    if (best < 0 || score < best_score) {
                        best = pos;
                        best_score = score;
                    }
                }
            }
            if (best < 0) {
                h->stats.unmatched++;
                continue;
            }
            h->used[best] = 1;
            cur.previous = h->previous[best].current;
            bool ok = true;
            for (int i = 0; i < 3; i++)
                if (std::fabs((double)cur.previous.t[i] - cur.current.t[i]) > reach) ok = false;
            // An unmoved matrix always blends; only a moved one needs the rotation test.
            PsxMotionMatrix probe;
            const bool same = same_matrix(cur.previous, cur.current);
            if (ok && !same && !psx_motion_blend_matrix(&cur.previous, &cur.current, 0.5, kMaxTurn, &probe))
                ok = false;
            if (!ok) {
                h->stats.rejected++;
                continue;
            }
            cur.has_previous = 1;
            h->stats.matched++;
            if (!same) h->stats.moved++;
        }
        h->has_previous_frame = captured != 0 ? 1 : 0;
        h->index.clear();
    }
    if (!build_index(h, h->current)) h->has_previous_frame = 0;  // replays would find nothing
}

void psx_projection_replay_begin(ProjectionHistory* history, uint32_t alpha_q16) {
    if (!history || !in_pass()) return;
    history->replaying = 1;
    history->capturing = 0;
    if (!size_used(history, history->current.size())) {
        history->replaying = 0;
        return;
    }
    history->stats.replayed = 0;
    install_hook(history);
    history->x = (double)(alpha_q16 < 65536u ? alpha_q16 : 65536u) / 65536.0;
}

void psx_projection_replay_end(ProjectionHistory* history) {
    if (!history) return;
    history->replaying = 0;
    drop_if_active(history);
}

void psx_projection_stats(const ProjectionHistory* history, ProjectionStats* out) {
    if (!out) return;
    *out = history ? history->stats : ProjectionStats{};
}

void psx_projection_reset_session(void) {
    for (ProjectionHistory* h = s_histories; h; h = h->next) clear_history(h);
    remove_hook();
}

int psx_projection_command(CPUState* cpu, uint32_t command, int /*timed*/) {
    const uint32_t fn = command & 0x3Fu;
    ProjectionHistory* h = s_active;
    if (!cpu || !h || (fn != 0x01u && fn != 0x30u)) return 0;
    if (h->replaying && !in_pass()) {  // the pass ended without a replay end
        h->replaying = 0;
        remove_hook();
        return 0;
    }
    Projection p{};
    const bool triple = fn == 0x30u;
    for (int i = 0; i < (triple ? 6 : 2); i++) p.inputs[i] = cpu->gte_data[i];
    p.ra = cpu->gpr[31] & 0x1FFFFFFFu;
    p.command = command;
    p.current = gte_matrix(cpu);
    p.key = key_of(p, triple);
    if (h->capturing && !in_pass()) {
        if (h->current.size() >= h->capacity)
            h->stats.overflow++;
        else
            h->current.push_back(p);  // within the reserved storage
        return 0;
    }
    if (!h->replaying || !in_pass()) return 0;
    for (uint32_t pos = h->index.first(p.key); pos != kNone; pos = h->index.after(pos, p.key)) {
        if (pos >= h->used.size() || h->used[pos]) continue;
        Projection& rec = h->current[pos];
        if (!same_site(rec, p) || !same_matrix(rec.current, p.current)) continue;
        h->used[pos] = 1;
        if (!rec.has_previous || same_matrix(rec.previous, rec.current)) return 0;
        PsxMotionMatrix m;
        psx_motion_blend_matrix(&rec.previous, &rec.current, h->x, kMaxTurn, &m);
        set_gte_matrix(cpu, m);
        h->stats.replayed++;
        return 1;
    }
    return 0;
}

}  // extern "C"
