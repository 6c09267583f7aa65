/*
 * Measures how a scenario's motion looks to the calibration engine by stepping a simulation in 20
 * ms cycles. Each cycle applies the scenario events now due to the motion model or the chip,
 * updates the chip's physics, draws one sample, converts it as the daemon does and feeds it to the
 * engine. MeasureMotion keeps only the cycles the motion model calls moving and splits them into
 * rows at each event StartsRow accepts. It hands each row's samples to Summarise, which fills in
 * the window variances, stillness stretches, |a| spread and dominant frequency. The engine's
 * process-wide state is reset once, so all rows share one engine history.
 */
#include "device/motion_stats.h"

#include <math.h>

#include <algorithm>
#include <complex>

#include "acccali/acccali.h"
#include "acccali/state.h"
#include "daemon/daemon.h"
#include "device/chip.h"
#include "device/motion.h"
#include "device/scenario_chip.h"

namespace device {

namespace {

constexpr int64_t kCycleUs = 20000;
constexpr size_t kWindow = kAccWindowSize;
// A window whose largest per-axis sample variance is at or below this counts as passing the gate.
constexpr double kGateG2 = 0.02;
// |a|'s spectrum: Hann-windowed segments of 1024 samples (20.48 s, bins of
// 0.049 Hz at 50 Hz), half overlapping, their powers summed.
constexpr size_t kSegment = 1024;

// One truly moving cycle.
struct Sample {
    // Summarise's window test and DominantHz's segment test both compare these numbers to skip
    // samples that straddle a pause in motion.
    uint64_t cycle;  // its number in the run, so that gaps show
    float a[3];      // measured, g
    bool judged_still;
};

// True for the seven event kinds that begin a new motion; each opens a row in MeasureMotion, and
// any other event is applied within the current row.
bool StartsRow(const Event &e) {
    return std::holds_alternative<ev::Hold>(e.what) || std::holds_alternative<ev::Walk>(e.what) ||
           std::holds_alternative<ev::Sway>(e.what) || std::holds_alternative<ev::Ride>(e.what) ||
           std::holds_alternative<ev::PickUp>(e.what) || std::holds_alternative<ev::Play>(e.what) ||
           std::holds_alternative<ev::Move>(e.what);
}

// In-place iterative radix-2 transform with the negative exponent and no scaling: the bit-reversal
// loop reorders the input, then each pass combines halves of blocks of length 2, 4, … n. n must be
// a power of two; kSegment is 1024.
void Fft(std::vector<std::complex<double>> *v) {
    const size_t n = v->size();
    std::vector<std::complex<double>> &a = *v;
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(a[i], a[j]);
        }
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double ang = -2.0 * M_PI / static_cast<double>(len);
        for (size_t i = 0; i < n; i += len) {
            for (size_t k = 0; k < len / 2; k++) {
                const std::complex<double> w = std::polar(1.0, ang * static_cast<double>(k));
                const std::complex<double> u = a[i + k];
                const std::complex<double> t = w * a[i + k + len / 2];
                a[i + k] = u + t;
                a[i + k + len / 2] = u - t;
            }
        }
    }
}

// Nearest-rank pick from a copy, so the caller's vector keeps its order: index floor(q·n), clamped
// to n-1. With 10 values, q = 0.5 takes the sixth smallest and q = 0.9 the largest; an empty
// vector gives 0.
double Percentile(std::vector<double> v, double q) {
    if (v.empty()) {
        return 0.0;
    }
    const size_t k = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

double Norm(const Sample &s) {
    return sqrt(static_cast<double>(s.a[0]) * s.a[0] + static_cast<double>(s.a[1]) * s.a[1] +
                static_cast<double>(s.a[2]) * s.a[2]);
}

// The peak of |a|'s summed segment spectra, above the lowest bin.
double DominantHz(const std::vector<Sample> &s) {
    // Bin k stands for k·50/1024 Hz; only bins below 512 are kept, since the upper half mirrors
    // them for real input.
    std::vector<double> power(kSegment / 2, 0.0);
    bool any = false;
    // Segments start every 512 samples; fewer than 1024 samples leave the loop unrun, and the
    // result is 0.
    for (size_t b = 0; b + kSegment <= s.size(); b += kSegment / 2) {
        // Cycle numbers only increase, so a first-to-last difference of exactly 1023 over 1024
        // samples means no cycle is missing.
        if (s[b + kSegment - 1].cycle - s[b].cycle != kSegment - 1) {
            continue;  // only unbroken stretches of motion
        }
        // Removing the mean keeps the constant level of |a| out of the lowest bins.
        double mean = 0.0;
        for (size_t k = 0; k < kSegment; k++) {
            mean += Norm(s[b + k]) / kSegment;
        }
        std::vector<std::complex<double>> seg(kSegment);
        for (size_t k = 0; k < kSegment; k++) {
            const double hann = 0.5 - 0.5 * cos(2.0 * M_PI * static_cast<double>(k) / kSegment);
            seg[k] = (Norm(s[b + k]) - mean) * hann;
        }
        Fft(&seg);
        for (size_t k = 1; k < kSegment / 2; k++) {
            power[k] += std::norm(seg[k]);
        }
        any = true;
    }
    if (!any) {
        return 0.0;
    }
    // The search starts at bin 2, so bins 0 and 1 (under about 0.1 Hz) never win.
    const size_t peak =
        static_cast<size_t>(std::max_element(power.begin() + 2, power.end()) - power.begin());
    // Bin to hertz: bin 41 gives 41 · 1e6 / 20000 / 1024 ≈ 2.00 Hz.
    return static_cast<double>(peak) * 1e6 / kCycleUs / kSegment;
}

// Fills one row in a single pass: counts, |a| moments, stillness stretches and, for each sample
// that ends kWindow consecutive cycles, the window's variance. The windows slide one sample at a
// time, so they overlap.
void Summarise(const std::vector<Sample> &s, MotionStats *row) {
    row->moving = s.size();
    std::vector<double> vars;
    double sum = 0.0, sumsq = 0.0;
    bool in_stretch = false;
    for (size_t i = 0; i < s.size(); i++) {
        const double n = Norm(s[i]);
        sum += n;
        sumsq += n * n;
        if (s[i].judged_still) {
            row->judged_still++;
            // A stretch continues only if the previous sample was judged still and comes from the
            // cycle just before, so a gap in cycles starts a new stretch. The && keeps s[i - 1]
            // unread at i = 0.
            bool continues = in_stretch && s[i].cycle == s[i - 1].cycle + 1;
            row->stretches += continues ? 0 : 1;
        }
        in_stretch = s[i].judged_still;
        // A window that spans a pause in motion is skipped.
        if (i + 1 < kWindow || s[i].cycle - s[i + 1 - kWindow].cycle != kWindow - 1) {
            continue;
        }
        // The engine's gate: the largest of the three sample variances (divisor 19).
        double vmax = 0.0;
        for (int a = 0; a < 3; a++) {
            double m = 0.0, q = 0.0;
            for (size_t k = i + 1 - kWindow; k <= i; k++) {
                m += s[k].a[a];
            }
            m /= kWindow;
            for (size_t k = i + 1 - kWindow; k <= i; k++) {
                q += (s[k].a[a] - m) * (s[k].a[a] - m);
            }
            vmax = std::max(vmax, q / (kWindow - 1));
        }
        vars.push_back(vmax);
        row->gate_passed += vmax <= kGateG2;
    }
    row->windows = vars.size();
    if (!s.empty()) {
        const double mean = sum / static_cast<double>(s.size());
        // Population standard deviation from E[n²] − mean²; the max with 0 stops rounding from
        // making the difference slightly negative.
        row->norm_sd_g = sqrt(std::max(0.0, sumsq / static_cast<double>(s.size()) - mean * mean));
    }
    row->var_p10 = Percentile(vars, 0.1);
    row->var_p50 = Percentile(vars, 0.5);
    row->var_p90 = Percentile(vars, 0.9);
    row->dominant_hz = DominantHz(s);
}

}  // namespace

double MotionStats::GateShare() const {
    // Zero when there are no windows, rather than a division by zero.
    return windows ? static_cast<double>(gate_passed) / static_cast<double>(windows) : 0.0;
}

double MotionStats::JudgedStillShare() const {
    return moving ? static_cast<double>(judged_still) / static_cast<double>(moving) : 0.0;
}

// Each cycle lasts 20 ms, so 150 judged-still cycles in 3 stretches give 150 · 0.02 / 3 = 1.0 s.
double MotionStats::MeanStretchS() const {
    return stretches
               ? static_cast<double>(judged_still) * kCycleUs / 1e6 / static_cast<double>(stretches)
               : 0.0;
}

std::vector<MotionStats> MeasureMotion(const Scenario &sc, uint64_t seed, int64_t duration_us) {
    Motion m;
    MotionInit(&m, sc);
    MotionSeed(&m, seed);
    Chip chip;
    ChipSetUp(&chip, sc, seed);
    AccCaliResetForNewProcess();
    AccCaliResult result = {0.0f, 0.0f, 0.0f};

    std::vector<MotionStats> rows(1);
    std::vector<Sample> samples;
    double error_sum = 0.0;
    // Closes rows.back() at t and clears the per-row accumulators, so samples and error_sum always
    // belong to the last row.
    auto close_row = [&](int64_t t) {
        MotionStats &r = rows.back();
        r.t1_us = t;
        Summarise(samples, &r);
        r.settled_error_g = r.settled ? error_sum / r.settled : 0.0;
        samples.clear();
        error_sum = 0.0;
    };
    size_t next = 0;
    for (uint64_t cycle = 0;; cycle++) {
        // Events are applied at the cycle's time, not their own: an event at 30 ms takes effect in
        // the cycle at 40 ms.
        const int64_t t = static_cast<int64_t>(cycle) * kCycleUs;
        if (t >= duration_us) {
            close_row(t);
            break;
        }
        for (; next < sc.events.size() && sc.events[next].t_us <= t; next++) {
            const Event &e = sc.events[next];
            // A row-starting event closes the current row, unless that row is still the start row
            // with no moving samples; then it takes that row over.
            if (StartsRow(e) && (rows.back().line != 0 || !samples.empty())) {
                close_row(t);
                rows.emplace_back();
            }
            if (StartsRow(e)) {
                rows.back().line = e.line;
                rows.back().t0_us = t;
            }
            if (!MotionApply(&m, e, t)) {
                ChipApplyEvent(&chip, e, t);
            }
        }
        MotionUpdate(&m, t, &chip.phys);
        chip.now_us = t;
        const AccSample in = DaemonSampleFromRaw(ChipDrawSample(&chip));
        // The engine runs on every cycle, moving or not, so its state carries across still periods
        // and across rows; only the statistics skip still cycles.
        const int32_t code = AccCaliUpdate(&in, &result);
        if (!MotionMoving(m, t)) {
            continue;
        }
        // Judged still when the engine's still counter has reached kAccStillCalls.
        const bool judged = AccCaliInstance().still_count == kAccStillCalls;
        samples.push_back(Sample{cycle, {in.x, in.y, in.z}, judged});
        // Return code 2 counts as a settled offset. Its signed error against the chip's residual
        // lets the row's mean show a bias.
        if (code == 2) {
            rows.back().settled++;
            error_sum += static_cast<double>(result.settled_offset) - ChipResidualG(chip);
        }
    }
    // The start row is dropped only when another row exists and the start row saw no moving
    // cycles.
    if (rows.size() > 1 && rows.front().moving == 0 && rows.front().line == 0) {
        rows.erase(rows.begin());
    }
    return rows;
}

void PrintMotionStats(FILE *out, const std::vector<MotionStats> &rows,
                      const std::vector<std::string> &labels) {
    // The \\| prints as \|, so the |a| column title doesn't split the markdown cell.
    fprintf(out,
            "| motion | moving | gate | judged still | stretch | var p10/p50/p90 (g²) | \\|a\\| sd "
            "| Hz | settled: error |\n|---|---|---|---|---|---|---|---|---|\n");
    for (size_t i = 0; i < rows.size(); i++) {
        const MotionStats &r = rows[i];
        char settled[48] = "none";
        if (r.settled > 0) {
            snprintf(settled, sizeof settled, "%d: %+.3f g", r.settled, r.settled_error_g);
        }
        fprintf(out,
                "| %s | %.0f s | %.1f %% | %.1f %% | %.2f s | %.4f/%.4f/%.4f | %.3f g | %.2f | %s "
                "|\n",
                i < labels.size() ? labels[i].c_str() : "", static_cast<double>(r.moving) * 0.02,
                100.0 * r.GateShare(), 100.0 * r.JudgedStillShare(), r.MeanStretchS(), r.var_p10,
                r.var_p50, r.var_p90, r.norm_sd_g, r.dominant_hz, settled);
    }
}

}  // namespace device
