#include "device/run.h"

#include "device/motion.h"
#include "device/recording.h"
#include "device/scenario_chip.h"
#include "device/seam.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "acccali/state.h"
#include "daemon/daemon.h"

namespace device {

const char kTraceHeader[] =
    "t_s,status,code,raw_z_g,true_z_g,written_z_g,offset_z_g,settled_g,temp_c,aoz_field,"
    "residual_g,event\n";

void ErrorStats::Add(double e) {
    n++;
    sum += e;
    sumsq += e * e;
    if (fabs(e) > max_abs) {
        max_abs = fabs(e);
    }
}

double ErrorStats::Mean() const {
    return n ? sum / static_cast<double>(n) : 0.0;
}

double ErrorStats::Rms() const {
    return n ? sqrt(sumsq / static_cast<double>(n)) : 0.0;
}

double RunResult::StillWrongSignShare() const {
    return still_all.span_us > 0
               ? static_cast<double>(still_wrong_sign_us) / static_cast<double>(still_all.span_us)
               : 0.0;
}

namespace {

// Room left in a 512-byte mapped path for the daemon's file names.
constexpr size_t kMaxDataDir = 400;
// A still window whose true mean misses 1 g by more than this (a sixth of a
// trim step of 1/16 g) counts as taken while the device moved.
constexpr double kStillPointMissG = 0.01;
// A cycle's work, unless a scenario's "work" says otherwise.
constexpr int64_t kCycleWorkUs = 1000;

enum ProcessState { kNoProcess, kRunning, kDead, kStopped };

// The still stay in progress: the errors written in its last cycles, for the
// mean over its last second.
struct StayTail {
    // Over a second of cycles at 50 Hz; a power of two, so that a slot is
    // the count's low bits.
    static constexpr int kSlots = 64;
    static_assert((kSlots & (kSlots - 1)) == 0, "kSlots is a power of two");
    bool open = false;
    bool margin_set = false;
    int n = 0;
    int64_t t_us[kSlots] = {};
    double err[kSlots] = {};
};

struct World {
    const Scenario *sc = nullptr;
    const RunOptions *opt = nullptr;
    RunResult *res = nullptr;

    Device dev;
    Motion motion;

    ProcessState proc = kNoProcess;
    DaemonLoop loop;
    bool seen_first_sample = false;
    size_t next_event = 0;
    int64_t next_event_us = INT64_MIN;  // when it is due (INT64_MAX: none left)
    bool has_good_field = false;        // the trim the daemon last programmed or restored
    int good_field = 0;

    // Motion against the engine's stillness gate: the true acceleration of
    // the engine's last 20 samples, as its window holds the measured ones.
    float truth_win[kAccWindowSize][3] = {};
    int truth_count = 0;
    int truth_slot = 0;         // the next to be written
    double truth_sum[3] = {};   // of the window, kept as slots change
    int sum_steps = 0;          // since truth_sum was added up afresh
    bool truth_changed = true;  // since window_moved was worked out
    bool window_moved = false;
    const Recording *moved_reference = nullptr;  // the reference it was worked out for
    bool gather_from_motion = false;             // what the engine holds saw motion
    const Recording *playing = nullptr;          // the recording whose span is open
    int64_t play_t0 = -1;
    StayTail stay;
};

std::string DataFilePath(const World &w) {
    return w.opt->data_dir + "/lookupaoz.dat";
}

bool ReadAozFile(const std::string &path, std::string *text) {
    text->clear();
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        return false;
    }
    char buf[64];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    *text = buf;
    size_t e = text->find_first_of("\r\n");
    if (e != std::string::npos) {
        text->resize(e);
    }
    return true;
}

// The AOZ file as the daemon would find it now.
bool VisibleAozFile(const World &w, std::string *text) {
    text->clear();
    return w.dev.files.mode != kDataMissing && ReadAozFile(DataFilePath(w), text);
}

bool DeviceQuiet(const World &w) {
    return MotionQuiet(w.motion, w.dev.clock.now_us);
}

void KillProcess(World *w) {
    if (w->proc == kRunning && w->dev.chip.open_fds > 0) {
        // The kernel closes what a dying process held.
        ChipClose(&w->dev.chip);
    }
    w->proc = kNoProcess;
}

void StartProcess(World *w, const char *kind, int field_power_on) {
    RunResult &res = *w->res;
    ProcessStart ps;
    ps.t_us = w->dev.clock.now_us;
    ps.kind = kind;
    ps.field_before = res.starts.empty() ? ChipAozField(w->dev.chip) : res.final_field;
    ps.field_power_on = field_power_on;
    ps.residual_power_on_g = ChipResidualG(w->dev.chip);
    ps.file_visible = VisibleAozFile(*w, &ps.file_text);
    ps.has_expected = w->has_good_field;
    ps.field_expected = w->good_field;

    DaemonResetForNewProcess();
    ClockStartProcess(&w->dev.clock);
    ps.accepted = DaemonStart(&w->loop) == 0;
    w->gather_from_motion = false;
    w->proc = ps.accepted ? kRunning : kDead;
    w->seen_first_sample = false;
    res.starts.push_back(ps);
}

// A restart, or a reboot that first powers the chip off and on.
void NewProcess(World *w, bool reboot) {
    Chip &chip = w->dev.chip;
    w->res->final_field = ChipAozField(chip);
    KillProcess(w);
    if (reboot) {
        ChipPowerOn(&chip);
    }
    StartProcess(w, reboot ? "reboot" : "restart", ChipAozField(chip));
}

// The events that act on the daemon's process, its clock and its files.
void ApplyRunEvent(World *w, const Event &e) {
    Clock &clock = w->dev.clock;
    std::visit(
        Overloaded{
            [w](const ev::Restart &) { NewProcess(w, false); },
            [w](const ev::Reboot &) { NewProcess(w, true); },
            [w](const ev::Stop &) {
                KillProcess(w);
                w->proc = kStopped;
            },
            [w, &clock](const ev::ClockStep &c) {
                (w->proc == kRunning ? clock.pending_step_us : clock.wall_offset_us) += c.step_us;
            },
            // A cycle always takes some time. With none, the daemon's
            // pacing (an elapsed time of 0 sleeps nothing) would never
            // move the virtual clock on and the run would not end.
            [&clock](const ev::Work &c) { clock.cycle_work_us = std::max<int64_t>(c.us, 1); },
            [w](const ev::DataDir &d) { w->dev.files.mode = d.mode; },
            [](const auto &) {},
        },
        e.what);
}

void ApplyEvent(World *w, const Event &e) {
    const int64_t now = w->dev.clock.now_us;
    if (!MotionApply(&w->motion, e, now) && !ChipApplyEvent(&w->dev.chip, e, now)) {
        ApplyRunEvent(w, e);
    }
}

void ApplyDueEvents(World *w) {
    const std::vector<Event> &evs = w->sc->events;
    while (w->next_event < evs.size() && evs[w->next_event].t_us <= w->dev.clock.now_us) {
        ApplyEvent(w, evs[w->next_event]);
        w->next_event++;
    }
    w->next_event_us = w->next_event < evs.size() ? evs[w->next_event].t_us : INT64_MAX;
}

// The last applied write of 0x23 and of 0x24 in a stretch of the chip's write log.
struct TrimWrites {
    bool wrote23 = false;
    bool wrote24 = false;
    uint8_t reg23 = 0;  // 0 when not written, as the records it fills start
    uint8_t reg24 = 0;
};

TrimWrites ScanTrimWrites(const Chip &chip, size_t first) {
    TrimWrites tw;
    for (size_t i = first; i < chip.reg_writes.size(); i++) {
        const ChipRegWrite &rw = chip.reg_writes[i];
        if (rw.applied && rw.reg == kAozRegLow) {
            tw.wrote23 = true;
            tw.reg23 = rw.value;
        }
        if (rw.applied && rw.reg == kAozRegHigh) {
            tw.wrote24 = true;
            tw.reg24 = rw.value;
        }
    }
    return tw;
}

void PrintNumber(FILE *f, double v) {
    if (v != v) {
        fputs("NaN", f);
    } else {
        fprintf(f, "%.5f", v);
    }
}

struct ProgressBar {
    bool on = false;
    bool shown = false;
    double last_drawn = 0.0;
    timespec start{};

    double Elapsed() const {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<double>(now.tv_sec - start.tv_sec) +
               static_cast<double>(now.tv_nsec - start.tv_nsec) * 1e-9;
    }
    void Update(int64_t done, int64_t total) {
        double e = Elapsed();
        // Nothing for runs under a second; then a few redraws a second.
        if (!on || e < 1.0 || (shown && e - last_drawn < 0.2)) {
            return;
        }
        shown = true;
        last_drawn = e;
        int width = 30;
        double frac = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
        int fill = static_cast<int>(frac * width);
        char bar[64];
        for (int i = 0; i < width; i++) {
            bar[i] = i < fill ? '#' : '.';
        }
        bar[width] = '\0';
        double eta = frac > 0.0 ? e * (1.0 - frac) / frac : 0.0;
        fprintf(stderr, "\r[%s] %3d%%  %s simulated, %.0f s left ", bar,
                static_cast<int>(frac * 100.0), FormatSimTime(done).c_str(), eta);
        fflush(stderr);
    }
    void Done() {
        if (shown) {
            fprintf(stderr, "\r%70s\r", "");
            fflush(stderr);
        }
    }
};

bool CheckDataDir(const std::string &dir, std::string *error) {
    struct stat st;
    if (dir.empty() || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = "data directory '" + dir + "' is not a folder";
        return false;
    }
    if (dir.size() > kMaxDataDir) {
        *error = "data directory path is longer than " + std::to_string(kMaxDataDir) +
                 " characters: " + dir;
        return false;
    }
    return true;
}

// Builds the chip the scenario describes, powered on, and notes its power-on
// state in the result.
void SetUpChip(World *w) {
    RunResult *res = w->res;
    Chip &chip = w->dev.chip;
    chip.keep_set_data = w->opt->keep_set_data;
    ChipSetUp(&chip, *w->sc, res->seed);

    res->layout = chip.layout;
    res->sensor_dir = GsensorSensorDir(chip.layout);
    res->agz = ChipAgzField(chip);
    res->step_g = ChipTrimStepG(chip);
    res->power_on_field = chip.start_field;
    res->power_on23 = chip.regs[kAozRegLow];
    res->power_on24 = chip.regs[kAozRegHigh];
}

// The scenario's "aoz-file", placed where the first process will look for it.
bool PlaceAozFile(const World &w, std::string *error) {
    const Scenario &sc = *w.sc;
    if (!sc.has_aoz_file) {
        return true;
    }
    FILE *f = fopen(DataFilePath(w).c_str(), "wb");
    if (!f || fwrite(sc.aoz_file.data(), 1, sc.aoz_file.size(), f) != sc.aoz_file.size()) {
        *error = "cannot write " + DataFilePath(w) + ": " + strerror(errno);
        if (f) {
            fclose(f);
        }
        return false;
    }
    fclose(f);
    return true;
}

void PlugIntoSeam(World *w) {
    Device &d = w->dev;
    d.clock.cycle_work_us = kCycleWorkUs;
    d.files.host_dir = w->opt->data_dir;
    d.log.file = w->opt->log_file;
    d.log.echo = w->opt->log_echo;
    d.log.keep = w->opt->capture_log;
    d.log.stamp = true;
    Plug(&d);
}

// The state before the daemon's cycle, which the cycle's records compare against.
struct CycleStart {
    int64_t t_us;
    double residual_g;
    int field;
    size_t reg_writes;   // the chip's write log up to here
    uint64_t raw_reads;  // successful raw reads
    bool quiet;          // the device lay undisturbed
};

CycleStart NoteCycleStart(const World &w) {
    const Chip &chip = w.dev.chip;
    return CycleStart{w.dev.clock.now_us,
                      ChipResidualG(chip),
                      ChipAozField(chip),
                      chip.reg_writes.size(),
                      chip.ioctls[kCmdRaw] - chip.failed[kCmdRaw],
                      DeviceQuiet(w)};
}

// One cycle of the daemon, or an idle poll period when no process runs.
const DaemonCycleReport &StepDaemon(World *w) {
    static const DaemonCycleReport kIdle{};
    if (w->proc != kRunning) {
        w->dev.clock.now_us += kPollPeriodUs;
        return kIdle;
    }
    ClockStartCycle(&w->dev.clock);
    DaemonCycle(&w->loop);
    ClockEndCycle(&w->dev.clock);
    return w->loop.report;
}

void TrackRanges(RunResult *res, const Chip &chip) {
    double tc = chip.phys.temperature_c;
    int fld = ChipAozField(chip);
    if (res->cycles == 1) {
        res->temp_min_c = res->temp_max_c = tc;
        res->field_min = res->field_max = fld;
    }
    res->temp_min_c = std::min(res->temp_min_c, tc);
    res->temp_max_c = std::max(res->temp_max_c, tc);
    res->field_min = std::min(res->field_min, fld);
    res->field_max = std::max(res->field_max, fld);
}

// What the process's first valid sample did: StartSensor's restore, if any.
// Returns the trace's event word.
const char *RecordFirstSample(World *w, int64_t cycle_t, const TrimWrites &tw) {
    w->seen_first_sample = true;
    ProcessStart &ps = w->res->starts.back();
    ps.first_sample = true;
    ps.first_sample_t_us = cycle_t;
    ps.reg23 = tw.reg23;
    ps.reg24 = tw.reg24;
    ps.start_wrote = tw.wrote23 && tw.wrote24;
    ps.field_after = ChipAozField(w->dev.chip);
    ps.residual_after_g = ChipResidualG(w->dev.chip);
    if (!ps.start_wrote) {
        return "";
    }
    w->has_good_field = true;
    w->good_field = ps.field_after;
    return "restore";
}

// One AccAozHandle call and what it did to the chip. Returns the trace's event word.
const char *RecordAozCall(World *w, const CycleStart &before, const DaemonCycleReport &rep,
                          const TrimWrites &tw) {
    RunResult *res = w->res;
    const Chip &chip = w->dev.chip;
    AozCall c;
    c.t_us = before.t_us;
    c.tmpr = DaemonTemperature(w->loop.tmpr_raw);
    c.settled = w->loop.result.settled_offset;
    c.result = rep.aoz_result;
    c.residual_before_g = before.residual_g;
    c.residual_after_g = ChipResidualG(chip);
    c.field_before = before.field;
    c.field_after = ChipAozField(chip);
    c.wrote23 = tw.wrote23;
    c.wrote24 = tw.wrote24;
    c.reg23 = tw.reg23;
    c.reg24 = tw.reg24;
    c.from_motion = w->gather_from_motion;
    w->gather_from_motion = false;
    if (c.from_motion) {
        res->settled_from_motion++;
        res->settled_from_motion_error.Add(static_cast<double>(c.settled) - c.residual_before_g);
    }
    res->aoz_calls.push_back(c);
    if (c.result == 0) {
        res->refused++;
        return "refused";
    }
    if (c.result != 1) {
        res->failed++;
        return "failed";
    }
    res->programmed++;
    w->has_good_field = true;
    w->good_field = c.field_after;
    res->still_since_program = ErrorStats();
    if (!(c.wrote23 && c.wrote24)) {
        res->false_success++;
    }
    return "program";
}

// The trim events of the cycle: a restore at the first valid sample, an AOZ
// call. Returns the trace's event word, the AOZ call's when both happened.
const char *RecordTrimEvents(World *w, const CycleStart &before, const DaemonCycleReport &rep) {
    const bool first_sample = rep.sampled && !w->seen_first_sample;
    if (!first_sample && !rep.aoz_called) {
        return "";
    }
    // Both records need this cycle's trim writes: one scan serves them.
    const TrimWrites tw = ScanTrimWrites(w->dev.chip, before.reg_writes);
    const char *event = "";
    if (first_sample) {
        event = RecordFirstSample(w, before.t_us, tw);
    }
    if (rep.aoz_called) {
        event = RecordAozCall(w, before, rep, tw);
    }
    return event;
}

// The corrected Z the cycle wrote back, g.
double WrittenG(const DaemonCycleReport &rep) {
    return rep.written_z / static_cast<double>(kGsensorCountsPerG);
}

// The corrected Z written back while the device lay still, against the truth.
void AddStillError(World *w, int64_t cycle_t, double written_g, double true_z) {
    RunResult *res = w->res;
    const int64_t span = w->dev.clock.now_us - cycle_t;
    res->still_all.Add(written_g - true_z);
    res->still_since_program.Add(written_g - true_z);
    res->still_all.span_us += span;
    res->still_since_program.span_us += span;
    if (fabs(true_z) > kWrongSignMinG && written_g * true_z < 0.0) {
        res->still_wrong_sign_us += span;
    }
}

void CloseStillStay(World *w) {
    StayTail &st = w->stay;
    if (!st.open) {
        return;
    }
    st.open = false;
    StillStay &s = w->res->still_stays.back();
    double sum = 0.0;
    int k = 0;
    for (int i = 0; i < std::min(st.n, StayTail::kSlots); i++) {
        if (st.t_us[i] >= s.t1_us - 1000000) {
            sum += st.err[i];
            k++;
        }
    }
    s.ended_written = k > 0;
    s.end_error_g = k > 0 ? sum / k : 0.0;
}

// The still stays: opened by an undisturbed cycle, closed by a disturbed one
// or the end of the run.
void TrackStillStay(World *w, const CycleStart &before, bool wrote, double written_g) {
    if (!before.quiet) {
        CloseStillStay(w);
        return;
    }
    StayTail &st = w->stay;
    const double true_z = w->dev.chip.phys.gravity[2];
    if (!st.open) {
        st = StayTail();
        st.open = true;
        StillStay s;
        s.t0_us = before.t_us;
        s.true_z_g = true_z;
        w->res->still_stays.push_back(s);
    }
    StillStay &s = w->res->still_stays.back();
    s.t1_us = w->dev.clock.now_us;
    s.bias_g = w->dev.chip.phys.bias_g;
    if (!wrote) {
        return;
    }
    const int64_t span = w->dev.clock.now_us - before.t_us;
    s.written_us += span;
    if (fabs(true_z) > kWrongSignMinG) {
        const double margin = true_z > 0.0 ? written_g : -written_g;
        if (!st.margin_set || margin < s.min_sign_margin_g) {
            s.min_sign_margin_g = margin;
            st.margin_set = true;
        }
        if (margin < 0.0) {
            s.wrong_sign_us += span;
        }
    }
    const int slot = st.n & (StayTail::kSlots - 1);
    st.t_us[slot] = w->dev.clock.now_us;
    st.err[slot] = written_g - true_z;
    st.n++;
}

void WriteTraceRow(FILE *f, const World &w, const CycleStart &before, const DaemonCycleReport &rep,
                   double written_g, const char *event) {
    const Chip &chip = w.dev.chip;
    bool read_raw = chip.ioctls[kCmdRaw] - chip.failed[kCmdRaw] != before.raw_reads;
    fprintf(f, "%.2f,%d,%d,", before.t_us / 1e6, rep.status, rep.sampled ? rep.code : -1);
    PrintNumber(f, read_raw ? chip.last_raw.z / static_cast<double>(kGsensorCountsPerG) : NAN);
    fputc(',', f);
    PrintNumber(f, chip.phys.gravity[2] + chip.phys.linear[2]);
    fputc(',', f);
    PrintNumber(f, written_g);
    fputc(',', f);
    PrintNumber(f, w.proc == kRunning ? w.loop.result.offset_z : NAN);
    fputc(',', f);
    PrintNumber(f, rep.aoz_called ? w.loop.result.settled_offset : NAN);
    fprintf(f, ",%.2f,%d,", chip.phys.temperature_c, ChipAozField(chip));
    PrintNumber(f, ChipResidualG(chip));
    fprintf(f, ",%s\n", event);
}

// The recording spans of the run, opened and closed as playback starts and ends.
void TrackPlayback(World *w) {
    const Playback &pb = w->motion.play;
    const Recording *now_playing = pb.playing ? pb.rec : nullptr;
    if (w->playing != nullptr && (now_playing != w->playing || pb.t0 != w->play_t0)) {
        w->res->played.back().t1_us = w->dev.clock.now_us;
        w->playing = nullptr;
    }
    if (now_playing != nullptr && w->playing == nullptr) {
        PlayedSpan ps;
        ps.t0_us = pb.t0;
        ps.t1_us = w->res->duration_us;
        ps.source = pb.rec->source;
        ps.rate_hz = pb.rec->rate_hz;
        ps.units = pb.rec->units;
        ps.with_noise = pb.with_noise;
        ps.rest_z_up = pb.rec->rest_z[0];
        ps.rest_z_down = pb.rec->rest_z[1];
        w->res->played.push_back(ps);
        w->playing = now_playing;
        w->play_t0 = pb.t0;
    }
}

// Whether the truth's window mean misses what the engine takes it for. The
// engine takes a still window's mean for gravity, 1 g long; the truth's mean
// falls short of that when the window mixes poses, and misses it when linear
// acceleration is in it. A recorded device's truth is its own resting level,
// not 1 g. Worked out again only when the window or the reference changed
// since it last was.
bool WindowMoved(World *w) {
    const Recording *rec = w->motion.rest_reference;
    if (!w->truth_changed && rec == w->moved_reference) {
        return w->window_moved;
    }
    const int n = std::min(w->truth_count, static_cast<int>(kAccWindowSize));
    if (rec == nullptr) {
        // The kept sum is within 1e-12 of the exact mean's n times (the
        // truth is a few g at most): it decides unless the length lies
        // within 1e-9 of the bound.
        double m[3];
        for (int a = 0; a < 3; a++) {
            m[a] = w->truth_sum[a] / n;
        }
        const double off = fabs(sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]) - 1.0);
        if (fabs(off - kStillPointMissG) > 1e-9) {
            w->window_moved = off > kStillPointMissG;
            w->truth_changed = false;
            w->moved_reference = rec;
            return w->window_moved;
        }
    }
    double mean[3] = {0.0, 0.0, 0.0};
    for (int k = 0; k < n; k++) {
        for (int a = 0; a < 3; a++) {
            mean[a] += w->truth_win[k][a] / n;
        }
    }
    const double len = sqrt(mean[0] * mean[0] + mean[1] * mean[1] + mean[2] * mean[2]);
    w->window_moved =
        rec != nullptr ? !RecordingRestsAt(*rec, len) : fabs(len - 1.0) > kStillPointMissG;
    w->truth_changed = false;
    w->moved_reference = rec;
    return w->window_moved;
}

// The engine's gate against the truth: how often it judged a truly moving
// device still, and whether what it gathers towards a settled offset came
// from such windows.
void TrackMotion(World *w, int64_t cycle_t, bool moving, const DaemonCycleReport &rep) {
    RunResult *res = w->res;
    if (moving) {
        res->moving_cycles++;
        res->moving_us += w->dev.clock.now_us - cycle_t;
    }
    if (!rep.sampled) {
        return;
    }
    const AccCaliState &s = AccCaliInstance();
    const ChipPhysics &ph = w->dev.chip.phys;
    float *slot = w->truth_win[w->truth_slot];
    w->truth_slot = w->truth_slot + 1 < static_cast<int>(kAccWindowSize) ? w->truth_slot + 1 : 0;
    w->truth_count++;
    for (int a = 0; a < 3; a++) {
        const float f = static_cast<float>(ph.gravity[a] + ph.linear[a]);
        w->truth_changed |= memcmp(&slot[a], &f, sizeof f) != 0;
        w->truth_sum[a] += static_cast<double>(f) - slot[a];
        slot[a] = f;
    }
    w->truth_changed |= w->truth_count <= static_cast<int>(kAccWindowSize);
    if (++w->sum_steps == static_cast<int>(kAccWindowSize)) {
        // Added up afresh now and then, so that the rounding of the
        // updates does not pile up.
        w->sum_steps = 0;
        for (int a = 0; a < 3; a++) {
            w->truth_sum[a] = 0.0;
            for (int k = 0; k < static_cast<int>(kAccWindowSize); k++) {
                w->truth_sum[a] += w->truth_win[k][a];
            }
        }
    }
    const bool judged_still = s.still_count == kAccStillCalls;
    if (moving && judged_still) {
        res->moving_judged_still++;
    }
    if (s.hist_count == 0 && s.prev_mean.x == 0.0f && s.prev_mean.y == 0.0f &&
        s.prev_mean.z == 0.0f) {
        w->gather_from_motion = false;  // the engine holds nothing gathered
    }
    if (judged_still && WindowMoved(w)) {
        w->gather_from_motion = true;
    }
}

// One poll period: due events, physics, the daemon's cycle, then what the
// result and the trace record of it.
void RunCycle(World *w, ProgressBar *bar) {
    if (w->dev.clock.now_us >= w->next_event_us) {
        ApplyDueEvents(w);
    }
    MotionUpdate(&w->motion, w->dev.clock.now_us, &w->dev.chip.phys);
    w->dev.chip.now_us = w->dev.clock.now_us;
    const CycleStart before = NoteCycleStart(*w);
    const bool moving = w->motion.models_used && MotionMoving(w->motion, w->dev.clock.now_us);
    if (w->motion.models_used) {
        TrackPlayback(w);
    }
    const DaemonCycleReport &rep = StepDaemon(w);
    RunResult *res = w->res;
    res->cycles++;
    TrackRanges(res, w->dev.chip);
    if (w->motion.models_used) {
        // Before the AOZ call is recorded, so that this cycle's window counts.
        TrackMotion(w, before.t_us, moving, rep);
    }
    const char *event = RecordTrimEvents(w, before, rep);
    const double written_g = rep.wrote ? WrittenG(rep) : NAN;
    if (before.quiet && rep.wrote) {
        AddStillError(w, before.t_us, written_g, w->dev.chip.phys.gravity[2]);
    }
    TrackStillStay(w, before, rep.wrote, written_g);
    if (w->opt->trace) {
        WriteTraceRow(w->opt->trace, *w, before, rep, written_g, event);
    }
    if ((res->cycles & 0x3FFF) == 0) {
        bar->Update(w->dev.clock.now_us, res->duration_us);
    }
}

void CollectEndOfRun(World *w) {
    RunResult *res = w->res;
    const Chip &chip = w->dev.chip;
    CloseStillStay(w);
    res->final_field = ChipAozField(chip);
    res->final_residual_g = ChipResidualG(chip);
    res->bias_end_g = chip.phys.bias_g;
    res->daemon_running = w->proc == kRunning;
    res->final_offset_z = w->loop.result.offset_z;
    res->aoz_file_at_end = ReadAozFile(DataFilePath(*w), &res->aoz_file_text);
    res->set_data_count = chip.set_data_count;
    res->locked_writes = chip.locked_writes;
    for (int i = 0; i < kCmdCount; i++) {
        res->ioctl_failures += chip.failed[i];
    }
    res->set_data = chip.set_data;
    res->reg_writes = chip.reg_writes;
    res->log_lines = w->dev.log.count;
    res->log = std::move(w->dev.log.lines);
}

}  // namespace

bool RunScenario(const Scenario &sc, const RunOptions &opt, RunResult *res, std::string *error) {
    if (Plugged() != nullptr) {
        *error = "a simulation is already running";
        return false;
    }
    if (!CheckDataDir(opt.data_dir, error)) {
        return false;
    }
    // A World is a few kB (the chip's registers, the motion models).
    std::unique_ptr<World> world(new World());
    World &w = *world;
    *res = RunResult();
    w.sc = &sc;
    w.opt = &opt;
    w.res = res;
    res->scenario = sc.name;
    res->about = sc.about;
    res->origin = sc.origin;
    res->seed = opt.seed_given ? opt.seed : sc.seed;
    res->duration_us = opt.duration_us > 0 ? opt.duration_us : sc.duration_us;
    SetUpChip(&w);
    MotionInit(&w.motion, sc);
    MotionSeed(&w.motion, res->seed);
    if (!PlaceAozFile(w, error)) {
        return false;
    }
    PlugIntoSeam(&w);

    ProgressBar bar;
    bar.on = opt.progress;
    clock_gettime(CLOCK_MONOTONIC, &bar.start);

    // Time-0 settings, then the first daemon process (unless one already started).
    ApplyDueEvents(&w);
    res->bias_start_g = w.motion.bias.At(0);
    if (w.proc == kNoProcess) {
        StartProcess(&w, "start", ChipAozField(w.dev.chip));
    }
    if (opt.trace) {
        fputs(kTraceHeader, opt.trace);
    }
    while (w.dev.clock.now_us < res->duration_us) {
        RunCycle(&w, &bar);
    }
    bar.Done();
    res->real_s = bar.Elapsed();
    res->motion_models = w.motion.models_used;
    CollectEndOfRun(&w);
    Unplug();
    return true;
}

}  // namespace device
