/* Geometry of the aspect cone: the widened half-angle and the exact cone
 * test with a widened lateral extent, in double precision. Pure functions;
 * the tables and decisions that use them are in ws_aspect_cone. */
#include <math.h>

#include "runtime/gpu/ws_aspect_cone.h"

extern "C" {

int psx_ws_widen_angle_q12(int a, int m) {
    if (m <= 0 || a == 0) return a;
    if ((unsigned)a > 1023u) return 1023;
    const double k = 2.0 * M_PI / 4096.0;
    const double r = atan((m + 160.0) / 160.0 * tan(a * k)) / k;
    const double rounded = r < 0 ? ceil(r - 0.5) : floor(r + 0.5);
    if (rounded < 1.0) return 1;
    if (rounded > 1023.0) return 1023;
    return (int)rounded;
}

int psx_ws_aspect_cone_contains(int c1, int c2, int c3, int f1, int f2, int f3, int cq, int m) {
    if (cq < 1 || cq > 1023 || m < 0) return 0;
    const double x = c1, y = c2, z = c3, fx = f1, fy = f2, fz = f3;
    const double h = hypot(fx, fy);
    if (h < 1.0) return 0;
    const double d = (x * fx + y * fy + z * fz) / 4096.0;
    if (d <= 0) return 0;
    const double c = cq / 1024.0;
    const double t = sqrt((1.0 - c * c) / (c * c)) * d;
    const double u = (fx * fz * x - h * h * z + fy * fz * y) / (4096.0 * h);
    if (fabs(u) > t) return 0;
    const double s = (fy * x - y * fx) / h;
    return (m + 160.0) / 160.0 * t >= fabs(s) ? 1 : 0;
}

}  // extern "C"
