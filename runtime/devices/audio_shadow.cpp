// Audio shadow verifier: smoothed magnitudes decimated into 1,024-entry
// histories (65,536 samples), then one analysis of level ratio and lagged
// correlation per window, calibration of the shadow's gain and the accept /
// withdraw state. Called by spu_shadow_process for every frame of a batch.
#include "runtime/devices/audio_shadow.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Decides whether a second audio rendering follows the canonical one closely enough to be used.
// shadow_verifier_judge smooths and thins the incoming levels until a window is full, then analyse
// compares both histories and hands the result to pass or fail, which move the accepted state.
// While the levels differ by a steady factor, windows may go to calibration_sample instead, which
// adjusts the gain. Everything lives in the ShadowVerifier, which must go through
// shadow_verifier_init before the first frame.
constexpr uint32_t kN = SHADOW_VERIFIER_HISTORY;

double mean(const float (*h)[2], int side) {
    double s = 0;
    for (uint32_t j = 0; j < kN; j++) s += h[j][side];
    return s / kN;
}

// Largest mean Pearson correlation over lags 0..28 (shadow lagging by 2k).
double correlation(const ShadowVerifier* v) {
    double m[2] = {mean(v->canon_hist, 0), mean(v->canon_hist, 1)};
    double flat = 0;
    for (uint32_t j = 0; j < kN; j++)
        for (int s = 0; s < 2; s++) flat += (v->canon_hist[j][s] - m[s]) * (v->canon_hist[j][s] - m[s]);
    // A canonical envelope that hardly varies has no shape to correlate with, so it counts as a
    // full match and the level ratio alone decides.
    if (flat / kN <= 1e-10) return 1.0;
    bool any = false;
    double best = 0;
    for (uint32_t k = 0; k <= 28; k++) {
        double total = 0;
        int sides = 0;
        for (int s = 0; s < 2; s++) {
            double sa = 0, sb = 0;
            // Starting at 56, twice the largest k, keeps j - 2 * k from going below zero and gives
            // every lag the same 968 pairs.
            for (uint32_t j = 56; j < kN; j++) {
                sa += v->canon_hist[j][s];
                sb += v->shadow_hist[j - 2 * k][s];
            }
            const double pairs = kN - 56;
            double ma = sa / pairs, mb = sb / pairs, saa = 0, sbb = 0, sab = 0;
            for (uint32_t j = 56; j < kN; j++) {
                double a = v->canon_hist[j][s] - ma, b = v->shadow_hist[j - 2 * k][s] - mb;
                saa += a * a;
                sbb += b * b;
                sab += a * b;
            }
            // A side that is flat in either history is left out, which also avoids dividing by
            // almost zero.
            if (saa > 1e-12 && sbb > 1e-12) {
                total += sab / std::sqrt(saa * sbb);
                sides++;
            }
        }
        if (!sides) continue;
        double lag = total / sides;
        if (!any || lag > best) best = lag;
        any = true;
    }
    return any ? best : 0.0;
}

// Before acceptance, passes build the streak; afterwards each pass takes back one strike.
int pass(ShadowVerifier* v) {
    if (!v->accepted) {
        if (++v->streak >= v->required_streak) {
            v->accepted = 1;
            v->strikes = 0;
        }
    } else if (v->strikes) {
        v->strikes--;
    }
    return 1;
}

int fail(ShadowVerifier* v, double c, double r) {
    if (!v->accepted) {
        v->streak = 0;
        return 2;
    }
    // Strikes are a net count: fail, fail, pass, fail, fail gives 1, 2, 1, 2, 3 and withdraws the
    // shadow. Each withdrawal doubles the streak needed to return, up to 16.
    if (++v->strikes >= 3) {
        snprintf(v->reason, sizeof v->reason,
                 "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)", c,
                 r);
        v->required_streak = v->required_streak * 2 > 16 ? 16 : v->required_streak * 2;
        v->accepted = 0;
        v->streak = 0;
        v->strikes = 0;
        v->failures++;
    }
    return 2;
}

// Keeps the last three ratios and calibrates once each lies within 10% of their mean. Ratios 0.48,
// 0.50 and 0.52 average 0.50, so a gain of 1 becomes 2; the result is held between 0.25 and 4.
void calibration_sample(ShadowVerifier* v, double r) {
    v->cal_ratios[v->cal_count % 3] = float(r);
    v->cal_count++;
    if (v->cal_count < 3) return;
    double w = (double(v->cal_ratios[0]) + v->cal_ratios[1] + v->cal_ratios[2]) / 3.0;
    for (float x : v->cal_ratios)
        if (!(std::fabs(x / w - 1.0) < 0.1)) return;
    v->calibrated = 1;
    v->strikes = 0;
    double g = v->gain / w;
    v->gain = float(g < 0.25 ? 0.25 : g > 4.0 ? 4.0 : g);
}

int analyse(ShadowVerifier* v) {
    double o = (mean(v->canon_hist, 0) + mean(v->canon_hist, 1)) / 2;
    // Near silence gives no verdict and would make the ratio below meaningless.
    if (o < 0.002) return 0;
    double r = ((mean(v->shadow_hist, 0) + mean(v->shadow_hist, 1)) / 2) / o;
    double c = correlation(v);
    v->last_correlation = float(c);
    v->last_level_ratio = float(r);
    if (!v->calibrated && c >= 0.7) {
        if (r >= 0.85 && r <= 1.15) return pass(v);
        if ((r >= 0.2 && r < 0.85) || (r > 1.15 && r <= 5.0)) {
            // At most six windows go to calibration without a verdict; after that the wider limits
            // judge the uncorrected level.
            if (v->cal_count < 6) {
                calibration_sample(v, r);
                return 0;
            }
            return r >= 0.55 && r <= 1.6 ? pass(v) : fail(v, c, r);
        }
        return fail(v, c, r);
    }
    if (r < 0.55 || r > 1.6) return fail(v, c, r);
    return c >= 0.5 ? pass(v) : fail(v, c, r);
}

}  // namespace

extern "C" {

void shadow_verifier_init(ShadowVerifier* v) {
    if (!v) return;
    memset(v, 0, sizeof *v);
    v->gain = 1.0f;
    v->required_streak = 1;
}

int shadow_verifier_judge(ShadowVerifier* v, float canon_l, float canon_r, float shadow_l, float shadow_r) {
    if (!v) return 0;
    const float in[4] = {canon_l, canon_r, shadow_l, shadow_r};
    for (int k = 0; k < 4; k++) v->smoothed[k] += (std::fabs(in[k]) - v->smoothed[k]) * 0.0075f;
    if (++v->decimation < 64) return 0;
    v->decimation = 0;
    if (v->hist_count >= kN) v->hist_count = 0;
    v->canon_hist[v->hist_count][0] = v->smoothed[0];
    v->canon_hist[v->hist_count][1] = v->smoothed[1];
    v->shadow_hist[v->hist_count][0] = v->smoothed[2];
    v->shadow_hist[v->hist_count][1] = v->smoothed[3];
    // A verdict can come only once per 64 * 1024 = 65,536 calls. Windows do not overlap, but the
    // smoothed levels carry over.
    if (++v->hist_count < kN) return 0;
    int verdict = analyse(v);
    v->hist_count = 0;
    return verdict;
}

}  // extern "C"
