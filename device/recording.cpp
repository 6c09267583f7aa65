#include "device/recording.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <sstream>

namespace device {

namespace {

constexpr int64_t kCycleUs = 20000;
constexpr size_t kMoveWindow = 20;     // samples judged together for motion
constexpr size_t kQuietSamples = 100;  // 2 s without motion before it counts as quiet

bool ParseLine(const std::string &line, double v[3]) {
    const char *p = line.c_str();
    for (int i = 0; i < 3; i++) {
        char *end = nullptr;
        v[i] = strtod(p, &end);
        if (end == p || !isfinite(v[i])) {
            return false;
        }
        while (*end == ' ' || *end == '\t') {
            end++;
        }
        if (i < 2 && *end != ',') {
            return false;
        }
        p = i < 2 ? end + 1 : end;
    }
    return *p == '\0' || *p == '\r';
}

void MarkMotion(Recording *rec) {
    size_t n = rec->x.size();
    rec->moving.assign(n, 0);
    rec->quiet.assign(n, 0);
    const std::vector<float> *axes[3] = {&rec->x, &rec->y, &rec->z};
    for (size_t j = 0; j < n; j++) {
        size_t lo = j >= kMoveWindow / 2 ? j - kMoveWindow / 2 : 0;
        size_t hi = std::min(n, lo + kMoveWindow);
        for (const std::vector<float> *a : axes) {
            auto mm = std::minmax_element(a->begin() + lo, a->begin() + hi);
            if (*mm.second - *mm.first > kRecordingMoveG) {
                rec->moving[j] = 1;
            }
        }
    }
    size_t last_move = SIZE_MAX;
    for (size_t j = 0; j < n; j++) {
        if (rec->moving[j]) {
            last_move = j;
        }
        rec->quiet[j] = (last_move == SIZE_MAX && j >= kQuietSamples) ||
                        (last_move != SIZE_MAX && j - last_move >= kQuietSamples);
    }
}

}  // namespace

bool LoadRecording(const std::string &text, double rate_hz, double g_per_unit, Recording *rec,
                   std::string *error) {
    std::vector<double> in[3];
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
        double v[3];
        if (!ParseLine(line.substr(b), v)) {
            if (header_allowed && isalpha(static_cast<unsigned char>(line[b]))) {
                header_allowed = false;
                continue;
            }
            *error = "line " + std::to_string(lineno) + ": expected x,y,z as numbers";
            return false;
        }
        header_allowed = false;
        for (int i = 0; i < 3; i++) {
            in[i].push_back(v[i] * g_per_unit);
        }
    }
    size_t n = in[0].size();
    if (n < 2) {
        *error = "fewer than two samples";
        return false;
    }
    rec->rate_hz = rate_hz;
    double span_s = static_cast<double>(n - 1) / rate_hz;
    size_t out = static_cast<size_t>(floor(span_s * kRecordingRateHz + 1e-9)) + 1;
    std::vector<float> *axes[3] = {&rec->x, &rec->y, &rec->z};
    for (int a = 0; a < 3; a++) {
        axes[a]->resize(out);
    }
    for (size_t j = 0; j < out; j++) {
        // Position in input samples, multiplied first so that whole ratios stay exact.
        double u = static_cast<double>(j) * rate_hz / kRecordingRateHz;
        for (int a = 0; a < 3; a++) {
            const std::vector<double> &v = in[a];
            double value;
            if (rate_hz > kRecordingRateHz) {
                // Faster than the cycle: the mean over the cycle's 20 ms
                // centred on it (a sample on the edge counts half), so that
                // what lies between two cycles is not lost to aliasing.
                double half = rate_hz / kRecordingRateHz / 2.0;
                double k0 = std::max(0.0, ceil(u - half - 1e-9));
                double k1 = std::min(static_cast<double>(n - 1), floor(u + half + 1e-9));
                double sum = 0.0;
                double weight = 0.0;
                for (double k = k0; k <= k1; k += 1.0) {
                    double w = fabs(fabs(k - u) - half) < 1e-9 ? 0.5 : 1.0;
                    sum += w * v[static_cast<size_t>(k)];
                    weight += w;
                }
                value = sum / weight;
            } else {
                size_t k = std::min(n - 2, static_cast<size_t>(floor(u)));
                double f = u - static_cast<double>(k);
                value = v[k] + (v[k + 1] - v[k]) * f;
            }
            (*axes[a])[j] = static_cast<float>(value);
        }
    }
    MarkMotion(rec);
    return true;
}

size_t RecordingIndex(const Recording &rec, int64_t t_us) {
    if (t_us <= 0) {
        return 0;
    }
    return std::min(rec.x.size() - 1, static_cast<size_t>(t_us / kCycleUs));
}

void RecordingAt(const Recording &rec, int64_t t_us, double out[3]) {
    size_t k = RecordingIndex(rec, t_us);
    double f = 0.0;
    if (t_us > 0 && k + 1 < rec.x.size()) {
        f = static_cast<double>(t_us - static_cast<int64_t>(k) * kCycleUs) / kCycleUs;
    }
    size_t k1 = std::min(k + 1, rec.x.size() - 1);
    const std::vector<float> *axes[3] = {&rec.x, &rec.y, &rec.z};
    for (int a = 0; a < 3; a++) {
        double v0 = (*axes[a])[k];
        double v1 = (*axes[a])[k1];
        out[a] = v0 + (v1 - v0) * f;
    }
}

int64_t RecordingSpanUs(const Recording &rec) {
    return static_cast<int64_t>(rec.x.size() - 1) * kCycleUs;
}

}  // namespace device
