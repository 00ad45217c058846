// Motion sets: mods capture chosen guest transforms once per guest frame,
// pair each with the same value of the previous capture, reject implausible
// jumps, and write blended values back (usually inside a render pass, which
// rolls them back). Rotations blend as unit quaternions, the rest linearly.
// Guest memory is reached only through the mod accessors.
//
// Design notes:
// - Two captures form a double buffer; `current` names the newest one, and a
//   begin reuses the other, so the capture from two frames ago is overwritten.
// - Prepare sorts a capture once (by address, kind, sequence) and folds
//   repeated tracks of one value into a single entry holding the latest data.
// - Pairs are appended in the order of the current capture's entries, so
//   their current indices are strictly rising.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "include/psx_mod_api.h"
#include "include/psx_render_pass.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

// One captured value. Matrices, rotations and translations use data[0..8] for the rotation and
// data[9..11] for the translation; vectors and angles use data[0..2], a word data[0]. Address and
// kind together name the value; identity decides only whether two captures of it may be paired.
struct PsxMotionEntry {
    uint32_t address;   // guest address
    uint32_t identity;  // chosen by the mod
    uint32_t sequence;  // order of tracking within the capture
    uint8_t kind;       // 1..7
    int32_t data[12];   // values widened to 32 bits; unused words are zero
};

struct MotionPair {
    uint32_t previous;  // index into the previous capture
    uint32_t current;   // index into the current capture
};

}  // namespace

// A frame goes through begin, a number of tracks, then prepare, after which apply and blend_at use
// the pairs. Pairs hold indices, not copies, so they are good only until the next begin reuses one
// of the two captures.
struct PsxMotionSet {
    uint32_t capacity;            // entries per capture
    PsxMotionEntry* captures[2];  // double buffer
    uint32_t count[2];            // entries in each capture
    uint32_t tag[2];              // frame tag of each capture
    uint32_t open[2];             // begun and holding valid data
    uint32_t sorted[2];           // sorted and free of duplicates
    uint32_t current;             // 0 or 1
    uint32_t previous_open;       // the other capture's open flag at the begin
    MotionPair* pairs;            // capacity pairs
    uint32_t pair_count;          // pairs of the last prepare
    uint32_t gap;                 // frames between the captures, 1..8; 0 = none
};

namespace {

bool value_below(const PsxMotionEntry& e, uint32_t address, uint32_t kind) {
    return e.address < address || (e.address == address && e.kind < kind);
}

// Folds in place after the sort. Tracks A0, B1, A2 sort to A0, A2, B1 and end as two entries: A
// with the data of A2 and sequence 0, then B1. The count can shrink here, so pair indices are
// taken only after this call.
void sort_capture(PsxMotionSet* s, uint32_t c) {
    if (s->sorted[c]) return;
    PsxMotionEntry* e = s->captures[c];
    const uint32_t n = s->count[c];
    std::sort(e, e + n, [](const PsxMotionEntry& a, const PsxMotionEntry& b) {
        if (a.address != b.address) return a.address < b.address;
        if (a.kind != b.kind) return a.kind < b.kind;
        return a.sequence < b.sequence;
    });
    uint32_t out = 0;
    for (uint32_t i = 0; i < n; i++) {
        if (out > 0 && e[out - 1].address == e[i].address && e[out - 1].kind == e[i].kind) {
            const uint32_t seq = e[out - 1].sequence;
            e[out - 1] = e[i];  // the latest track of the value wins
            e[out - 1].sequence = seq;
        } else {
            if (out != i) e[out] = e[i];
            out++;
        }
    }
    s->count[c] = out;
    s->sorted[c] = 1;
}

// ---- rotations (entries in 4.12, held as doubles) --------------------------

bool orthonormal(const double* m) {
    // Accepts rows whose length is within 4 percent of 4096 and whose dot products stay within 4
    // percent of 4096 squared. Rounded 4.12 rotations pass, while clearly scaled or sheared
    // matrices go to the linear path.
    for (int r = 0; r < 3; r++) {
        const double len =
            std::sqrt(m[3 * r] * m[3 * r] + m[3 * r + 1] * m[3 * r + 1] + m[3 * r + 2] * m[3 * r + 2]);
        if (std::fabs(len - 4096.0) > 163.84) return false;
    }
    for (int a = 0; a < 3; a++)
        for (int b = a + 1; b < 3; b++) {
            const double d = m[3 * a] * m[3 * b] + m[3 * a + 1] * m[3 * b + 1] + m[3 * a + 2] * m[3 * b + 2];
            if (std::fabs(d) > 671088.64) return false;
        }
    return true;
}

double det(const double* m) {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// A reflection becomes a rotation by negating its third row; true when it was one.
bool make_proper(double* m) {
    if (det(m) >= 0.0) return false;
    // Negating one row flips the sign of the determinant. blend_rotation negates the same row of
    // its result to bring the reflection back.
    m[6] = -m[6];
    m[7] = -m[7];
    m[8] = -m[8];
    return true;
}

// Gives a unit quaternion in w, x, y, z order. Each branch divides by four times a component that
// is well away from zero: a positive trace picks w, otherwise the largest diagonal entry picks x,
// y or z. The identity has trace 3, so s is 4 and w is 1.
void to_quat(const double* m4096, double q[4]) {
    double r[9];
    for (int i = 0; i < 9; i++) r[i] = m4096[i] / 4096.0;
    const double tr = r[0] + r[4] + r[8];
    double w, x, y, z;
    if (tr > 0.0) {
        const double s = std::sqrt(tr + 1.0) * 2.0;
        w = 0.25 * s;
        x = (r[7] - r[5]) / s;
        y = (r[2] - r[6]) / s;
        z = (r[3] - r[1]) / s;
    } else if (r[0] > r[4] && r[0] > r[8]) {
        const double s = std::sqrt(1.0 + r[0] - r[4] - r[8]) * 2.0;
        w = (r[7] - r[5]) / s;
        x = 0.25 * s;
        y = (r[1] + r[3]) / s;
        z = (r[2] + r[6]) / s;
    } else if (r[4] > r[8]) {
        const double s = std::sqrt(1.0 + r[4] - r[0] - r[8]) * 2.0;
        w = (r[2] - r[6]) / s;
        x = (r[1] + r[3]) / s;
        y = 0.25 * s;
        z = (r[5] + r[7]) / s;
    } else {
        const double s = std::sqrt(1.0 + r[8] - r[0] - r[4]) * 2.0;
        w = (r[3] - r[1]) / s;
        x = (r[2] + r[6]) / s;
        y = (r[5] + r[7]) / s;
        z = 0.25 * s;
    }
    const double n = std::sqrt(w * w + x * x + y * y + z * z);
    q[0] = w / n;
    q[1] = x / n;
    q[2] = y / n;
    q[3] = z / n;
}

int32_t to_entry(double v) {
    v *= 4096.0;
    if (v < -32768.0) v = -32768.0;
    if (v > 32767.0) v = 32767.0;
    return (int32_t)std::round(v);
}

void from_quat(const double q[4], int32_t* out) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    out[0] = to_entry(1.0 - 2.0 * (y * y + z * z));
    out[1] = to_entry(2.0 * (x * y - z * w));
    out[2] = to_entry(2.0 * (x * z + y * w));
    out[3] = to_entry(2.0 * (x * y + z * w));
    out[4] = to_entry(1.0 - 2.0 * (x * x + z * z));
    out[5] = to_entry(2.0 * (y * z - x * w));
    out[6] = to_entry(2.0 * (x * z - y * w));
    out[7] = to_entry(2.0 * (y * z + x * w));
    out[8] = to_entry(1.0 - 2.0 * (x * x + y * y));
}

double lerp(double a, double b, double x) {
    return a + (b - a) * x;
}

// The clamp comes before the cast because converting an out-of-range double to an integer is
// undefined. An x outside 0 to 1 extrapolates, so the result can pass the 32-bit limits even
// though both inputs fit.
int32_t lerp_word(int32_t a, int32_t b, double x) {
    const double v = std::round(lerp(a, b, x));
    if (v <= -2147483648.0) return INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    return (int32_t)v;
}

// Rotation blend of nine entries; false leaves `out` as the current rotation.
bool blend_rotation(const int32_t* prev, const int32_t* cur, double x, double max_angle, int32_t* out) {
    double a[9], b[9];
    for (int i = 0; i < 9; i++) {
        a[i] = prev[i];
        b[i] = cur[i];
        out[i] = cur[i];
    }
    if (!std::isfinite(x)) return false;
    // An unchanged rotation stays exactly itself at every x (a quaternion round
    // trip could move a slightly skewed matrix by a unit).
    if (std::memcmp(prev, cur, 9 * sizeof(int32_t)) == 0) return true;
    if (orthonormal(a) && orthonormal(b)) {
        const bool ia = make_proper(a), ib = make_proper(b);
        // No rotation leads from a proper matrix to a mirrored one, so such a pair keeps the
        // current value.
        if (ia != ib) return false;
        double q0[4], q1[4];
        to_quat(a, q0);
        to_quat(b, q1);
        double dot = q0[0] * q1[0] + q0[1] * q1[1] + q0[2] * q1[2] + q0[3] * q1[3];
        // q and -q are the same rotation; flipping one end makes the blend take the shorter way
        // round.
        if (dot < 0.0) {
            for (double& v : q1) v = -v;
            dot = -dot;
        }
        // This is half the angle between the rotations, hence the doubling in the test: a quarter
        // turn has dot 0.7071, angle 0.785 and doubled 1.571. As dot is not negative here, the
        // doubled angle is at most pi, and a limit of pi or more rejects nothing.
        const double angle = std::acos(std::min(dot, 1.0));
        if (2.0 * angle > (max_angle > 0.0 ? max_angle : kPi)) return false;
        double w0 = 1.0 - x, w1 = x;
        if (angle > 1e-6) {
            w0 = std::sin((1.0 - x) * angle) / std::sin(angle);
            w1 = std::sin(x * angle) / std::sin(angle);
        }
        double q[4];
        for (int i = 0; i < 4; i++) q[i] = w0 * q0[i] + w1 * q1[i];
        const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        if (!(n > 0.0)) return false;
        for (double& v : q) v /= n;
        if (x == 0.0 || x == 1.0) {  // the ends are the captures themselves, not a round trip
            for (int i = 0; i < 9; i++) out[i] = x == 0.0 ? prev[i] : cur[i];
            return true;
        }
        from_quat(q, out);
        if (ia) {
            out[6] = -out[6];
            out[7] = -out[7];
            out[8] = -out[8];
        }
        return true;
    }
    // Matrices that are not orthonormal blend entry by entry, unless an entry moved by more than
    // 4096, which is 1.0 in 4.12. max_angle has no say here.
    for (int i = 0; i < 9; i++)
        if (std::fabs(a[i] - b[i]) > 4096.0) return false;
    for (int i = 0; i < 9; i++) out[i] = lerp_word(prev[i], cur[i], x);
    return true;
}

// The prepare's rotation test; `limit` <= 0 means pi.
bool rotation_plausible(const int32_t* prev, const int32_t* cur, double limit) {
    if (std::memcmp(prev, cur, 9 * sizeof(int32_t)) == 0) return true;
    double a[9], b[9];
    for (int i = 0; i < 9; i++) {
        a[i] = prev[i];
        b[i] = cur[i];
    }
    if (orthonormal(a) && orthonormal(b)) {
        const bool ia = make_proper(a), ib = make_proper(b);
        // A limit of two pi or more lets a mirrored pair through. blend_rotation then keeps the
        // current rotation, while a matrix entry still blends its translation.
        if (ia != ib) return limit > 0.0 && limit >= kTwoPi;
        double q0[4], q1[4];
        to_quat(a, q0);
        to_quat(b, q1);
        const double dot = std::fabs(q0[0] * q1[0] + q0[1] * q1[1] + q0[2] * q1[2] + q0[3] * q1[3]);
        return 2.0 * std::acos(std::min(1.0, dot)) <= (limit > 0.0 ? limit : kPi);
    }
    for (int i = 0; i < 9; i++)
        if (std::fabs((double)prev[i] - cur[i]) > 4096.0) return false;
    return true;
}

// Shortest signed step on a circle of 4096 units, from -2047 to 2048. From 4000 to 100 the plain
// difference is -3900, which becomes 196: a small step across zero instead of most of a turn back.
int32_t angle_delta(int32_t prev, int32_t cur) {
    int64_t d = ((int64_t)cur - prev) % 4096;
    if (d < 0) d += 4096;
    if (d > 2048) d -= 4096;
    return (int32_t)d;
}

double distance3(const int32_t* a, const int32_t* b) {
    const double dx = (double)b[0] - a[0], dy = (double)b[1] - a[1], dz = (double)b[2] - a[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Both entries have the same kind, because prepare compares kinds first. The distance limit covers
// translations, vectors and words; the angle limit covers rotations and angles. An infinite
// distance limit accepts every jump.
bool plausible(const PsxMotionEntry& p, const PsxMotionEntry& c, double dist_limit, double angle_limit) {
    switch (c.kind) {
        case PSX_MOTION_MATRIX:
            if (distance3(p.data + 9, c.data + 9) > dist_limit) return false;
            return rotation_plausible(p.data, c.data, angle_limit);
        case PSX_MOTION_ROTATION:
            return rotation_plausible(p.data, c.data, angle_limit);
        case PSX_MOTION_TRANSLATION:
            return distance3(p.data + 9, c.data + 9) <= dist_limit;
        case PSX_MOTION_VECTOR32:
        case PSX_MOTION_VECTOR16:
            return distance3(p.data, c.data) <= dist_limit;
        case PSX_MOTION_WORD:
            return std::fabs((double)c.data[0] - p.data[0]) <= dist_limit;
        case PSX_MOTION_ANGLES: {
            const double units = angle_limit > 0.0 ? angle_limit * 4096.0 / kTwoPi : 2048.0;
            for (int i = 0; i < 3; i++)
                if (std::abs(angle_delta(p.data[i], c.data[i])) > units) return false;
            return true;
        }
        default:
            return false;
    }
}

// Blends one pair into `out` (twelve words, the entry's data layout).
void blend_entry(const PsxMotionEntry& p, const PsxMotionEntry& c, double x, int32_t* out) {
    std::memset(out, 0, 12 * sizeof(int32_t));
    switch (c.kind) {
        case PSX_MOTION_MATRIX:
        case PSX_MOTION_ROTATION:
            // Prepare has already rejected the jumps, so the limit is opened to two pi. On a
            // refusal out holds the current rotation, which is why the result is not checked.
            blend_rotation(p.data, c.data, x, kTwoPi, out);
            if (c.kind == PSX_MOTION_MATRIX)
                for (int i = 9; i < 12; i++) out[i] = lerp_word(p.data[i], c.data[i], x);
            break;
        case PSX_MOTION_TRANSLATION:
            // Only the translation blends; the current rotation is copied so that blend_at can
            // hand out a whole matrix. write_value leaves the guest's rotation alone for this
            // kind.
            std::memcpy(out, c.data, 9 * sizeof(int32_t));
            for (int i = 9; i < 12; i++) out[i] = lerp_word(p.data[i], c.data[i], x);
            break;
        case PSX_MOTION_ANGLES:
            // Blends toward the previous value plus the shortest step, not toward the current
            // value. From 4000 to 100 at x 0.5 this gives 4098, past a full turn; write_value
            // masks it to 2, while blend_at returns it unmasked.
            for (int i = 0; i < 3; i++)
                out[i] = lerp_word(p.data[i], p.data[i] + angle_delta(p.data[i], c.data[i]), x);
            break;
        case PSX_MOTION_WORD:
            out[0] = lerp_word(p.data[0], c.data[0], x);
            break;
        default:  // vectors
            for (int i = 0; i < 3; i++) out[i] = lerp_word(p.data[i], c.data[i], x);
            break;
    }
}

int16_t half_of(int32_t v) {
    return (int16_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// In guest memory a matrix is nine halfwords at offsets 0 to 17, two bytes that are left alone,
// then three words from offset 20. Translation entries carry the address of the matrix, not of
// those words.
void write_value(uint32_t kind, uint32_t address, const int32_t* d) {
    switch (kind) {
        case PSX_MOTION_MATRIX:
        case PSX_MOTION_ROTATION:
            for (uint32_t i = 0; i < 9; i++) psx_mod_write_half(address + 2 * i, (uint16_t)d[i]);
            if (kind == PSX_MOTION_MATRIX)
                for (uint32_t i = 0; i < 3; i++) psx_mod_write_word(address + 20 + 4 * i, (uint32_t)d[9 + i]);
            break;
        case PSX_MOTION_TRANSLATION:
            for (uint32_t i = 0; i < 3; i++) psx_mod_write_word(address + 20 + 4 * i, (uint32_t)d[9 + i]);
            break;
        case PSX_MOTION_VECTOR32:
            for (uint32_t i = 0; i < 3; i++) psx_mod_write_word(address + 4 * i, (uint32_t)d[i]);
            break;
        case PSX_MOTION_VECTOR16:
            for (uint32_t i = 0; i < 3; i++) psx_mod_write_half(address + 2 * i, (uint16_t)d[i]);
            break;
        case PSX_MOTION_ANGLES:
            for (uint32_t i = 0; i < 3; i++) psx_mod_write_half(address + 2 * i, (uint32_t)d[i] & 0xFFFu);
            break;
        case PSX_MOTION_WORD:
            psx_mod_write_word(address, (uint32_t)d[0]);
            break;
        default:
            break;
    }
}

// The caller's buffer must fit the kind: a PsxMotionMatrix for matrix, translation and rotation,
// one 32-bit word for a word, three for vectors and angles. A rotation comes with a zero
// translation.
void output_value(uint32_t kind, const int32_t* d, void* out) {
    if (kind == PSX_MOTION_MATRIX || kind == PSX_MOTION_TRANSLATION || kind == PSX_MOTION_ROTATION) {
        PsxMotionMatrix m{};
        for (int i = 0; i < 9; i++) m.m[i] = half_of(d[i]);
        for (int i = 0; i < 3; i++) m.t[i] = d[9 + i];
        std::memcpy(out, &m, sizeof m);
    } else if (kind == PSX_MOTION_WORD) {
        std::memcpy(out, d, sizeof(int32_t));
    } else {
        std::memcpy(out, d, 3 * sizeof(int32_t));
    }
}

void matrix_to_data(const PsxMotionMatrix* m, int32_t* d) {
    for (int i = 0; i < 9; i++) d[i] = m->m[i];
    for (int i = 0; i < 3; i++) d[9 + i] = m->t[i];
}

}  // namespace

extern "C" {

// Returns null for zero capacity, for sizes that size_t cannot hold, and when an allocation fails.
// The set starts zeroed, so destroy can take a half-built one: missing buffers are null, and free
// ignores null.
PsxMotionSet* psx_motion_set_create(uint32_t capacity) {
    if (capacity == 0) return nullptr;
    const uint64_t entry_bytes = (uint64_t)capacity * sizeof(PsxMotionEntry);
    const uint64_t pair_bytes = (uint64_t)capacity * sizeof(MotionPair);
    if (entry_bytes > SIZE_MAX || pair_bytes > SIZE_MAX) return nullptr;
    auto* s = static_cast<PsxMotionSet*>(std::calloc(1, sizeof(PsxMotionSet)));
    if (!s) return nullptr;
    s->capacity = capacity;
    s->captures[0] = static_cast<PsxMotionEntry*>(std::calloc(capacity, sizeof(PsxMotionEntry)));
    s->captures[1] = static_cast<PsxMotionEntry*>(std::calloc(capacity, sizeof(PsxMotionEntry)));
    s->pairs = static_cast<MotionPair*>(std::calloc(capacity, sizeof(MotionPair)));
    if (!s->captures[0] || !s->captures[1] || !s->pairs) {
        psx_motion_set_destroy(s);
        return nullptr;
    }
    return s;
}

void psx_motion_set_destroy(PsxMotionSet* set) {
    if (!set) return;
    std::free(set->captures[0]);
    std::free(set->captures[1]);
    std::free(set->pairs);
    std::free(set);
}

void psx_motion_invalidate(PsxMotionSet* set) {
    if (!set) return;
    set->open[0] = set->open[1] = 0;
    set->count[0] = set->count[1] = 0;
    set->previous_open = 0;
    set->pair_count = 0;
    set->gap = 0;
}

void psx_motion_begin(PsxMotionSet* set, uint32_t frame_tag) {
    if (!set) return;
    // Must be read before the flip: it records whether the capture that now becomes the previous
    // one was begun. On a new set it is 0, so the first prepare finds no pairs.
    set->previous_open = set->open[set->current];
    set->current ^= 1u;
    const uint32_t c = set->current;
    set->count[c] = 0;
    set->tag[c] = frame_tag;
    set->open[c] = 1;
    set->sorted[c] = 0;
    set->pair_count = 0;
    set->gap = 0;
}

// Copies the value from guest memory at once. Returns 0 when no capture is open, the kind is out
// of range or the capture is full. Tracking one value twice takes two slots until prepare folds
// them.
int psx_motion_track(PsxMotionSet* set, uint32_t kind, uint32_t address, uint32_t identity) {
    if (!set || kind < 1 || kind > 7) return 0;
    const uint32_t c = set->current;
    if (!set->open[c] || set->count[c] >= set->capacity) return 0;
    PsxMotionEntry& e = set->captures[c][set->count[c]];
    std::memset(&e, 0, sizeof e);
    e.address = address;
    e.identity = identity;
    e.sequence = set->count[c];
    e.kind = (uint8_t)kind;
    set->count[c]++;
    // A track after prepare makes the capture unsorted again. blend_at then gives unblended values
    // until the next prepare, while apply can still use the old pairs because the new entry is
    // appended behind them.
    set->sorted[c] = 0;
    switch (kind) {
        case PSX_MOTION_MATRIX:
        case PSX_MOTION_TRANSLATION:
        case PSX_MOTION_ROTATION:
            for (uint32_t i = 0; i < 9; i++) e.data[i] = (int16_t)psx_mod_read_half(address + 2 * i);
            if (kind != PSX_MOTION_ROTATION)
                for (uint32_t i = 0; i < 3; i++)
                    e.data[9 + i] = (int32_t)psx_mod_read_word(address + 20 + 4 * i);
            break;
        case PSX_MOTION_VECTOR32:
            for (uint32_t i = 0; i < 3; i++) e.data[i] = (int32_t)psx_mod_read_word(address + 4 * i);
            break;
        case PSX_MOTION_VECTOR16:
        case PSX_MOTION_ANGLES:
            for (uint32_t i = 0; i < 3; i++) e.data[i] = (int16_t)psx_mod_read_half(address + 2 * i);
            break;
        default:
            e.data[0] = (int32_t)psx_mod_read_word(address);
            break;
    }
    return 1;
}

uint32_t psx_motion_prepare(PsxMotionSet* set, const PsxMotionLimits* limits, PsxMotionStats* stats) {
    if (stats) std::memset(stats, 0, sizeof *stats);
    if (!set || !set->open[set->current]) return 0;
    const uint32_t c = set->current, p = c ^ 1u;
    sort_capture(set, c);
    set->pair_count = 0;
    set->gap = 0;
    const uint32_t entries = set->count[c];
    // Unsigned subtraction survives a wrapping tag: 0xFFFFFFFF to 1 gives 2. A repeated tag gives
    // 0 and a small step back gives a huge number; both fall outside 1 to 8, and all entries then
    // count as unmatched.
    const uint32_t diff = set->tag[c] - set->tag[p];
    if (!set->previous_open || !set->open[p] || diff < 1 || diff > 8) {
        if (stats) *stats = {entries, 0, 0, entries, 0};
        return 0;
    }
    set->gap = diff;
    sort_capture(set, p);
    const double first = limits ? limits->distance : 0.0;
    const double angle = limits ? limits->angle : 0.0;
    // The distance limit is per frame and grows with the gap: 100 with a gap of 3 allows 300. Zero
    // or less means no limit. The angle limit is not scaled.
    const double dist_limit = first > 0.0 ? diff * first : INFINITY;
    const PsxMotionEntry* cur = set->captures[c];
    const PsxMotionEntry* prev = set->captures[p];
    const uint32_t prev_n = set->count[p];
    // Both captures are sorted and free of duplicates, so one cursor that only moves forward is
    // enough. A current entry adds at most one pair, which keeps the pairs within capacity.
    uint32_t cursor = 0, rejected = 0, unmatched = 0;
    for (uint32_t i = 0; i < entries; i++) {
        const PsxMotionEntry& e = cur[i];
        while (cursor < prev_n && value_below(prev[cursor], e.address, e.kind)) cursor++;
        if (cursor >= prev_n || prev[cursor].address != e.address || prev[cursor].kind != e.kind ||
            prev[cursor].identity != e.identity) {
            unmatched++;
            continue;
        }
        if (plausible(prev[cursor], e, dist_limit, angle))
            set->pairs[set->pair_count++] = {cursor, i};
        else
            rejected++;
    }
    if (stats) *stats = {entries, set->pair_count, rejected, unmatched, set->gap};
    return set->pair_count;
}

// Writes only paired values, so guest memory keeps what it holds for unmatched and rejected ones.
// Between a begin and the next prepare there are no pairs, and nothing is written.
void psx_motion_apply(PsxMotionSet* set, double x) {
    if (!set || set->pair_count == 0 || !std::isfinite(x)) return;
    const PsxMotionEntry* cur = set->captures[set->current];
    const PsxMotionEntry* prev = set->captures[set->current ^ 1u];
    int32_t out[12];
    for (uint32_t i = 0; i < set->pair_count; i++) {
        const PsxMotionEntry& c = cur[set->pairs[i].current];
        blend_entry(prev[set->pairs[i].previous], c, x, out);
        write_value(c.kind, c.address, out);
    }
}

// Returns 1 for a blended value, 0 for the current capture's own value when there is no pair or x
// is not finite, and -1 with out untouched when the value was not tracked.
int psx_motion_blend_at(PsxMotionSet* set, uint32_t kind, uint32_t address, double x, void* out) {
    if (!set || !out || !set->open[set->current]) return -1;
    const uint32_t c = set->current;
    const PsxMotionEntry* e = set->captures[c];
    const uint32_t n = set->count[c];
    if (!set->sorted[c]) {
        // While the capture is unsorted the search runs backwards to find the latest track of the
        // value, the same one the fold in sort_capture would keep.
        for (uint32_t i = n; i-- > 0;)
            if (e[i].address == address && e[i].kind == kind) {
                output_value(kind, e[i].data, out);
                return 0;
            }
        return -1;
    }
    const PsxMotionEntry* it = std::lower_bound(
        e, e + n, 0, [&](const PsxMotionEntry& a, int) { return value_below(a, address, kind); });
    if (it == e + n || it->address != address || it->kind != kind) return -1;
    const uint32_t index = (uint32_t)(it - e);
    const MotionPair* pe = set->pairs + set->pair_count;
    // Rising current indices allow a binary search. The index is compared again afterwards because
    // lower_bound stops at the next higher pair when this entry has none.
    const MotionPair* pr = std::lower_bound(static_cast<const MotionPair*>(set->pairs), pe, index,
                                            [](const MotionPair& a, uint32_t v) { return a.current < v; });
    if (pr != pe && pr->current == index && std::isfinite(x)) {
        int32_t d[12];
        blend_entry(set->captures[c ^ 1u][pr->previous], *it, x, d);
        output_value(kind, d, out);
        return 1;
    }
    output_value(kind, it->data, out);
    return 0;
}

// A 32-bit FNV-1a hash over twelve bytes, low byte of each word first, so host byte order does not
// matter. The order of the arguments does, and different inputs can collide.
uint32_t psx_motion_identity(uint32_t a, uint32_t b, uint32_t c) {
    uint32_t h = 0x811C9DC5u;
    const uint32_t words[3] = {a, b, c};
    for (uint32_t w : words)
        for (int i = 0; i < 4; i++) h = (h ^ ((w >> (8 * i)) & 0xFFu)) * 16777619u;
    return h;
}

void psx_motion_read_matrix(uint32_t address, PsxMotionMatrix* out) {
    if (!out) return;
    for (uint32_t i = 0; i < 9; i++) out->m[i] = (int16_t)psx_mod_read_half(address + 2 * i);
    out->pad = 0;
    for (uint32_t i = 0; i < 3; i++) out->t[i] = (int32_t)psx_mod_read_word(address + 20 + 4 * i);
}

void psx_motion_write_matrix(uint32_t address, const PsxMotionMatrix* m, int with_rotation) {
    if (!m) return;
    if (with_rotation)
        for (uint32_t i = 0; i < 9; i++) psx_mod_write_half(address + 2 * i, (uint16_t)m->m[i]);
    for (uint32_t i = 0; i < 3; i++) psx_mod_write_word(address + 20 + 4 * i, (uint32_t)m->t[i]);
}

// Blends two matrices held by the caller, without a set. Unlike apply it takes its own max_angle,
// zero or less meaning pi. On a refusal out gets the whole current matrix, translation included,
// and the result is 0.
int psx_motion_blend_matrix(const PsxMotionMatrix* previous, const PsxMotionMatrix* current, double x,
                            double max_angle, PsxMotionMatrix* out) {
    if (!previous || !current || !out) return 0;
    int32_t p[12], c[12], r[9];
    matrix_to_data(previous, p);
    matrix_to_data(current, c);
    const PsxMotionMatrix cur = *current;  // out may alias an input
    if (!blend_rotation(p, c, x, max_angle, r)) {
        *out = cur;
        return 0;
    }
    PsxMotionMatrix m{};
    for (int i = 0; i < 9; i++) m.m[i] = half_of(r[i]);
    for (int i = 0; i < 3; i++) m.t[i] = lerp_word(p[9 + i], c[9 + i], x);
    *out = m;
    return 1;
}

}  // extern "C"
