// zcal_soak: runs a long scenario (by default the simulated week of
// soak-week.zsc) through the simulator and checks, cycle by cycle and at the
// end, what a long life must not break:
//  - the chip ends calibrated within one trim step;
//  - the engine never holds NaN or infinity where the daemon reads it, and no
//    NaN reaches the AOZ file or a programming;
//  - the AOZ file is a valid line at every restart after the first save, and
//    the restore brings back the trim last programmed;
//  - memory stays flat: resident size and heap in use, day by day.
// tools/soak.sh builds and runs it. Prints the figures; exits 1 on a failure.
#define _GNU_SOURCE 1
#include <malloc.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "desk/score.h"
#include "device/catalogue.h"
#include "device/run.h"

namespace {

struct DayMemory {
    long rss_kb;
    size_t heap_bytes;
};

// The per-cycle trace is inspected as it is written, never stored.
struct TraceCheck {
    std::string pending;
    uint64_t rows = 0;
    uint64_t sampled = 0;
    uint64_t bad_values = 0;
    std::string first_bad;
    int64_t next_day_s = 0;
    std::vector<DayMemory> days;
};

long RssKb() {
    FILE *f = fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f != nullptr) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void Row(TraceCheck *c, const char *line) {
    if (strncmp(line, "t_s,", 4) == 0) {
        return;
    }
    c->rows++;
    // t_s,status,code,raw_z_g,true_z_g,written_z_g,offset_z_g,settled_g,...
    const char *f[8];
    const char *p = line;
    for (int i = 0; i < 8; i++) {
        f[i] = p;
        const char *comma = strchr(p, ',');
        if (comma == nullptr) {
            return;
        }
        p = comma + 1;
    }
    double t = atof(f[0]);
    if (t >= static_cast<double>(c->next_day_s)) {
        c->days.push_back({RssKb(), mallinfo2().uordblks});
        c->next_day_s += 86400;
    }
    if (atoi(f[2]) < 0) {
        return;  // no engine call in this cycle
    }
    c->sampled++;
    // The engine's estimate and the value written back, and a settled offset
    // when one was handed over, must be numbers.
    bool bad = strncmp(f[5], "NaN", 3) == 0 || strncmp(f[6], "NaN", 3) == 0 ||
               !isfinite(atof(f[5])) || !isfinite(atof(f[6])) || strncmp(f[7], "inf", 3) == 0 ||
               strncmp(f[7], "-inf", 4) == 0;
    if (bad) {
        if (c->bad_values++ == 0) {
            c->first_bad = line;
        }
    }
}

ssize_t TraceWrite(void *cookie, const char *buf, size_t size) {
    TraceCheck *c = static_cast<TraceCheck *>(cookie);
    c->pending.append(buf, size);
    size_t start = 0;
    for (size_t nl; (nl = c->pending.find('\n', start)) != std::string::npos; start = nl + 1) {
        c->pending[nl] = '\0';
        Row(c, c->pending.c_str() + start);
    }
    c->pending.erase(0, start);
    return static_cast<ssize_t>(size);
}

// A line as the daemon writes it: "%f %f %f" with a temperature of 0..50 and
// two whole register bytes, and nothing else.
bool ValidAozLine(const std::string &text, int *field) {
    float t = 0, low = 0, high = 0;
    int n = 0;
    if (sscanf(text.c_str(), "%f %f %f%n", &t, &low, &high, &n) != 3 ||
        static_cast<size_t>(n) != text.size()) {
        return false;
    }
    if (!(t >= 0.0f && t <= 50.0f) || !(low >= 0 && low <= 255 && low == floorf(low)) ||
        !(high >= 0 && high <= 255 && high == floorf(high))) {
        return false;
    }
    char again[64];
    snprintf(again, sizeof again, "%f %f %f", static_cast<double>(t), static_cast<double>(low),
             static_cast<double>(high));
    *field = device::ChipAozFieldOf(static_cast<uint8_t>(low), static_cast<uint8_t>(high));
    return text == again;
}

// The failed checks, each printed as it is found.
struct Verdict {
    int failures = 0;
    void Fail(const std::string &what) {
        printf("FAILED: %s\n", what.c_str());
        failures++;
    }
};

// Calibrated within one trim step at the end, the daemon still running, and
// no NaN anywhere it could be written.
void CheckEnd(const device::RunResult &r, const TraceCheck &check, Verdict *v) {
    double steps = r.final_residual_g / r.step_g;
    printf("end: residual Z bias %+.4f g = %+.2f trim steps (bias %+.4f g, field %d)\n",
           r.final_residual_g, steps, r.bias_end_g, r.final_field);
    if (!desk::WithinOneStep(r.final_residual_g, r.step_g)) {
        v->Fail("the chip is not calibrated within one trim step at the end");
    }
    if (!r.daemon_running) {
        v->Fail("the daemon is not running at the end");
    }
    printf("values: %llu cycles with NaN or infinity in the engine's output\n",
           static_cast<unsigned long long>(check.bad_values));
    if (check.bad_values != 0) {
        v->Fail("NaN or infinity in the output: " + check.first_bad);
    }
    for (const device::AozCall &c : r.aoz_calls) {
        if (!isfinite(c.settled) || !isfinite(c.tmpr)) {
            v->Fail("a programming was handed NaN or infinity");
            break;
        }
    }
    if (r.false_success != 0) {
        v->Fail("a programming was reported done without both trim registers written");
    }
}

// The AOZ file at every process start after the first save, and at the end.
void CheckFile(const device::RunResult &r, Verdict *v) {
    int starts_checked = 0;
    for (const device::ProcessStart &ps : r.starts) {
        const std::string at = device::FormatSimTime(ps.t_us);
        if (!ps.file_visible) {
            if (ps.has_expected) {
                v->Fail(std::string("no AOZ file at the ") + ps.kind + " at " + at);
            }
            continue;
        }
        int field = 0;
        if (!ValidAozLine(ps.file_text, &field)) {
            v->Fail("invalid AOZ file \"" + ps.file_text + "\" at " + at);
            continue;
        }
        starts_checked++;
        if (!ps.start_wrote || ps.field_after != field) {
            v->Fail("the AOZ file was not restored at " + at);
        }
        if (ps.has_expected && field != ps.field_expected) {
            v->Fail("the restore at " + at + " brings back a trim other than the last programmed");
        }
    }
    int end_field = 0;
    if (!r.aoz_file_at_end || !ValidAozLine(r.aoz_file_text, &end_field)) {
        v->Fail("no valid AOZ file at the end");
    }
    printf("file: %zu process starts, %d with a valid AOZ file restored; at the end \"%s\"\n",
           r.starts.size(), starts_checked, r.aoz_file_text.c_str());
}

// Memory, at the start of every simulated day and at the end.
void CheckMemory(const TraceCheck &check, Verdict *v) {
    printf("memory (resident kB / heap in use bytes) per day:");
    for (const DayMemory &m : check.days) {
        printf(" %ld/%zu", m.rss_kb, m.heap_bytes);
    }
    printf("\n");
    if (check.days.size() >= 3) {
        // From the end of the first day on: the daemon's records are static,
        // only the simulator's own record of programmings may grow a little.
        const DayMemory &a = check.days[1];
        const DayMemory &b = check.days.back();
        long rss_growth = b.rss_kb - a.rss_kb;
        long heap_growth = static_cast<long>(b.heap_bytes) - static_cast<long>(a.heap_bytes);
        printf("memory growth after day 1: %+ld kB resident, %+ld bytes of heap\n", rss_growth,
               heap_growth);
        if (rss_growth > 1024 || heap_growth > 256 * 1024) {
            v->Fail("memory grows");
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: zcal_soak SCENARIO DATA_DIR\n");
        return 2;
    }
    device::Scenario sc;
    std::string err;
    if (!device::LoadScenario(argv[1], &sc, &err)) {
        fprintf(stderr, "zcal_soak: %s\n", err.c_str());
        return 2;
    }
    TraceCheck check;
    cookie_io_functions_t io = {};
    io.write = TraceWrite;
    FILE *trace = fopencookie(&check, "w", io);
    device::RunOptions opt;
    opt.data_dir = argv[2];
    opt.trace = trace;
    opt.progress = isatty(2);
    device::RunResult r;
    if (!device::RunScenario(sc, opt, &r, &err)) {
        fprintf(stderr, "zcal_soak: %s\n", err.c_str());
        return 2;
    }
    fclose(trace);
    check.days.push_back({RssKb(), mallinfo2().uordblks});

    printf("soak: %s, %s simulated in %.1f s, %llu cycles, %llu samples\n", r.scenario.c_str(),
           device::FormatSpan(r.duration_us).c_str(), r.real_s,
           static_cast<unsigned long long>(r.cycles),
           static_cast<unsigned long long>(check.sampled));
    printf(
        "AOZ: %zu settled offsets handed over: %d programmed, %d refused, %d failed, "
        "%d reported done without both registers\n",
        r.aoz_calls.size(), r.programmed, r.refused, r.failed, r.false_success);
    printf("driver: %llu failed calls, %llu log lines\n",
           static_cast<unsigned long long>(r.ioctl_failures),
           static_cast<unsigned long long>(r.log_lines));
    Verdict v;
    CheckEnd(r, check, &v);
    CheckFile(r, &v);
    CheckMemory(check, &v);
    printf(v.failures == 0 ? "soak: passed\n" : "soak: %d FAILED\n", v.failures);
    return v.failures == 0 ? 0 : 1;
}
