// Frame-generation vertex placement: where each recorded vertex of the fit's
// second list lies at a fraction t between the two real frames (camera
// vertices through the interpolated camera, self-moving ones linearly,
// vertices without motion carried along the edges and corners they touch),
// the same camera as one view-space affine for reprojection, and the
// matching of 2D primitives (HUD, sprites) between two lists. Render thread
// only; work arrays live for one call.
//
// Design notes:
// - Positions are keyed at a sixteenth of a pixel as integers, so shared
//   corners of one view end at the same place.
// - A failed work allocation skips only the pass that needed it.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "render/gl/frame_gen.h"

namespace {

// Moves the vertices of the newer frame back to where they lay at time t, where t = 1 is that
// frame itself and t = 0 the one before. fg_cam_place first gathers a displacement per vertex:
// from the view's camera or the vertex's own earlier position, then for neighbour vertices from
// nearby moving edges or triangle corners. It averages these where corners coincide and adds them
// to the positions last, because the passes before look vertices up by their real position.
// fg_view_affine gives the same camera motion as a matrix and offset, while hud_core pairs the
// primitives without source ids by key and order.
struct ViewCam {
    double r[9], rt[9], T[3], Tt[3];
    double m[9];  // Rt * R^T
};

// Scales the rotation by turning the quaternion's half angle th into th * t about the same axis. q
// and -q are the same rotation, so the sign of q[0] is folded into the axis to take the shorter
// way: a turn of 20 degrees at t = 0.5 becomes 10.
void view_cam(const FgCamView& v, double t, ViewCam* c) {
    const double* q = v.q;
    const double aw = fmin(fabs(q[0]), 1.0);
    const double th = acos(aw), s = sqrt(fmax(1.0 - aw * aw, 0.0));
    double qt[4] = {1, 0, 0, 0};
    // Near zero rotation the axis would come from a division by almost nothing, so qt stays the
    // identity.
    if (s > 1e-9) {
        const double sg = q[0] < 0 ? -1.0 : 1.0, k = sg / s * sin(th * t);
        qt[0] = cos(th * t);
        qt[1] = q[1] * k;
        qt[2] = q[2] * k;
        qt[3] = q[3] * k;
    }
    q_to_m(q, c->r);
    q_to_m(qt, c->rt);
    for (int i = 0; i < 3; ++i) {
        c->T[i] = v.t[i];
        c->Tt[i] = t * v.t[i];
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += c->rt[i * 3 + k] * c->r[j * 3 + k];
            c->m[i * 3 + j] = s;
        }
}

// p' = Rt R^T (p - T) + Tt.
void camera_move(const ViewCam& c, const float p[3], double out[3]) {
    // At t = 1 the two rotations cancel and Tt equals T, so p comes back unchanged; at t = 0 the
    // result is R^T (p - T), the point as the earlier camera saw it.
    const double* m = c.m;
    const double d[3] = {p[0] - c.T[0], p[1] - c.T[1], p[2] - c.T[2]};
    for (int i = 0; i < 3; ++i)
        out[i] = m[i * 3] * d[0] + m[i * 3 + 1] * d[1] + m[i * 3 + 2] * d[2] + c.Tt[i];
}

bool moving(uint8_t kind) {
    return kind == FG_MARK_CAMERA || kind == FG_MARK_OBJECT;
}

// A power of two at least twice n, so that mask works and half the slots stay empty: 100 entries
// give 256.
uint32_t table_size(uint64_t n) {
    uint64_t s = 64;
    while (s < 2 * n) s <<= 1;
    return (uint32_t)s;
}

// Open-addressing table that sums displacements per integer position. kx and ky start
// uninitialised and mean something only where cnt is nonzero. The destructor also cleans up after
// an init that got only some of its arrays.
struct SumTable {
    int32_t* kx = nullptr;
    int32_t* ky = nullptr;
    float* sx = nullptr;
    float* sy = nullptr;
    uint32_t* cnt = nullptr;
    uint32_t mask = 0;
    bool init(uint64_t n) {
        const uint32_t size = table_size(n);
        kx = static_cast<int32_t*>(malloc(sizeof(int32_t) * size));
        ky = static_cast<int32_t*>(malloc(sizeof(int32_t) * size));
        sx = static_cast<float*>(calloc(size, sizeof(float)));
        sy = static_cast<float*>(calloc(size, sizeof(float)));
        cnt = static_cast<uint32_t*>(calloc(size, sizeof(uint32_t)));
        mask = size - 1;
        return kx && ky && sx && sy && cnt;
    }
    ~SumTable() {
        free(kx);
        free(ky);
        free(sx);
        free(sy);
        free(cnt);
    }
    // Linear probing ends only because a free slot exists, so no more than the n given to init may
    // be added.
    uint32_t slot(int32_t x, int32_t y) const {
        uint32_t h = (((uint32_t)x * 73856093u) ^ ((uint32_t)y * 19349663u)) & mask;
        while (cnt[h] && (kx[h] != x || ky[h] != y)) h = (h + 1) & mask;
        return h;
    }
    void add(int32_t x, int32_t y, float dx, float dy) {
        const uint32_t h = slot(x, y);
        kx[h] = x;
        ky[h] = y;
        sx[h] += dx;
        sy[h] += dy;
        ++cnt[h];
    }
    // On a miss the outputs are left untouched.
    bool mean(int32_t x, int32_t y, float* dx, float* dy) const {
        const uint32_t h = slot(x, y);
        if (!cnt[h]) return false;
        *dx = sx[h] / cnt[h];
        *dy = sy[h] / cnt[h];
        return true;
    }
};

// Positions up to 1/32 pixel apart can share a key: 10.00 and 10.03 both give 160. NaN fails the
// first test and becomes INT32_MIN, since converting it to an integer would be undefined.
int32_t key16(float v) {
    const double s = nearbyint((double)v * 16.0);
    if (!(s > -2147483648.0)) return INT32_MIN;
    if (!(s < 2147483647.0)) return INT32_MAX;
    return (int32_t)s;
}

// Cells are 16 pixels wide and clamped to -64..128, which bounds the grid at 193 by 193 however
// far off screen a vertex lies. NaN lands in cell -64.
int cell_of(float v) {
    const double c = floor((double)v / 16.0);
    if (!(c > -64)) return -64;
    if (!(c < 128)) return 128;
    return (int)c;
}

// A neighbour vertex filed under its grid cell.
struct Cand {
    uint32_t v;
    float x, y;
};

// Neighbour vertices near a moving edge take the edge's motion at that point.
void edge_pass(const FgPrimList* list, const FgMark* marks, const float* hx, const float* hy, float* dx,
               float* dy, uint8_t* resolved, uint32_t nv) {
    int cx0 = 128, cy0 = 128, cx1 = -64, cy1 = -64;
    for (uint32_t i = 0; i < nv; ++i) {
        const int cx = cell_of(hx[i]), cy = cell_of(hy[i]);
        if (cx < cx0) cx0 = cx;
        if (cx > cx1) cx1 = cx;
        if (cy < cy0) cy0 = cy;
        if (cy > cy1) cy1 = cy;
    }
    if (cx1 < cx0 || cy1 < cy0) return;
    const int gw = cx1 - cx0 + 1, gh = cy1 - cy0 + 1, ncell = gw * gh;
    uint32_t* start = static_cast<uint32_t*>(calloc((size_t)ncell + 1, sizeof(uint32_t)));
    Cand* order = static_cast<Cand*>(malloc(sizeof(Cand) * (nv ? nv : 1)));
    double* best2 = static_cast<double*>(malloc(sizeof(double) * (nv ? nv : 1)));  // squared
    if (!start || !order || !best2) {
        free(start);
        free(order);
        free(best2);
        return;
    }
    // Works on the unclamped cell, unlike cell_of: a vertex at x 3000 is in cell 187, beyond the
    // limit of 128, so it gets -1 and isn't filed. NaN fails the range test too.
    auto cell_index = [&](uint32_t i) -> int {
        const double fx = floor((double)hx[i] / 16.0), fy = floor((double)hy[i] / 16.0);
        if (!(fx >= cx0 && fx <= cx1 && fy >= cy0 && fy <= cy1)) return -1;
        return ((int)fy - cy0) * gw + ((int)fx - cx0);
    };
    for (uint32_t i = 0; i < nv; ++i) {
        // Only edges closer than 0.75 pixel count; best2 then shrinks to the nearest edge found so
        // far.
        best2[i] = 0.75 * 0.75;
        if (marks[i].kind != FG_MARK_NEIGHBOUR) continue;
        const int c = cell_index(i);
        // Counting one slot ahead lets the running sum below turn counts into ranges: cell c owns
        // order[start[c]] up to, but not including, order[start[c + 1]]. Counts 2, 0, 3 become
        // starts 0, 2, 2, 5.
        if (c >= 0) ++start[c + 1];
    }
    for (int c = 0; c < ncell; ++c) start[c + 1] += start[c];
    uint32_t* fill = static_cast<uint32_t*>(malloc(sizeof(uint32_t) * (size_t)ncell));
    if (!fill) {
        free(start);
        free(order);
        free(best2);
        return;
    }
    // Filling advances a copy, because start is still needed as the range table.
    memcpy(fill, start, sizeof(uint32_t) * (size_t)ncell);
    for (uint32_t i = 0; i < nv; ++i) {
        if (marks[i].kind != FG_MARK_NEIGHBOUR) continue;
        const int c = cell_index(i);
        if (c >= 0) order[fill[c]++] = Cand{i, hx[i], hy[i]};
    }
    free(fill);

    for (uint32_t p = 0; p < list->count; ++p) {
        for (int e = 0; e < 3; ++e) {
            const uint32_t a = p * 3 + e, b = p * 3 + (e + 1) % 3;
            if (!moving(marks[a].kind) || !moving(marks[b].kind)) continue;
            const double ax = hx[a], ay = hy[a];
            const double ex = (double)hx[b] - ax, ey = (double)hy[b] - ay, len2 = ex * ex + ey * ey;
            // Edges shorter than a pixel give no usable direction; the negated test drops NaN as
            // well.
            if (!(len2 >= 1)) continue;
            int bx0 = cell_of(fminf(hx[a], hx[b])), bx1 = cell_of(fmaxf(hx[a], hx[b]));
            int by0 = cell_of(fminf(hy[a], hy[b])), by1 = cell_of(fmaxf(hy[a], hy[b]));
            if (bx0 < cx0) bx0 = cx0;
            if (by0 < cy0) by0 = cy0;
            if (bx1 > cx1) bx1 = cx1;
            if (by1 > cy1) by1 = cy1;
            if (bx1 < bx0 || by1 < by0) continue;
            // Caps the work per edge: a box of 64 by 64 cells, about 1024 pixels each way, is
            // still searched, a larger one is skipped.
            if ((int64_t)(bx1 - bx0 + 1) * (by1 - by0 + 1) > 4096) continue;
            for (int cy = by0; cy <= by1; ++cy)
                for (int cx = bx0; cx <= bx1; ++cx) {
                    const int c = (cy - cy0) * gw + (cx - cx0);
                    for (uint32_t k = start[c]; k < start[c + 1]; ++k) {
                        const Cand& cd = order[k];
                        const uint32_t v = cd.v;
                        const double px = (double)cd.x - ax, py = (double)cd.y - ay;
                        const double dot = px * ex + py * ey;
                        // Only points strictly between the ends qualify. A vertex on a corner is
                        // left to the averaging by position in fg_cam_place.
                        if (!(dot > 0 && dot < len2)) continue;
                        const double s = dot / len2;
                        const double qx = px - s * ex, qy = py - s * ey, d2 = qx * qx + qy * qy;
                        // The strict comparison lets the first of two equally near edges win.
                        if (!(d2 < best2[v])) continue;
                        best2[v] = d2;
                        resolved[v] = 1;
                        // The displacement is interpolated along the edge: a quarter of the way
                        // from an end moving 2 pixels to one moving 6, the vertex moves 3.
                        dx[v] = (float)(dx[a] + s * ((double)dx[b] - dx[a]));
                        dy[v] = (float)(dy[a] + s * ((double)dy[b] - dy[a]));
                    }
                }
        }
    }
    free(start);
    free(order);
    free(best2);
}

bool is_3d(const FgPrim& p) {
    return p.src_id[0] || p.src_id[1] || p.src_id[2];
}

// Moves the 2D primitives of a toward their match in b by t.
void hud_core(const FgPrimList* a, const FgPrimList* b, double t, float* x, float* y, float tol) {
    // Both lists are expected in similar draw order. The search resumes after the last match, so a
    // primitive of b is used once at most and matches never cross.
    uint32_t cursor = 0;
    for (uint32_t i = 0; i < a->count; ++i) {
        const FgPrim& pa = a->items[i];
        if (is_3d(pa)) continue;
        int misses = 0;
        for (uint32_t j = cursor; j < b->count && misses < 8; ++j) {
            const FgPrim& pb = b->items[j];
            if (is_3d(pb)) continue;
            // After eight mismatches the primitive counts as unmatched and cursor stays put, so
            // one that vanished doesn't use up candidates of the next. Primitives with source ids
            // don't count as misses.
            if (pb.key != pa.key || pb.view != pa.view) {
                ++misses;
                continue;
            }
            // A match is used up even if it turns out too far away, which keeps the pairs after it
            // in step.
            cursor = j + 1;
            bool near = true, moved = false;
            for (int k = 0; k < 3; ++k) {
                const float ddx = pb.x[k] - pa.x[k], ddy = pb.y[k] - pa.y[k];
                // One corner beyond tol on either axis keeps the whole primitive in place, so it
                // is never stretched between two unrelated spots. NaN counts as too far.
                if (!(fabsf(ddx) <= tol) || !(fabsf(ddy) <= tol)) near = false;
                if (ddx != 0 || ddy != 0) moved = true;
            }
            if (near && moved)
                for (int k = 0; k < 3; ++k) {
                    x[i * 3 + k] = (float)(pa.x[k] + (pb.x[k] - pa.x[k]) * t);
                    y[i * 3 + k] = (float)(pa.y[k] + (pb.y[k] - pa.y[k]) * t);
                }
            break;
        }
    }
}

}  // namespace

extern "C" {

// q is w, x, y, z and has to be of unit length, as nothing is normalised here; m is filled row by
// row.
void q_to_m(const double q[4], double m[9]) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    m[0] = 1 - 2 * (y * y + z * z);
    m[1] = 2 * (x * y - w * z);
    m[2] = 2 * (x * z + w * y);
    m[3] = 2 * (x * y + w * z);
    m[4] = 1 - 2 * (x * x + z * z);
    m[5] = 2 * (y * z - w * x);
    m[6] = 2 * (x * z - w * y);
    m[7] = 2 * (y * z + w * x);
    m[8] = 1 - 2 * (x * x + y * y);
}

// x and y receive three entries per primitive and hold the list's own positions whenever the
// function returns early. marks needs one entry for each of these vertices.
void fg_cam_place(const FgPrimList* list, FgCamFit* fit, const FgMark* marks, double t, float* x, float* y,
                  FgViewMargins* margins) {
    if (margins) memset(margins, 0, sizeof *margins);
    const uint32_t nv = list->count * 3;
    for (uint32_t i = 0; i < list->count; ++i)
        for (int k = 0; k < 3; ++k) {
            x[i * 3 + k] = list->items[i].x[k];
            y[i * 3 + k] = list->items[i].y[k];
        }
    // From t = 1 on, the real frame is already the answer; NaN ends here too.
    if (!fit->ok || !(t < 1)) return;
    if (!(t > 0)) t = 0;

    ViewCam cams[FG_MAX_VIEWS] = {};
    const uint32_t nviews = fit->view_count < FG_MAX_VIEWS ? fit->view_count : FG_MAX_VIEWS;
    for (uint32_t v = 0; v < nviews; ++v) view_cam(fit->views[v], t, &cams[v]);

    float* dx = static_cast<float*>(calloc(nv ? nv : 1, sizeof(float)));
    float* dy = static_cast<float*>(calloc(nv ? nv : 1, sizeof(float)));
    uint8_t* resolved = static_cast<uint8_t*>(calloc(nv ? nv : 1, 1));
    if (!dx || !dy || !resolved) {
        free(dx);
        free(dy);
        free(resolved);
        return;
    }

    uint32_t clamped = 0, guessed = 0, neighbours = 0;
    for (uint32_t i = 0; i < nv; ++i) {
        const FgMark& m = marks[i];
        if (m.kind == FG_MARK_NEIGHBOUR) ++neighbours;
        if (!moving(m.kind)) continue;
        const FgPrim& pr = list->items[i / 3];
        const int k = i % 3;
        const float* p = pr.src_pos[k];
        const double z = p[2];
        if (!(z >= 1)) continue;
        double np[3];
        if (m.kind == FG_MARK_CAMERA) {
            if (m.view < 0 || (uint32_t)m.view >= nviews) continue;
            camera_move(cams[m.view], p, np);
        } else {
            for (int c = 0; c < 3; ++c) np[c] = m.prev[c] + ((double)p[c] - m.prev[c]) * t;
        }
        // Keeps a point from coming so close to the camera, or passing behind it, that the
        // division blows it up: depth 100 may shrink to 25 at least, depth 40 only to 16.
        const double zmin = fmax(0.25 * z, 16.0);
        if (zmin > np[2]) ++clamped;
        const double zz = fmax(zmin, np[2]), h = pr.h[k];
        // Taking the difference of two projections leaves out the screen centre, which would
        // cancel anyway.
        dx[i] = (float)(np[0] * h / zz - p[0] * h / z);
        dy[i] = (float)(np[1] * h / zz - p[1] * h / z);
    }

    if (neighbours) {
        // Edges go first, because they give a motion for the exact spot. The corner averages below
        // handle only what is still unresolved.
        edge_pass(list, marks, x, y, dx, dy, resolved, nv);
        SumTable tab;
        if (tab.init(neighbours)) {
            for (uint32_t p = 0; p < list->count; ++p) {
                double mx = 0, my = 0;
                int n = 0;
                for (int k = 0; k < 3; ++k) {
                    const uint32_t i = p * 3 + k;
                    if (moving(marks[i].kind) && !isnan(dx[i])) {
                        mx += dx[i];
                        my += dy[i];
                        ++n;
                    }
                }
                if (!n) continue;
                mx /= n;
                my /= n;
                double spread = 0;
                for (int k = 0; k < 3; ++k) {
                    const uint32_t i = p * 3 + k;
                    if (moving(marks[i].kind) && !isnan(dx[i])) {
                        // spread is the largest squared distance of a corner's motion from the
                        // mean. Corners moving 0 and 3 pixels have mean 1.5 and spread 2.25, over
                        // the limit of 1, so the triangle's unresolved vertices count as guessed.
                        const double ex = dx[i] - mx, ey = dy[i] - my;
                        spread = fmax(spread, ex * ex + ey * ey);
                    }
                }
                for (int k = 0; k < 3; ++k) {
                    const uint32_t i = p * 3 + k;
                    if (marks[i].kind != FG_MARK_NEIGHBOUR || resolved[i]) continue;
                    // Each triangle contributes its mean motion under the neighbour's position, so
                    // triangles meeting at that point agree on one displacement.
                    tab.add(key16(x[i]), key16(y[i]), (float)mx, (float)my);
                    if (spread > 1) ++guessed;
                }
            }
            for (uint32_t i = 0; i < nv; ++i) {
                if (marks[i].kind != FG_MARK_NEIGHBOUR || resolved[i]) continue;
                float mx, my;
                if (tab.mean(key16(x[i]), key16(y[i]), &mx, &my)) {
                    dx[i] = mx;
                    dy[i] = my;
                }
            }
        }
    }

    {
        // Gives vertices at the same position in the same view one common displacement; otherwise
        // small differences would open cracks between triangles.
        SumTable tab;
        if (tab.init(nv)) {
            auto kx = [&](uint32_t i) {
                // Mixing the view into the key keeps vertices of different views apart when they
                // share a screen position.
                return (int32_t)((uint32_t)key16(x[i]) ^ ((uint32_t)(int32_t)marks[i].view << 24));
            };
            // All sums have to be complete before the first mean is read, as the second loop
            // overwrites dx and dy. Unchanged vertices stay out, so their zero motion doesn't slow
            // the others.
            for (uint32_t i = 0; i < nv; ++i)
                if (marks[i].kind != FG_MARK_UNCHANGED) tab.add(kx(i), key16(y[i]), dx[i], dy[i]);
            for (uint32_t i = 0; i < nv; ++i)
                if (marks[i].kind != FG_MARK_UNCHANGED) tab.mean(kx(i), key16(y[i]), &dx[i], &dy[i]);
        }
    }

    fit->clamped = clamped;
    fit->guessed = guessed;

    // Views below 15% of the largest view's area are held still: beside a 640 by 480 view, one of
    // 160 by 120 has 6.25% and is frozen. This precedes the margins, which therefore see no motion
    // there.
    if (fit->freeze_small_views && nviews) {
        double W = 0, area[FG_MAX_VIEWS];
        for (uint32_t v = 0; v < nviews; ++v) {
            const float* r = fit->views[v].rect;
            area[v] = fmax((double)(r[2] - r[0]) * (r[3] - r[1]), 0.0);
            // Two negative sides would multiply to a positive area, so each side is tested on its
            // own.
            if (!(r[2] - r[0] > 0) || !(r[3] - r[1] > 0)) area[v] = 0;
            W = fmax(W, area[v]);
        }
        for (uint32_t i = 0; i < nv; ++i) {
            const int v = marks[i].view;
            if (v >= 0 && (uint32_t)v < nviews && area[v] < 0.15 * W) dx[i] = dy[i] = 0;
        }
    }

    if (margins) {
        for (uint32_t i = 0; i < nv; ++i) {
            const FgMark& m = marks[i];
            if (m.view < 0 || (uint32_t)m.view >= nviews || m.kind == FG_MARK_UNCHANGED || isnan(dx[i]))
                continue;
            const float* r = fit->views[m.view].rect;
            float* mg = margins->m[m.view];
            const float hx = x[i], hy = y[i], ddx = dx[i], ddy = dy[i];
            // Margins record how far the picture's border was pulled inward, per side as left,
            // top, right, bottom. A vertex on the left border moving 3 pixels right uncovers 3;
            // outward motion is negative and loses against the initial 0.
            if (hx <= r[0] + 1) mg[0] = fmaxf(mg[0], hx + ddx - r[0]);
            if (hy <= r[1] + 1) mg[1] = fmaxf(mg[1], hy + ddy - r[1]);
            if (hx >= r[2] - 1) mg[2] = fmaxf(mg[2], r[2] - (hx + ddx));
            if (hy >= r[3] - 1) mg[3] = fmaxf(mg[3], r[3] - (hy + ddy));
        }
    }
    for (uint32_t i = 0; i < nv; ++i) {
        x[i] += dx[i];
        y[i] += dy[i];
    }
    free(dx);
    free(dy);
    free(resolved);
}

// Expands camera_move into p' = m p + v, with v = t T - m T, so that the caller needs a single
// matrix and offset. Returns 0 and writes nothing for an index without a view.
int fg_view_affine(const FgCamFit* fit, int view, double t, float m[9], float v[3]) {
    if (!fit || view < 0 || (uint32_t)view >= fit->view_count || view >= FG_MAX_VIEWS) return 0;
    ViewCam c;
    view_cam(fit->views[view], t, &c);
    const double* md = c.m;
    for (int i = 0; i < 9; ++i) m[i] = (float)md[i];
    for (int i = 0; i < 3; ++i)
        v[i] = (float)(t * c.T[i] - (md[i * 3] * c.T[0] + md[i * 3 + 1] * c.T[1] + md[i * 3 + 2] * c.T[2]));
    return 1;
}

// Only primitives that matched and moved are written, so x and y must already hold the positions
// of a.
void fg_hud_lerp(const FgPrimList* a, const FgPrimList* b, double t, float* x, float* y, float tol) {
    if (!a || !b || !(t > 0 && t < 1)) return;
    hud_core(a, b, t, x, y, tol);
}

// Sets a flag for small primitives that moved between the lists. If memory runs out, the flags
// stay zero.
void fg_hud_match(const FgPrimList* cur, const FgPrimList* prev, float tol, uint8_t* flags) {
    if (!cur) return;
    memset(flags, 0, cur->count);
    if (!prev || cur->count == 0) return;
    const size_t nv = (size_t)cur->count * 3;
    float* x = static_cast<float*>(malloc(sizeof(float) * nv));
    float* y = static_cast<float*>(malloc(sizeof(float) * nv));
    if (!x || !y) {
        free(x);
        free(y);
        return;
    }
    for (uint32_t i = 0; i < cur->count; ++i)
        for (int k = 0; k < 3; ++k) {
            x[i * 3 + k] = cur->items[i].x[k];
            y[i * 3 + k] = cur->items[i].y[k];
        }
    // The fraction 0.5 is only a probe: x and y start as copies, so a difference afterwards means
    // the primitive found its match and moved.
    hud_core(cur, prev, 0.5, x, y, tol);
    for (uint32_t i = 0; i < cur->count; ++i) {
        const FgPrim& p = cur->items[i];
        const float w = fmaxf(fmaxf(p.x[0], p.x[1]), p.x[2]) - fminf(fminf(p.x[0], p.x[1]), p.x[2]);
        const float h = fmaxf(fmaxf(p.y[0], p.y[1]), p.y[2]) - fminf(fminf(p.y[0], p.y[1]), p.y[2]);
        // Primitives over 48 pixels wide or high aren't flagged, even when they moved.
        if (!(w <= 48 && h <= 48)) continue;
        for (int k = 0; k < 3; ++k)
            if (x[i * 3 + k] != p.x[k] || y[i * 3 + k] != p.y[k]) flags[i] = 1;
    }
    free(x);
    free(y);
}

}  // extern "C"
