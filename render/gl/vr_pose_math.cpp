// VR pose conversion: OpenXR-style poses (metres, quaternions x, y, z, w)
// turned into the guest camera record or a double-precision rigid transform
// in the guest's axes. Pure functions offered to mods; nothing here calls them.
//
// Design notes: the guest's y and z axes run opposite to OpenXR's, so every
// result is conjugated by diag(1, -1, -1). A refusal writes nothing: results
// are built in locals and stored only once every check has passed.
#include <cmath>

#include "include/psx_openxr.h"

namespace {

constexpr double kSign[3] = {1.0, -1.0, -1.0};

bool is_finite(double v) {
    return std::isfinite(v);
}

// Rotation matrix of a quaternion, row by row; near-unit quaternions are
// normalised, anything else is refused.
int matrix(const VrQuaternion* q, double out[9]) {
    if (!q) return 0;
    double x = q->x, y = q->y, z = q->z, w = q->w;
    if (!is_finite(x) || !is_finite(y) || !is_finite(z) || !is_finite(w)) return 0;
    const double n = x * x + y * y + z * z + w * w;
    if (!(n >= 0.5 && n <= 1.5)) return 0;
    const double s = std::sqrt(n);
    x /= s;
    y /= s;
    z /= s;
    w /= s;
    out[0] = 1 - 2 * (y * y + z * z);
    out[1] = 2 * (x * y - w * z);
    out[2] = 2 * (x * z + w * y);
    out[3] = 2 * (x * y + w * z);
    out[4] = 1 - 2 * (x * x + z * z);
    out[5] = 2 * (y * z - w * x);
    out[6] = 2 * (x * z - w * y);
    out[7] = 2 * (y * z + w * x);
    out[8] = 1 - 2 * (x * x + y * y);
    return 1;
}

bool position_finite(const VrPosition* p) {
    return p && is_finite(p->x) && is_finite(p->y) && is_finite(p->z);
}

bool scale_ok(double units_per_meter) {
    return is_finite(units_per_meter) && units_per_meter >= 1.0 && units_per_meter <= 65536.0;
}

// sum over k of m[k][i] * v[k]: column i of m against v.
double column_dot(const double m[9], int i, const double v[3]) {
    return m[i] * v[0] + m[3 + i] * v[1] + m[6 + i] * v[2];
}

}  // namespace

extern "C" int vr_pose_to_view(const VrQuaternion* qa, const VrPosition* pa, const VrQuaternion* qb,
                               const VrPosition* pb, const VrFov* fov, double units_per_meter, int width,
                               int height, DAZOreRenderView* out) {
    double a[9], b[9];
    if (!out || !matrix(qa, a) || !matrix(qb, b)) return 0;
    if (!scale_ok(units_per_meter) || height < 1 || height > 512 || width < 1 || width > 1024) return 0;
    if (!position_finite(pa) || !position_finite(pb) || !fov) return 0;
    const double angles[4] = {fov->left, fov->right, fov->up, fov->down};
    for (double v : angles)
        if (!is_finite(v) || !(std::fabs(v) < 1.56)) return 0;
    const double tl = std::tan(fov->left), tr = std::tan(fov->right);
    const double tu = std::tan(fov->up), td = std::tan(fov->down);
    if (tr - tl <= 0.05 || tu - td <= 0.05) return 0;

    DAZOreRenderView v{};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            const double bj[3] = {b[j], b[3 + j], b[6 + j]};
            v.m[i * 3 + j] = (int32_t)std::lround(4096.0 * kSign[i] * kSign[j] * column_dot(a, i, bj));
        }
    const double d[3] = {pb->x - pa->x, pb->y - pa->y, pb->z - pa->z};
    for (int i = 0; i < 3; i++) {
        const double t = units_per_meter * kSign[i] * column_dot(a, i, d);
        // Written so that a NaN (an infinite difference times a zero entry)
        // is refused too.
        if (!(std::fabs(t) <= 65536.0)) return 0;
        v.view[i] = (int32_t)std::lround(t);
    }
    const double fx = width / (tr - tl), fy = height / (tu - td);
    if (!is_finite(fx) || !is_finite(fy)) return 0;
    const double cx = -tl * fx - width / 2.0, cy = tu * fy - height / 2.0;
    if (!(std::fabs(cx) <= 32767.0) || !(std::fabs(cy) <= 32767.0)) return 0;
    v.size = 76;
    v.mode = 1;
    v.h = 0;
    v.kx = (int32_t)std::lround(65536.0 * fx);
    v.ky = (int32_t)std::lround(65536.0 * fy);
    v.xoff = (int32_t)std::lround(65536.0 * cx);
    v.yoff = (int32_t)std::lround(65536.0 * cy);
    *out = v;
    return 1;
}

extern "C" int vr_pose_to_transform(const VrQuaternion* qa, const VrPosition* pa, const VrQuaternion* qb,
                                    const VrPosition* pb, double units_per_meter, double rotation_out[9],
                                    double translation_out[3]) {
    double a[9], b[9];
    if (!rotation_out || !translation_out || !matrix(qa, a) || !matrix(qb, b)) return 0;
    if (!scale_ok(units_per_meter) || !position_finite(pa) || !position_finite(pb)) return 0;
    const double d[3] = {pa->x - pb->x, pa->y - pb->y, pa->z - pb->z};
    double t[3];
    for (int i = 0; i < 3; i++) {
        t[i] = kSign[i] * units_per_meter * column_dot(b, i, d);
        if (!is_finite(t[i]) || std::fabs(t[i]) > 65536.0) return 0;
    }
    double r[9];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            const double aj[3] = {a[j], a[3 + j], a[6 + j]};
            r[i * 3 + j] = kSign[i] * kSign[j] * column_dot(b, i, aj);
        }
    for (int i = 0; i < 9; i++) rotation_out[i] = r[i];
    for (int i = 0; i < 3; i++) translation_out[i] = t[i];
    return 1;
}
