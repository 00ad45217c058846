// Precision depth and seams on the GL surfaces: the per-triangle depth
// decision, the lazy depth-buffer clears, the depth passes around each batch
// draw, the seam expansion with its re-interpolation of the attributes, and
// the optional triangle log.
//
// Design notes:
// - The renderer owns the state (switches, counters, the batches); it hands
//   pointers to it through DepthEnv once, so the decisions here are plain
//   functions that tests can also run on their own environment.
// - Everything runs on the thread that owns the context.
#include <GL/glcorearb.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "render/gl/gl_entry_points.h"
#include "render/gl/gl_internal.h"

namespace {

#define DEPTH_GL_LIST(X)                   \
    X(PFNGLENABLEPROC, glEnable)           \
    X(PFNGLDISABLEPROC, glDisable)         \
    X(PFNGLISENABLEDPROC, glIsEnabled)     \
    X(PFNGLDEPTHMASKPROC, glDepthMask)     \
    X(PFNGLDEPTHFUNCPROC, glDepthFunc)     \
    X(PFNGLCOLORMASKPROC, glColorMask)     \
    X(PFNGLUNIFORM1FPROC, glUniform1f)     \
    X(PFNGLUNIFORM1IPROC, glUniform1i)     \
    X(PFNGLDRAWARRAYSPROC, glDrawArrays)   \
    X(PFNGLGETINTEGERVPROC, glGetIntegerv) \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)

struct DepthGl {
#define DEPTH_DECLARE(type, name) type name = nullptr;
    DEPTH_GL_LIST(DEPTH_DECLARE)
#undef DEPTH_DECLARE
};
DepthGl g;
bool g_loaded = false;

bool load_gl() {
    if (g_loaded) return true;
    bool ok = true;
#define DEPTH_LOAD(type, name) ok = glr::load_entry(g.name, glr::gl_proc, #name) && ok;
    DEPTH_GL_LIST(DEPTH_LOAD)
#undef DEPTH_LOAD
    g_loaded = ok;
    return ok;
}

// Environment values, each read once.
int s_env_read = 0;
float s_near = 1024.0f, s_tol = 0.02f, s_seam_px = 1.0f;
char s_log_path[400] = {};
FILE* s_log = nullptr;

const char* env_value(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// A number from the environment; one that is not finite keeps the default.
float env_number(const char* v, float fallback) {
    const float f = float(std::atof(v));
    return std::isfinite(f) ? f : fallback;
}

void read_env() {
    if (s_env_read) return;
    s_env_read = 1;
    s_near = 1024.0f;
    s_tol = 0.02f;
    s_seam_px = 1.0f;
    s_log_path[0] = 0;
    if (const char* v = env_value("PSX_PGXP_DEPTH_NEAR")) s_near = env_number(v, s_near);
    if (const char* v = env_value("PSX_PGXP_DEPTH_TOL")) s_tol = std::clamp(env_number(v, s_tol), 0.0f, 0.5f);
    if (const char* v = env_value("PSX_PGXP_SEAM_PX")) s_seam_px = std::max(env_number(v, s_seam_px), 0.0f);
    if (const char* v = env_value("PSX_PGXP_TRI_LOG")) {
        // A cut path would write somewhere else: refuse it instead.
        if (std::strlen(v) > sizeof s_log_path - 1) {
            std::printf("karvo: PSX_PGXP_TRI_LOG path is longer than %d characters; no triangle log\n",
                        int(sizeof s_log_path - 1));
            std::fflush(stdout);
        } else {
            std::strcpy(s_log_path, v);
        }
    }
}

glr::DepthEnv& env() {
    static glr::DepthEnv e = glr::depth_env();
    return e;
}

// The bias of the program in use: the point-sampling twins of the textured
// program share its vertex stage, and so its depth, under their own locations.
int zbias_location(const glr::DepthEnv& e, int textured) {
    GLint prog = 0;
    g.glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
    if (!prog) return textured ? *e.tex_zbias : *e.geo_zbias;
    return g.glGetUniformLocation(GLuint(prog), "u_zbias");
}

}  // namespace

namespace glr {

float pgxp_depth_near() {
    read_env();
    return s_near;
}
float pgxp_depth_tol() {
    read_env();
    return s_tol;
}
float pgxp_seam_px() {
    read_env();
    return s_seam_px;
}
const char* pgxp_tri_log_path() {
    read_env();
    return s_log_path;
}
void pgxp_env_reset() {
    if (s_log) std::fclose(s_log);
    s_log = nullptr;
    s_env_read = 0;
}

int pgxp_tri_depth_mode_in(const DepthEnv& e, int semi) {
    if (!*e.pgxp_depth || semi >= 0 || !*e.pc_valid || !*e.pz_valid) return 0;
    const float zmin = std::min({e.pz[0], e.pz[1], e.pz[2]});
    return pgxp_depth_near() <= zmin ? 1 : 0;
}
int pgxp_tri_depth_mode(int semi) {
    return pgxp_tri_depth_mode_in(env(), semi);
}

void depth_before_tri_in(DepthEnv& e, const float z[3]) {
    const float avg = (z[0] + z[1] + z[2]) * 0.33333334f;
    if (*e.used && *e.threshold > 0.0f && avg - e.last_avg >= *e.threshold) {
        *e.need_clear = 1;
        *e.need_reason = 3;
    }
    e.last_avg = avg;
    if (*e.need_clear) {
        *e.need_clear = 0;
        if (e.draw_clear) e.draw_clear();
        ++*e.clears;
        ++e.clear_reason[std::clamp(*e.need_reason, 0, 4)];
        if (FILE* f = pgxp_tri_log()) std::fputs("C\n", f);
    }
    ++*e.tris;
    *e.used = 1;
}
void depth_before_tri() {
    DepthEnv& e = env();
    depth_before_tri_in(e, e.pz);
}

void depth_note_present() {
    DepthEnv& e = env();
    if (!*e.used) return;
    *e.need_clear = 1;
    *e.need_reason = 4;
}

// A depth batch first writes its own unbiased depths (colour off), then
// draws colour against them with the bias: triangles of one batch thus test
// each other too, whatever their order, and a later one within the
// tolerance of the nearest still wins as on the console.
void depth_apply_ex(int mode, int textured, int count) {
    if (mode == 0 || !load_gl()) return;
    DepthEnv& e = env();
    const int zbias = zbias_location(e, textured);
    if (mode == 1) {
        const GLboolean stencil = g.glIsEnabled(GL_STENCIL_TEST), blend = g.glIsEnabled(GL_BLEND);
        g.glDisable(GL_STENCIL_TEST);
        g.glDisable(GL_BLEND);
        g.glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        g.glEnable(GL_DEPTH_TEST);
        g.glDepthMask(GL_TRUE);
        g.glDepthFunc(GL_LEQUAL);
        g.glUniform1f(zbias, 0.0f);
        // Every drawn texel writes its depth, whatever its semi-transparency bit.
        if (textured) g.glUniform1i(*e.tex_semipass, 0);
        g.glDrawArrays(GL_TRIANGLES, 0, count);
        g.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        if (stencil) g.glEnable(GL_STENCIL_TEST);
        if (blend) g.glEnable(GL_BLEND);
        g.glDepthMask(GL_FALSE);
        g.glUniform1f(zbias, pgxp_depth_tol());
    } else if (mode == 2) {
        g.glEnable(GL_DEPTH_TEST);
        g.glDepthMask(GL_TRUE);
        g.glDepthFunc(GL_ALWAYS);
        g.glDisable(GL_STENCIL_TEST);
        g.glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    }
}

void depth_restore_ex(int mode, int textured) {
    if (mode == 0 || !load_gl()) return;
    DepthEnv& e = env();
    if (mode == 1) g.glUniform1f(zbias_location(e, textured), 0.0f);
    if (mode == 2) g.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    g.glDepthMask(GL_TRUE);
    g.glDisable(GL_DEPTH_TEST);
}

float seam_width_at(int seam, int scale, float px) {
    if (scale <= 1) return 0.0f;
    if (seam == 1) return px / float(scale);
    if (seam == 2) return 0.5f;
    return 0.0f;
}
float pgxp_seam_width() {
    const DepthEnv& e = env();
    return seam_width_at(*e.pgxp_seam, *e.out_scale, pgxp_seam_px());
}

int seam_expand(float x[3], float y[3], float w, float bary[9]) {
    if (!(w > 0.0f)) return 0;
    const double x0 = x[0], y0 = y[0], x1 = x[1], y1 = y[1], x2 = x[2], y2 = y[2];
    const double D = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    if (std::fabs(D) < 1e-4) return 0;
    const double s = D > 0 ? -1.0 : 1.0;
    double nx[3], ny[3];  // edge i runs from vertex i to vertex i + 1
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        const double ex = double(x[j]) - x[i], ey = double(y[j]) - y[i];
        const double L = std::sqrt(ex * ex + ey * ey);
        if (L < 1e-5) return 0;
        nx[i] = s * -ey / L;
        ny[i] = s * ex / L;
    }
    double px[3], py[3];
    for (int v = 0; v < 3; ++v) {
        const int a = (v + 2) % 3, b = v;  // the edges ending and starting here
        const double k = 1.0 + nx[a] * nx[b] + ny[a] * ny[b];
        double ox = nx[a] + nx[b], oy = ny[a] + ny[b];
        if (k < 0.25) {
            const double l = std::sqrt(ox * ox + oy * oy);
            if (l > 1e-6) {
                ox = ox / l * 2.0;
                oy = oy / l * 2.0;
            }
        } else {
            ox /= k;
            oy /= k;
        }
        px[v] = double(x[v]) + ox * w;
        py[v] = double(y[v]) + oy * w;
    }
    for (int v = 0; v < 3; ++v) {
        const double l1 = ((px[v] - x0) * (y2 - y0) - (x2 - x0) * (py[v] - y0)) / D;
        const double l2 = ((x1 - x0) * (py[v] - y0) - (px[v] - x0) * (y1 - y0)) / D;
        bary[v * 3 + 0] = float(1.0 - l1 - l2);
        bary[v * 3 + 1] = float(l1);
        bary[v * 3 + 2] = float(l2);
    }
    for (int v = 0; v < 3; ++v) {
        x[v] = float(px[v]);
        y[v] = float(py[v]);
    }
    const DepthEnv& e = env();
    if (e.seam_tris) ++*e.seam_tris;
    return 1;
}

void seam_attr(const float bary[9], float* a0, int stride, const float* weights) {
    float old[3][3];
    for (int j = 0; j < 3; ++j)
        for (int c = 0; c < 3; ++c) old[j][c] = a0[j * stride + c];
    for (int v = 0; v < 3; ++v) {
        const float* l = bary + v * 3;
        float den = 0.0f;
        if (weights) den = l[0] * weights[0] + l[1] * weights[1] + l[2] * weights[2];
        const bool weighted = weights && den > 1e-12f;
        for (int c = 0; c < 3; ++c) {
            float sum = 0.0f;
            if (weighted) {
                for (int j = 0; j < 3; ++j) sum += l[j] * weights[j] * old[j][c];
                sum /= den;
            } else {
                for (int j = 0; j < 3; ++j) sum += l[j] * old[j][c];
            }
            a0[v * stride + c] = sum;
        }
    }
}

void seam_sz(const float bary[9], float z[3]) {
    const float old[3] = {z[0], z[1], z[2]};
    for (int v = 0; v < 3; ++v) {
        const float* l = bary + v * 3;
        float inv = 0.0f;
        for (int j = 0; j < 3; ++j) inv += l[j] / old[j];
        float r = inv > 1e-9f ? 1.0f / inv : old[v];
        z[v] = std::clamp(r, 1.0f, 65535.0f);
    }
}

FILE* pgxp_tri_log() {
    const char* path = pgxp_tri_log_path();
    if (!path[0]) return nullptr;
    const std::string on = std::string(path) + ".on";
    struct stat st;
    if (::stat(on.c_str(), &st) != 0) {
        if (s_log) std::fclose(s_log);
        s_log = nullptr;
        return nullptr;
    }
    if (!s_log) s_log = std::fopen(path, "a");
    return s_log;
}

void pgxp_tri_log_line(char letter, int mode, int semi, int depth_valid, const float* x, const float* y,
                       const float* z, int stride) {
    FILE* f = pgxp_tri_log();
    if (!f) return;
    const DepthEnv& e = env();
    std::fprintf(f, "%c %d %d %d", letter, mode, semi, depth_valid);
    for (int i = 0; i < 3; ++i)
        std::fprintf(f, " %.3f %.3f %.1f", double(x[i * stride]), double(y[i * stride]),
                     depth_valid ? double(z[i]) : 0.0);
    std::fprintf(f, " area %d %d %d %d\n", *e.area_x1, *e.area_y1, *e.area_x2, *e.area_y2);
    std::fflush(f);
}

}  // namespace glr
