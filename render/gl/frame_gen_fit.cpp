// Frame-generation camera fit: pairs the source vertices of two recorded
// frames, fits a rigid camera motion per view (hash-seeded three-pair
// hypotheses, Horn's closed-form orientation, two refinement passes), judges
// it and marks every vertex of the second list. Called by the render thread's
// frame-generation driver once per real-frame pair; keeps no state.
//
// Design notes:
// - Work buffers are malloc'd so that a failed allocation becomes the view's
//   "out of memory" instead of an exception on the render thread.
// - Pairs are kept in sorted B order, so marking finds a vertex's pair by
//   binary search over the same (src_id, x, y, z) order.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "render/gl/frame_gen.h"

namespace {

// Turns two primitive lists into a rotation and translation per view plus one mark per vertex of
// the second list. fg_cam_fit finds the views, fit_view gathers and pairs their source vertices
// and searches for the camera, and mark_view reads the pairs and inlier flags left in ViewWork
// before they are released. The order defined by src_cmp links gather, the pairing and find_pair,
// so a change to it affects all three. Last, fg_cam_fit evens out triangles whose corners got
// different marks and counts the result.
struct Item {
    uint32_t src_id;
    float p[3];
    // Not part of the comparison, so two entries differing just in h collapse into one.
    float h;
};

// The camera maps a, from the first list, onto b, from the second. All positions are in view
// space.
struct Pair {
    float a[3];
    float b[3];
    float h;
    // Rises strictly with the pair's own index; find_pair's binary search depends on that.
    uint32_t b_index;
    double tol2;  // squared inlier tolerance at this vertex's depth
};

// The same motion twice: q for judging and reporting, r as its row-major matrix for moving points.
// A point moves as r * a + t.
struct Cam {
    double q[4];
    double r[9];
    double t[3];
};

// Source id, then x, y, z ascending. A NaN coordinate sorts after every
// number and equal to another NaN, so the order stays consistent for the
// sort and the binary searches even on garbage input.
int coord_cmp(float a, float b) {
    if (a < b) return -1;
    if (b < a) return 1;
    // Reached when the values are equal, 0 and -0 included, or when at least one is NaN.
    const bool na = isnan(a), nb = isnan(b);
    return na == nb ? 0 : na ? 1 : -1;
}

// Coordinates must match exactly. Two vertices with the same id but slightly different positions
// stay separate, which is how one source can have several candidates in fit_view.
int src_cmp(const Item* a, const Item* b) {
    if (a->src_id != b->src_id) return a->src_id < b->src_id ? -1 : 1;
    for (int k = 0; k < 3; ++k)
        if (const int c = coord_cmp(a->p[k], b->p[k])) return c;
    return 0;
}

// Sorted, collapsed source vertices of one view; returns the count.
uint32_t gather(const FgPrimList* list, uint32_t view, Item* out) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < list->count; ++i) {
        const FgPrim& pr = list->items[i];
        if (pr.view != view) continue;
        for (int v = 0; v < 3; ++v) {
            // Id 0 means the corner has no source vertex, so it cannot take part in the fit. out
            // needs room for three items per primitive of the view.
            if (!pr.src_id[v]) continue;
            Item& it = out[n++];
            it.src_id = pr.src_id[v];
            it.p[0] = pr.src_pos[v][0];
            it.p[1] = pr.src_pos[v][1];
            it.p[2] = pr.src_pos[v][2];
            it.h = pr.h[v];
        }
    }
    if (n < 2) return n;
    std::sort(out, out + n, [](const Item& x, const Item& y) { return src_cmp(&x, &y) < 0; });
    uint32_t w = 1;
    // Sorting put duplicates side by side, so comparing with the last kept item is enough.
    // Vertices shared by neighbouring triangles thus weigh once in the fit.
    for (uint32_t i = 1; i < n; ++i)
        if (src_cmp(&out[i], &out[w - 1]) != 0) out[w++] = out[i];
    return w;
}

// Converts the pixel tolerance into view-space units at the vertex's depth, as one pixel covers z
// / h units. With 1 px, z = 1000 and h = 250 the tolerance is 4 and the result 16. Depth and h are
// floored at 1, which avoids a zero tolerance and a division by zero.
double inlier_tol2(const Pair& p, float tol_px) {
    const double z = fabs((double)p.b[2]), h = p.h;
    const double tol = tol_px * (z > 1.0 ? z : 1.0) / (h > 1.0 ? h : 1.0);
    return tol * tol;
}

bool is_inlier(const Cam& c, const Pair& p) {
    double d2 = 0;
    for (int r = 0; r < 3; ++r) {
        const double m = c.r[r * 3] * p.a[0] + c.r[r * 3 + 1] * p.a[1] + c.r[r * 3 + 2] * p.a[2] + c.t[r];
        const double d = m - p.b[r];
        d2 += d * d;
    }
    // Squared values spare a root per test. The comparison is false when either side is NaN, so
    // broken coordinates count as outliers.
    return p.tol2 > d2;
}

// Cyclic Jacobi on a symmetric 4x4; eigenvalues end on the diagonal of a,
// eigenvectors in the columns of v.
void jacobi4(double a[4][4], double v[4][4]) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) v[i][j] = i == j ? 1.0 : 0.0;
    // Each sweep zeroes every off-diagonal element in turn, and later rotations partly refill
    // earlier ones, hence the repetition. Fifty sweeps bound the loop if the sum below does not
    // fall under the limit, as with NaN input.
    for (int sweep = 0; sweep < 50; ++sweep) {
        double off = 0;
        for (int p = 0; p < 4; ++p)
            for (int q = p + 1; q < 4; ++q) off += a[p][q] * a[p][q];
        if (off < 1e-30) break;
        for (int p = 0; p < 4; ++p) {
            for (int q = p + 1; q < 4; ++q) {
                const double apq = a[p][q];
                // An element this small needs no rotation, and dividing by it could overflow.
                if (fabs(apq) < 1e-300) continue;
                const double theta = (a[q][q] - a[p][p]) / (2.0 * apq);
                double t;
                // Squaring a theta much beyond this would overflow, so the limit form 1 / (2 *
                // theta) is used. Otherwise the smaller of the two possible rotations is taken;
                // equal diagonal elements give theta 0, t = 1 and a turn of 45 degrees.
                if (fabs(theta) > 1e150)
                    t = 0.5 / theta;
                else
                    t = (theta >= 0 ? 1.0 : -1.0) / (fabs(theta) + sqrt(theta * theta + 1.0));
                const double c = 1.0 / sqrt(t * t + 1.0), s = t * c;
                // The column step and the row step together keep a symmetric. Both old values are
                // read before either is written.
                for (int k = 0; k < 4; ++k) {  // columns p, q
                    const double akp = a[k][p], akq = a[k][q];
                    a[k][p] = c * akp - s * akq;
                    a[k][q] = s * akp + c * akq;
                }
                for (int k = 0; k < 4; ++k) {  // rows p, q
                    const double apk = a[p][k], aqk = a[q][k];
                    a[p][k] = c * apk - s * aqk;
                    a[q][k] = s * apk + c * aqk;
                }
                // v takes the column step alone, which collects the product of all rotations.
                for (int k = 0; k < 4; ++k) {
                    const double vkp = v[k][p], vkq = v[k][q];
                    v[k][p] = c * vkp - s * vkq;
                    v[k][q] = s * vkp + c * vkq;
                }
            }
        }
    }
}

// Horn's absolute orientation over the pairs idx[0..n); false when degenerate.
bool solve(const Pair* pairs, const uint32_t* idx, uint32_t n, Cam* out) {
    if (n == 0) return false;
    // Subtracting the centroids removes the translation, so the rotation can be solved alone and t
    // follows from it.
    double ca[3] = {0, 0, 0}, cb[3] = {0, 0, 0};
    for (uint32_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) {
            ca[k] += pairs[idx[i]].a[k];
            cb[k] += pairs[idx[i]].b[k];
        }
    for (int k = 0; k < 3; ++k) {
        ca[k] /= n;
        cb[k] /= n;
    }
    // Sums of products between the centred a and b coordinates; the row belongs to a and the
    // column to b. Swapping them would give the inverse rotation.
    double S[3][3] = {};
    for (uint32_t i = 0; i < n; ++i) {
        const Pair& p = pairs[idx[i]];
        const double a[3] = {p.a[0] - ca[0], p.a[1] - ca[1], p.a[2] - ca[2]};
        const double b[3] = {p.b[0] - cb[0], p.b[1] - cb[1], p.b[2] - cb[2]};
        for (int u = 0; u < 3; ++u)
            for (int v = 0; v < 3; ++v) S[u][v] += a[u] * b[v];
    }
    const double Sxx = S[0][0], Sxy = S[0][1], Sxz = S[0][2], Syx = S[1][0], Syy = S[1][1], Syz = S[1][2],
                 Szx = S[2][0], Szy = S[2][1], Szz = S[2][2];
    // Horn's symmetric matrix, whose eigenvector for the largest eigenvalue is the best rotation
    // as a quaternion w, x, y, z. The upper triangle is filled by hand and mirrored below.
    double N[4][4];
    N[0][0] = Sxx + Syy + Szz;
    N[0][1] = Syz - Szy;
    N[0][2] = Szx - Sxz;
    N[0][3] = Sxy - Syx;
    N[1][1] = Sxx - Syy - Szz;
    N[1][2] = Sxy + Syx;
    N[1][3] = Szx + Sxz;
    N[2][2] = -Sxx + Syy - Szz;
    N[2][3] = Syz + Szy;
    N[3][3] = -Sxx - Syy + Szz;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < i; ++j) N[i][j] = N[j][i];
    double V[4][4];
    jacobi4(N, V);
    // If all points coincide, N is zero, V stays the identity and index 0 is kept, so the result
    // is a plain shift without rotation.
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (N[i][i] > N[best][best]) best = i;
    double q[4] = {V[0][best], V[1][best], V[2][best], V[3][best]};
    const double len = sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (!(len > 0)) return false;
    for (double& c : q) c /= len;
    // q and -q are the same rotation; keeping w at or above 0 gives each fit one form.
    if (q[0] < 0)
        for (double& c : q) c = -c;
    for (int k = 0; k < 4; ++k) out->q[k] = q[k];
    q_to_m(q, out->r);
    // Chosen so that the rotated centroid of a lands on the centroid of b.
    for (int r = 0; r < 3; ++r)
        out->t[r] = cb[r] - (out->r[r * 3] * ca[0] + out->r[r * 3 + 1] * ca[1] + out->r[r * 3 + 2] * ca[2]);
    return true;
}

// Owns the buffers that outlive fit_view. fit_view may return false with some of them allocated,
// so release must follow on success and failure alike.
struct ViewWork {
    Item* b_items = nullptr;
    uint32_t nb = 0;
    Pair* pairs = nullptr;
    uint8_t* inl = nullptr;
    uint32_t npairs = 0;
    void release() {
        free(b_items);
        free(pairs);
        free(inl);
        b_items = nullptr;
        pairs = nullptr;
        inl = nullptr;
    }
};

// Approximate median from a 64-bin histogram, which leaves the items in their sorted order. The
// result is the centre of the bin where the running count reaches half: for depths from 100 to 740
// a bin is 10 wide, and bin 20 gives 305.
double median_depth(const Item* items, uint32_t n) {
    if (n == 0) return 0;
    float lo = items[0].p[2], hi = lo;
    for (uint32_t i = 1; i < n; ++i) {
        lo = fminf(lo, items[i].p[2]);
        hi = fmaxf(hi, items[i].p[2]);
    }
    // Equal depths would make the span zero and the division below invalid.
    if (lo == hi) return lo;
    uint32_t bins[64] = {};
    const double span = (double)hi - lo;
    for (uint32_t i = 0; i < n; ++i) {
        // Scaling by 63.999 instead of 64 keeps the deepest item in the last bin. NaN fails the
        // test on the next line and lands in bin 0.
        const double f = (items[i].p[2] - (double)lo) / span * 63.999;
        ++bins[f >= 0 ? (f < 63 ? (int)f : 63) : 0];
    }
    uint32_t run = 0;
    for (int i = 0; i < 64; ++i) {
        run += bins[i];
        if (2ull * run >= n) return lo + (i + 0.5) * span / 64.0;
    }
    return hi;
}

// Counts primitives of the view even if they have no source vertex, so three times the result is
// an upper bound for gather.
uint32_t count_3d(const FgPrimList* l, uint32_t view) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < l->count; ++i)
        if (l->items[i].view == view) ++n;
    return n;
}

// One view. On success w holds the pairs (sorted B order) and inlier flags.
bool fit_view(const FgPrimList* A, const FgPrimList* B, const FgCamParams* p, FgCamView* vs, ViewWork* w) {
    // The extra element avoids malloc(0), which may return null and would look like a failure.
    // cap_b also bounds pairs, flags and idx, because each second-list vertex gives at most one
    // pair.
    const size_t cap_a = 3 * (size_t)count_3d(A, vs->view) + 1, cap_b = 3 * (size_t)count_3d(B, vs->view) + 1;
    Item* a_items = static_cast<Item*>(malloc(sizeof(Item) * cap_a));
    w->b_items = static_cast<Item*>(malloc(sizeof(Item) * cap_b));
    w->pairs = static_cast<Pair*>(malloc(sizeof(Pair) * cap_b));
    w->inl = static_cast<uint8_t*>(malloc(cap_b));
    uint32_t* idx = static_cast<uint32_t*>(malloc(sizeof(uint32_t) * cap_b));
    if (!a_items || !w->b_items || !w->pairs || !w->inl || !idx) {
        // Just the local buffers are freed here; those in w are left to the caller's release.
        free(a_items);
        free(idx);
        vs->reason = "out of memory";
        return false;
    }
    const uint32_t na = gather(A, vs->view, a_items);
    w->nb = gather(B, vs->view, w->b_items);
    vs->gathered = w->nb;

    uint32_t np = 0;
    for (uint32_t bi = 0; bi < w->nb; ++bi) {
        const Item& b = w->b_items[bi];
        // Finds the first item with this source id; the candidates follow it without gaps because
        // the id is the leading sort key.
        uint32_t lo = 0, hi = na;
        while (lo < hi) {
            const uint32_t mid = (lo + hi) / 2;
            if (a_items[mid].src_id < b.src_id)
                lo = mid + 1;
            else
                hi = mid;
        }
        // Tracks the nearest and second nearest candidate. With distances 3 and 10 the pair is
        // accepted, as 3 is at most half of 10; with 3 and 5 it is dropped. A lone candidate is
        // taken at any distance and left for the inlier test to judge.
        uint32_t cand = 0, nearest = lo;
        float d1 = INFINITY, d2 = INFINITY;
        for (uint32_t ai = lo; ai < na && a_items[ai].src_id == b.src_id; ++ai) {
            const float dx = a_items[ai].p[0] - b.p[0], dy = a_items[ai].p[1] - b.p[1],
                        dz = a_items[ai].p[2] - b.p[2];
            const float d = sqrtf(dx * dx + dy * dy + dz * dz);
            ++cand;
            if (d < d1) {
                d2 = d1;
                d1 = d;
                nearest = ai;
            } else if (d < d2) {
                d2 = d;
            }
        }
        // An ambiguous source (two candidates at similar distance) gives no pair.
        if (cand == 0 || (cand > 1 && !(d1 <= 0.5f * d2))) continue;
        Pair& pr = w->pairs[np++];
        memcpy(pr.a, a_items[nearest].p, sizeof pr.a);
        memcpy(pr.b, b.p, sizeof pr.b);
        // Taken from the second list, because the error is measured where the vertex lands there.
        pr.h = b.h;
        pr.b_index = bi;
        pr.tol2 = inlier_tol2(pr, p->tol_px);
    }
    free(a_items);
    w->npairs = np;
    vs->pairs = np;

    bool ok = false;
    Cam cam{};
    // A positive min_pairs also keeps np above zero for the modulo in the sampling loop.
    if ((int64_t)np < p->min_pairs) {
        vs->reason = "few pairs";
    } else if (p->trials < 1) {
        vs->reason = "no consistent camera";
    } else {
        // The seed depends on the pair count alone, so the same input draws the same samples and
        // gives the same camera on each run.
        uint32_t s = np ^ 0x9E3779B9u, best = 0;
        for (int trial = 0; trial < p->trials; ++trial) {
            uint32_t three[3];
            for (uint32_t& k : three) {
                // A linear congruential step. Its lowest bits repeat quickly, so they are shifted
                // out before the modulo.
                s = s * 1664525u + 1013904223u;
                k = (s >> 8) % np;
            }
            // A repeated index leaves fewer than three distinct pairs. The draw still uses up a
            // trial, so the loop stays bounded.
            if (three[0] == three[1] || three[1] == three[2] || three[0] == three[2]) continue;
            Cam c;
            if (!solve(w->pairs, three, 3, &c)) continue;
            uint32_t score = 0;
            for (uint32_t i = 0; i < np; ++i) score += is_inlier(c, w->pairs[i]);
            // Strictly greater, so the earliest of equally good cameras stays.
            if (score > best) {
                best = score;
                cam = c;
            }
        }
        // Three sampled pairs can agree by construction, so a score of two or less is no support
        // at all. This also covers the case where no trial produced a camera and cam is still
        // zero.
        if (best <= 2) {
            vs->reason = "no consistent camera";
        } else {
            // Each pass solves again over all pairs the current camera explains, then the next
            // pass picks inliers with the improved camera. With two or fewer inliers the previous
            // camera is kept.
            for (int pass = 0; pass < 2; ++pass) {
                uint32_t n = 0;
                for (uint32_t i = 0; i < np; ++i)
                    if (is_inlier(cam, w->pairs[i])) idx[n++] = i;
                Cam c;
                if (n > 2 && solve(w->pairs, idx, n, &c)) cam = c;
            }
            // The flags are computed anew from the final camera, since mark_view relies on them
            // matching it.
            uint32_t inliers = 0;
            for (uint32_t i = 0; i < np; ++i) {
                w->inl[i] = is_inlier(cam, w->pairs[i]);
                inliers += w->inl[i];
            }
            // Stored before the verdict, so a rejected view still reports its camera and inlier
            // count.
            vs->inliers = inliers;
            memcpy(vs->q, cam.q, sizeof vs->q);
            memcpy(vs->t, cam.t, sizeof vs->t);
            const double median = median_depth(w->b_items, w->nb);
            // The stored q has w at or above 0, so this is the shorter way round, between 0 and
            // pi. The default limit of 0.35 rad is about 20 degrees.
            const double turn = 2.0 * acos(fmin(fabs(cam.q[0]), 1.0));
            const double shift = sqrt(cam.t[0] * cam.t[0] + cam.t[1] * cam.t[1] + cam.t[2] * cam.t[2]);
            // Both limits apply: 60 pairs at a fraction of 0.3 need 18 inliers, but a min_pairs of
            // 24 still asks for 24. The shift test further down is skipped when the median depth
            // is not positive.
            if ((float)inliers < (float)np * p->min_inlier_frac || (int64_t)inliers < p->min_pairs)
                vs->reason = "few inliers";
            else if (turn > p->max_turn)
                vs->reason = "camera turned too far";
            else if (median > 0 && shift > median * p->max_move)
                vs->reason = "camera moved too far";
            else
                ok = true;
        }
    }
    free(idx);
    vs->ok = ok;
    return ok;
}

// Pair index of a second-list vertex, or -1.
int64_t find_pair(const ViewWork& w, const Item& key) {
    uint32_t lo = 0, hi = w.npairs;
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        // h is not compared, so the key is found by id and position alone.
        const int c = src_cmp(&w.b_items[w.pairs[mid].b_index], &key);
        if (c == 0) return mid;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return -1;
}

void mark_view(const FgPrimList* B, const FgCamParams* p, int vi, uint32_t view, const ViewWork& w,
               FgMark* marks) {
    for (uint32_t i = 0; i < B->count; ++i) {
        const FgPrim& pr = B->items[i];
        if (pr.view != view) continue;
        for (int v = 0; v < 3; ++v) {
            if (!pr.src_id[v]) continue;
            FgMark& m = marks[i * 3 + v];
            // Camera motion is the default for each corner with a source; the steps below can just
            // change it to object motion. A mismatched corner that is too far from its pair
            // therefore follows the camera.
            m.kind = FG_MARK_CAMERA;
            m.view = (int8_t)vi;
            Item key{pr.src_id[v], {pr.src_pos[v][0], pr.src_pos[v][1], pr.src_pos[v][2]}, pr.h[v]};
            const int64_t k = find_pair(w, key);
            // New or ambiguous vertices have no pair. matched = 0 lets fg_cam_fit turn them into
            // neighbours later if their triangle moves by itself.
            if (k < 0) {
                m.matched = 0;
                continue;
            }
            m.matched = 1;
            const Pair& pa = w.pairs[k];
            if (w.inl[k]) continue;
            const float dx = pa.a[0] - key.p[0], dy = pa.a[1] - key.p[1], dz = pa.a[2] - key.p[2];
            // The raw distance between both positions, camera motion included, must stay below a
            // bound that grows with depth: at z = 400 and a tolerance of 0.25 it is 101 units. A
            // longer jump is taken for a wrong pair rather than a moving object.
            if (sqrtf(dx * dx + dy * dy + dz * dz) < fabsf(key.p[2]) * p->object_tol + 1.0f) {
                m.kind = FG_MARK_OBJECT;
                memcpy(m.prev, pa.a, sizeof m.prev);
            }
        }
    }
}

// One corner with a source is enough; the corners without one are handled at the end of
// fg_cam_fit.
bool is_3d(const FgPrim& p) {
    return p.src_id[0] || p.src_id[1] || p.src_id[2];
}

}  // namespace

extern "C" {

// Sets all fields, so callers can start from an uninitialised struct and override single values,
// as fg_fit_pair does for reprojection.
void fg_cam_defaults(FgCamParams* p) {
    p->trials = 64;
    p->tol_px = 1.0f;
    p->min_inlier_frac = 0.5f;
    p->min_pairs = 24;
    p->max_turn = 0.35f;
    p->max_move = 0.5f;
    p->object_tol = 0.25f;
    p->keep_partial = 0;
    p->freeze_small_views = 0;
}

void fg_prims_reset(FgPrimList* list) {
    // The storage is kept, so refilling the list needs no new allocation until it outgrows its
    // earlier capacity.
    list->count = 0;
}

// prim must not point into the list itself, because growing can move the items before the copy is
// made. Capacity goes 1024, 2048, 4096 and so on.
int fg_prims_add(FgPrimList* list, const FgPrim* prim) {
    if (list->count == list->capacity) {
        // Doubling beyond this would wrap the 32-bit capacity.
        if (list->capacity > UINT32_MAX / 2) return 0;
        const uint32_t cap = list->capacity ? list->capacity * 2 : 1024;
        // The result goes into a temporary first: on failure realloc leaves the old block valid,
        // and list->items must still point to it.
        FgPrim* items = static_cast<FgPrim*>(realloc(list->items, sizeof(FgPrim) * (size_t)cap));
        if (!items) return 0;
        list->items = items;
        list->capacity = cap;
    }
    list->items[list->count++] = *prim;
    return 1;
}

void fg_prims_free(FgPrimList* list) {
    free(list->items);
    // Cleared fields make the list empty and usable again, and a second free harmless.
    list->items = nullptr;
    list->count = 0;
    list->capacity = 0;
}

// FNV-1a steps over the bytes of each word, lowest first, so the result does not depend on the
// machine's byte order. The result can serve as the seed of the next call, which equals hashing
// the words in one go. With n = 0 the seed comes back unchanged.
uint32_t fg_hash(uint32_t seed, const uint32_t* words, int n) {
    uint32_t h = seed;
    for (int i = 0; i < n; ++i)
        for (int b = 0; b < 4; ++b) {
            h ^= (words[i] >> (8 * b)) & 0xFFu;
            h *= 16777619u;
        }
    return h;
}

int fg_cam_fit(const FgPrimList* A, const FgPrimList* B, const FgCamParams* p, FgCamFit* fit, FgMark* marks) {
    memset(fit, 0, sizeof *fit);
    // Has to come after the memset, which would erase it.
    fit->freeze_small_views = p->freeze_small_views;
    fit->prim_count = B->count;
    for (uint32_t i = 0; i < 3 * B->count; ++i) marks[i] = FgMark{FG_MARK_UNCHANGED, -1, 0, {0, 0, 0}};

    uint32_t prims_of[FG_MAX_VIEWS] = {};
    // Views are numbered in order of first appearance in B, and marks refer to them by that index.
    // Primitives without any source vertex are ignored here and create no view.
    for (uint32_t i = 0; i < B->count; ++i) {
        const FgPrim& pr = B->items[i];
        if (!is_3d(pr)) continue;
        uint32_t v = 0;
        while (v < fit->view_count && fit->views[v].view != pr.view) ++v;
        if (v == fit->view_count) {
            // One view beyond FG_MAX_VIEWS rejects the whole pair before any fitting; ok is still
            // 0 and all marks are unchanged.
            if (v == FG_MAX_VIEWS) {
                fit->reason = "too many views";
                return 0;
            }
            fit->views[v].view = pr.view;
            memcpy(fit->views[v].rect, pr.area, sizeof pr.area);
            ++fit->view_count;
        }
        ++prims_of[v];
    }
    if (fit->view_count == 0) {
        fit->reason = "no projections";
        return 0;
    }

    // Success is assumed until a view of at least min_pairs primitives fails. A smaller failing
    // view does not count: its vertices stay where they were drawn. If all views are small and
    // fail, the fit still succeeds, without any motion.
    fit->ok = 1;
    int any_ok = 0;
    for (uint32_t v = 0; v < fit->view_count; ++v) {
        ViewWork w;
        if (fit_view(A, B, p, &fit->views[v], &w)) {
            mark_view(B, p, (int)v, fit->views[v].view, w, marks);
            any_ok = 1;
        } else if ((int64_t)prims_of[v] >= p->min_pairs) {
            // The first counted failure is the one reported; later ones stay visible in their own
            // view entry.
            if (!fit->reason) fit->reason = fit->views[v].reason;
            fit->ok = 0;
        }
        w.release();
    }
    const uint32_t nm = 3 * B->count;
    // With keep_partial one fitted view is enough. fit->reason keeps the failure text even though
    // ok returns to 1, so callers must test ok and not the reason.
    if (!fit->ok && p->keep_partial && any_ok) {
        for (uint32_t i = 0; i < nm; ++i) {
            const int v = marks[i].view;
            if (v >= 0 && (uint32_t)v < fit->view_count && !fit->views[v].ok) {
                marks[i].kind = FG_MARK_UNCHANGED;
                marks[i].view = -1;
            }
        }
        fit->ok = 1;
    }
    if (!fit->ok) {
        // Just the kind is reset; view and matched may hold old values, so a failed fit's marks
        // are to be read by kind.
        for (uint32_t i = 0; i < nm; ++i) marks[i].kind = FG_MARK_UNCHANGED;
        return 0;
    }

    // In a triangle with a self-moving corner, an unpaired corner would follow the camera while
    // the other moves on its own, stretching the triangle. It borrows its neighbours' motion
    // instead.
    for (uint32_t i = 0; i < B->count; ++i) {
        FgMark* m = &marks[i * 3];
        if (m[0].kind != FG_MARK_OBJECT && m[1].kind != FG_MARK_OBJECT && m[2].kind != FG_MARK_OBJECT)
            continue;
        for (int v = 0; v < 3; ++v)
            if (m[v].kind == FG_MARK_CAMERA && !m[v].matched) m[v].kind = FG_MARK_NEIGHBOUR;
    }
    // Fills triangles that are partly marked: a corner without a source would stay put while the
    // others move. Fully marked and fully unmarked triangles need nothing.
    for (uint32_t i = 0; i < B->count; ++i) {
        FgMark* m = &marks[i * 3];
        const int marked = (m[0].kind != FG_MARK_UNCHANGED) + (m[1].kind != FG_MARK_UNCHANGED) +
                           (m[2].kind != FG_MARK_UNCHANGED);
        if (marked == 0 || marked == 3) continue;
        // The view comes from the last corner that has one, or -1 if none has.
        const int8_t fill = m[2].view >= 0   ? m[2].view
                            : m[1].view >= 0 ? m[1].view
                            : m[0].view >= 0 ? m[0].view
                                             : -1;
        for (int v = 0; v < 3; ++v)
            if (m[v].kind == FG_MARK_UNCHANGED && B->items[i].src_id[v] == 0) {
                m[v].kind = FG_MARK_NEIGHBOUR;
                m[v].view = fill;
            }
    }
    // Counted after both passes so that the final kinds are reported; the four counts add up to 3
    // * B->count. A triangle with one object corner, one unpaired corner and one without a source
    // adds 1 to n_object and 2 to n_neighbour.
    for (uint32_t i = 0; i < nm; ++i) {
        switch (marks[i].kind) {
            case FG_MARK_CAMERA:
                ++fit->n_camera;
                break;
            case FG_MARK_OBJECT:
                ++fit->n_object;
                break;
            case FG_MARK_NEIGHBOUR:
                ++fit->n_neighbour;
                break;
            default:
                ++fit->n_unchanged;
                break;
        }
    }
    return 1;
}

}  // extern "C"
