/*
 * Turns a text recording of accelerometer samples into a Recording on a fixed time grid. ReadLines
 * parses the numbers and any time stamps, CheckLevel refuses files whose median |a| isn't about 1
 * g in the declared units, and LoadRecording converts to g and resamples to kRecordingRateHz by
 * nearest sample. MarkMotion then flags each resampled sample as moving or quiet, and
 * FindRestingLevels uses the quiet flags to find the |a| and z at which the device lay on each
 * face. RecordingIndex, RecordingAt and RecordingSpanUs read the grid as one sample per 20 ms
 * cycle, and RecordingRestsAt tests a level against the resting levels.
 */
#include "device/recording.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <sstream>

namespace device {

namespace {

constexpr int64_t kCycleUs = 20000;
constexpr size_t kMoveWindow = 20;     // samples judged together for motion
constexpr size_t kSdWindow = 50;       // the second around a sample, for its spread
constexpr size_t kQuietSamples = 100;  // 2 s without motion before it counts as quiet
constexpr double kRestBandG = 0.01;    // a still window this close to a resting |a| rests
constexpr double kFlatShare = 0.9;     // |z| above this share of |a|: lying on a face

// Parses |n| comma-separated numbers of |line| into |v|.
bool ParseNumbers(const std::string &line, int n, double *v) {
    const char *p = line.c_str();
    for (int i = 0; i < n; i++) {
        char *end = nullptr;
        // strtod skips leading blanks itself, so only the blanks after a number are skipped by
        // hand before the comma; NaN and infinity are refused.
        v[i] = strtod(p, &end);
        if (end == p || !isfinite(v[i])) {
            return false;
        }
        while (*end == ' ' || *end == '\t') {
            end++;
        }
        if (i < n - 1 && *end != ',') {
            return false;
        }
        p = i < n - 1 ? end + 1 : end;
    }
    // After the last number only the end or a '\r' may follow: "1, 2 ,3\r" parses, while a fourth
    // column or a trailing comma fails.
    return *p == '\0' || *p == '\r';
}

// Takes the element at index n/2 of a copy, so an even count gives the upper of the two middle
// values. An empty vector gives 0, which stands for a face never seen resting.
double Median(std::vector<double> v) {
    if (v.empty()) {
        return 0.0;
    }
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

double Norm(const Recording &rec, size_t j) {
    return sqrt(static_cast<double>(rec.x[j]) * rec.x[j] +
                static_cast<double>(rec.y[j]) * rec.y[j] +
                static_cast<double>(rec.z[j]) * rec.z[j]);
}

// A sample moved when, around it, some axis spans more than 0.04 g within
// 20 samples or varies by more than 0.01 g (standard deviation) over 50.
bool MovedAround(const Recording &rec, size_t j) {
    const size_t n = rec.x.size();
    const std::vector<float> *axes[3] = {&rec.x, &rec.y, &rec.z};
    // Both windows start half their length before j and are clipped, not shifted, so they shrink
    // near the ends: at the last sample the range window holds 11 samples. They are never empty,
    // since lo and slo are at most j.
    size_t lo = j >= kMoveWindow / 2 ? j - kMoveWindow / 2 : 0;
    size_t hi = std::min(n, lo + kMoveWindow);
    size_t slo = j >= kSdWindow / 2 ? j - kSdWindow / 2 : 0;
    size_t shi = std::min(n, slo + kSdWindow);
    for (const std::vector<float> *a : axes) {
        auto mm = std::minmax_element(a->begin() + static_cast<std::ptrdiff_t>(lo),
                                      a->begin() + static_cast<std::ptrdiff_t>(hi));
        if (*mm.second - *mm.first > kRecordingMoveG) {
            return true;
        }
        double sum = 0.0, sumsq = 0.0;
        for (size_t k = slo; k < shi; k++) {
            sum += (*a)[k];
            sumsq += static_cast<double>((*a)[k]) * (*a)[k];
        }
        const double m = sum / static_cast<double>(shi - slo);
        // Population variance from E[x²] − m², compared with the squared threshold to avoid a
        // square root.
        if (sumsq / static_cast<double>(shi - slo) - m * m >
            kRecordingMoveSdG * kRecordingMoveSdG) {
            return true;
        }
    }
    return false;
}

void MarkMotion(Recording *rec) {
    size_t n = rec->x.size();
    rec->moving.assign(n, 0);
    rec->quiet.assign(n, 0);
    for (size_t j = 0; j < n; j++) {
        rec->moving[j] = MovedAround(*rec, j);
    }
    size_t last_move = SIZE_MAX;
    for (size_t j = 0; j < n; j++) {
        if (rec->moving[j]) {
            last_move = j;
        }
        // Quiet from kQuietSamples after the last moving sample, so a move at sample 200 leaves
        // samples 300 on quiet. With no move yet, the first kQuietSamples samples are not quiet
        // either.
        rec->quiet[j] = (last_move == SIZE_MAX && j >= kQuietSamples) ||
                        (last_move != SIZE_MAX && j - last_move >= kQuietSamples);
    }
}

// The levels at which the recorded device rested, by the face it lay on.
void FindRestingLevels(Recording *rec) {
    std::vector<double> norm[3], z[2];
    for (size_t j = 0; j < rec->x.size(); j++) {
        if (!rec->quiet[j]) {
            continue;
        }
        const double a = Norm(*rec, j);
        // Face 0: z above 0.9 of |a|; face 1: z below −0.9 of |a|; face 2: neither, as on an edge
        // or tilted. Only faces 0 and 1 get a rest_z.
        const int face = rec->z[j] > kFlatShare * a ? 0 : rec->z[j] < -kFlatShare * a ? 1 : 2;
        norm[face].push_back(a);
        if (face < 2) {
            z[face].push_back(rec->z[j]);
        }
    }
    for (int f = 0; f < 3; f++) {
        rec->rest_norm[f] = Median(norm[f]);
    }
    for (int f = 0; f < 2; f++) {
        rec->rest_z[f] = Median(z[f]);
    }
}

// What unit makes |median| (in the file's units) about 1 g.
std::string LikelyUnit(double median) {
    static const struct {
        const char *name;
        double per_g;
    } kUnits[] = {{"g", 1.0}, {"m/s2", 9.80665}, {"mg", 1000.0}};
    // The first unit that brings the median into the allowed range wins.
    for (const auto &u : kUnits) {
        if (median >= kRecordingNormMinG * u.per_g && median <= kRecordingNormMaxG * u.per_g) {
            return std::string("units ") + u.name;
        }
    }
    if (median > 20.0) {
        // Counts: most chips give a power of two per g.
        double p2 = exp2(nearbyint(log2(median)));
        char buf[64];
        snprintf(buf, sizeof buf, "units counts %.0f", fabs(median / p2 - 1.0) < 0.2 ? p2 : median);
        return buf;
    }
    return "";
}

// The rate the time stamps give: samples per second over the whole file.
double RateOfStamps(const std::vector<double> &t, double unit_s) {
    // (n − 1) intervals over the span: 501 stamps over 10 s give 50 Hz. ReadLines guarantees at
    // least two strictly increasing stamps, so the span is positive.
    return static_cast<double>(t.size() - 1) / ((t.back() - t.front()) * unit_s);
}

// The lines of |text| as samples in the file's units (and their stamps).
bool ReadLines(const std::string &text, int time_column, std::vector<double> in[3],
               std::vector<double> *stamps, std::string *error) {
    // time_column is 1-based; 0 means no time column and three numbers per line.
    const int columns = time_column > 0 ? 4 : 3;
    std::istringstream s(text);
    std::string line;
    int lineno = 0;
    bool header_allowed = true;
    while (std::getline(s, line)) {
        lineno++;
        size_t b = line.find_first_not_of(" \t\r");
        if (b == std::string::npos || line[b] == '#') {
            continue;
        }
        double v[4];
        if (!ParseNumbers(line.substr(b), columns, v)) {
            // One line starting with a letter may be skipped as a header, but only before the
            // first data line.
            if (header_allowed && isalpha(static_cast<unsigned char>(line[b]))) {
                header_allowed = false;
                continue;
            }
            *error = "line " + std::to_string(lineno) +
                     (columns == 4 ? ": expected four numbers (time and x,y,z)"
                                   : ": expected x,y,z as numbers");
            return false;
        }
        header_allowed = false;
        int a = 0;
        for (int c = 0; c < columns; c++) {
            if (c + 1 == time_column) {
                // Stamps must strictly increase; an equal stamp fails too.
                if (!stamps->empty() && !(v[c] > stamps->back())) {
                    *error = "line " + std::to_string(lineno) + ": the time stamps must increase";
                    return false;
                }
                stamps->push_back(v[c]);
            } else {
                in[a++].push_back(v[c]);
            }
        }
    }
    // Two samples are the least, which also keeps RateOfStamps from dividing by a zero span.
    if (in[0].size() < 2) {
        *error = "fewer than two samples";
        return false;
    }
    return true;
}

// Refuses a file whose median |a| in the declared units is not about 1 g.
bool CheckLevel(const std::vector<double> in[3], const RecordingFormat &f, std::string *error) {
    std::vector<double> norms;
    for (size_t k = 0; k < in[0].size(); k++) {
        norms.push_back(sqrt(in[0][k] * in[0][k] + in[1][k] * in[1][k] + in[2][k] * in[2][k]));
    }
    const double median = Median(norms);
    // The range is checked in g after scaling by g_per_unit, while LikelyUnit gets the unscaled
    // median.
    const double g = median * f.g_per_unit;
    if (g >= kRecordingNormMinG && g <= kRecordingNormMaxG) {
        return true;
    }
    char buf[160];
    snprintf(buf, sizeof buf, "median |a| is %.4g g in the units given, not %g to %g g", g,
             kRecordingNormMinG, kRecordingNormMaxG);
    std::string likely = LikelyUnit(median);
    *error = std::string(buf) +
             (likely.empty() ? "; no unit makes it about 1 g" : "; it looks like " + likely);
    return false;
}

}  // namespace

bool LoadRecording(const std::string &text, const RecordingFormat &format, Recording *rec,
                   std::string *error) {
    std::vector<double> in[3];
    std::vector<double> stamps;
    if (!ReadLines(text, format.time_column, in, &stamps, error) ||
        !CheckLevel(in, format, error)) {
        return false;
    }
    const size_t n = in[0].size();
    // The declared rate wins when given; otherwise the stamps' measured rate, and with neither,
    // kRecordingRateHz.
    double rate = format.rate_hz > 0.0 ? format.rate_hz : kRecordingRateHz;
    if (!stamps.empty()) {
        const double measured = RateOfStamps(stamps, format.time_unit_s);
        // A declared rate more than 5% off the stamps' rate is refused: stamps giving 52.6 Hz
        // against a declared 50 Hz fail (5.2% off).
        if (format.rate_hz > 0.0 && fabs(measured / format.rate_hz - 1.0) > 0.05) {
            char buf[128];
            snprintf(buf, sizeof buf, "its time stamps give %.4g Hz, not the %g Hz of 'rate'",
                     measured, format.rate_hz);
            *error = buf;
            return false;
        }
        rate = format.rate_hz > 0.0 ? format.rate_hz : measured;
    } else {
        for (size_t k = 0; k < n; k++) {
            stamps.push_back(static_cast<double>(k) / rate);
        }
    }
    // Seconds from the first sample.
    const double unit_s = format.time_column > 0 ? format.time_unit_s : 1.0;
    const double t0 = stamps[0];
    for (double &t : stamps) {
        t = (t - t0) * unit_s;
    }
    rec->rate_hz = rate;
    // Grid samples run from 0 to the last stamp inclusive. The 1e-9 keeps a span that is an exact
    // multiple of the grid step from losing its last sample to rounding.
    size_t out = static_cast<size_t>(floor(stamps.back() * kRecordingRateHz + 1e-9)) + 1;
    std::vector<float> *axes[3] = {&rec->x, &rec->y, &rec->z};
    for (int a = 0; a < 3; a++) {
        axes[a]->resize(out);
    }
    size_t k = 0;
    for (size_t j = 0; j < out; j++) {
        // The recorded sample nearest the cycle (the earlier one on a tie).
        const double t = static_cast<double>(j) / kRecordingRateHz;
        // k only moves forward, since grid times increase. It advances while the next stamp is
        // strictly closer to t, and the 1e-9 keeps ties on the earlier sample. Nothing is averaged
        // or interpolated: a faster recording loses samples, and a slower one repeats them.
        while (k + 1 < n && stamps[k + 1] - t < t - stamps[k] - 1e-9) {
            k++;
        }
        for (int a = 0; a < 3; a++) {
            (*axes[a])[j] = static_cast<float>(in[a][k] * format.g_per_unit);
        }
    }
    // FindRestingLevels reads the quiet flags MarkMotion sets, so this order is needed.
    MarkMotion(rec);
    FindRestingLevels(rec);
    return true;
}

// Rounds to the nearest 20 ms cycle and clamps to the last sample: 29999 µs gives 1, 30000 µs
// gives 2, and times at or before 0 give 0. The recording must hold a sample, which LoadRecording
// guarantees.
size_t RecordingIndex(const Recording &rec, int64_t t_us) {
    if (t_us <= 0) {
        return 0;
    }
    return std::min(rec.x.size() - 1, static_cast<size_t>((t_us + kCycleUs / 2) / kCycleUs));
}

void RecordingAt(const Recording &rec, int64_t t_us, double out[3]) {
    size_t k = RecordingIndex(rec, t_us);
    out[0] = rec.x[k];
    out[1] = rec.y[k];
    out[2] = rec.z[k];
}

int64_t RecordingSpanUs(const Recording &rec) {
    // The time of the last grid sample: 251 samples span 5 s.
    return static_cast<int64_t>(rec.x.size() - 1) * kCycleUs;
}

bool RecordingRestsAt(const Recording &rec, double norm) {
    bool rested = false;
    for (double level : rec.rest_norm) {
        if (level > 0.0) {
            rested = true;
            if (fabs(norm - level) <= kRestBandG) {
                return true;
            }
        }
    }
    return !rested && fabs(norm - 1.0) <= kRestBandG;
}

}  // namespace device
