// A scenario run: the real daemon cycle (DaemonStart, DaemonCycle, the
// engine and the AOZ code of zcal_core) on a simulated device plugged into
// the seam (device/seam.h), on its virtual clock; the scenario's process,
// clock and data-folder events are the run's to apply.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "device/chip.h"
#include "device/scenario.h"

namespace device {

struct RunOptions {
    bool seed_given = false;
    uint64_t seed = 0;
    int64_t duration_us = -1;    // -1: the scenario's
    std::string data_dir;        // an existing folder that stands in for "/data/misc"
    FILE *trace = nullptr;       // CSV, one row per cycle
    FILE *log_file = nullptr;    // daemon log lines, with the simulated time
    FILE *log_echo = nullptr;    // the same lines, e.g. to stdout
    bool capture_log = false;    // keep the log lines in RunResult::log (tests)
    bool progress = false;       // progress bar on stderr once a run takes over a second
    bool keep_set_data = false;  // keep every record written back in RunResult::set_data (tests)
};

// One AccAozHandle call as the chip saw it.
struct AozCall {
    int64_t t_us = 0;
    float tmpr = 0.0f;               // the temperature the daemon passed
    float settled = 0.0f;            // the settled offset it passed
    int result = 0;                  // AccAozHandle's result
    double residual_before_g = 0.0;  // the truth the settled offset estimated
    double residual_after_g = 0.0;
    int field_before = 0;
    int field_after = 0;
    bool wrote23 = false;  // 0x23 / 0x24 changed hands in that cycle (applied writes)
    bool wrote24 = false;
    uint8_t reg23 = 0;
    uint8_t reg24 = 0;
    bool from_motion = false;  // gathered from still windows taken while the device moved
};

// A span of the run whose motion came from a recording.
struct PlayedSpan {
    int64_t t0_us = 0;
    int64_t t1_us = 0;
    std::string source;
    double rate_hz = 0.0;
    std::string units;
    bool with_noise = false;
    // The recorded device's median Z lying still face up and face down (0:
    // it never did); with both, their mean is its own apparent Z offset.
    double rest_z_up = 0.0;
    double rest_z_down = 0.0;
    bool BothFaces() const { return rest_z_up > 0.0 && rest_z_down < 0.0; }
};

// A daemon process start: the first one, and one per restart or reboot.
struct ProcessStart {
    int64_t t_us = 0;
    const char *kind = "start";  // "start", "restart" or "reboot"
    bool file_visible = false;   // the AOZ file was there for the daemon to read
    std::string file_text;       // its first line, when visible
    int field_before = 0;        // AOZ field when the previous process ended
    int field_power_on = 0;      // after the chip's power cycle (reboot), else = field_before
    bool accepted = false;       // DaemonStart accepted the chip
    bool first_sample = false;   // the process reached its first valid sample
    int64_t first_sample_t_us = 0;
    bool start_wrote = false;  // StartSensor wrote 0x23 and 0x24
    uint8_t reg23 = 0;
    uint8_t reg24 = 0;
    int field_after = 0;               // after the first valid sample
    double residual_power_on_g = 0.0;  // the chip's residual Z bias as the process started
    double residual_after_g = 0.0;     // and after its first valid sample
    bool has_expected = false;         // a programming or restore had set the trim before
    int field_expected = 0;            // the trim it set last
};

struct ErrorStats {
    uint64_t n = 0;
    double sum = 0.0;
    double sumsq = 0.0;
    double max_abs = 0.0;
    int64_t span_us = 0;  // virtual time the counted cycles took
    void Add(double e);
    double Mean() const;
    double Rms() const;
};

// True Z beyond which a corrected Z of the other sign counts as wrong-sign.
constexpr double kWrongSignMinG = 0.2;

// A stretch of the run during which the device lay undisturbed (MotionQuiet),
// whatever the daemon did meanwhile: what the user saw at its end, against
// what the chip alone would have shown.
struct StillStay {
    int64_t t0_us = 0;
    int64_t t1_us = 0;       // the end of its last cycle
    double true_z_g = 0.0;   // gravity's Z while it lay there
    int64_t written_us = 0;  // time with a corrected Z written back
    // Of that, the time with the wrong sign (only while |true Z| > kWrongSignMinG).
    int64_t wrong_sign_us = 0;
    // The smallest corrected Z written on the true Z's side (negative: the
    // wrong side), while |true Z| > kWrongSignMinG; 0 when none was.
    double min_sign_margin_g = 0.0;
    bool ended_written = false;  // a corrected Z was written in its last second
    double end_error_g = 0.0;    // mean corrected Z minus true Z over that second
    // The chip's Z bias with its power-on trim at the end: Z's error without the daemon.
    double bias_g = 0.0;
};

struct RunResult {
    std::string scenario;
    std::string about;
    std::string origin;
    uint64_t seed = 0;
    int64_t duration_us = 0;
    uint64_t cycles = 0;
    double real_s = 0.0;

    // The chip.
    int32_t layout = 0;
    int sensor_dir = 1;
    int agz = 0;
    double step_g = 0.0;
    int power_on_field = 0;
    uint8_t power_on23 = 0;
    uint8_t power_on24 = 0;
    double bias_start_g = 0.0;
    double bias_end_g = 0.0;

    std::vector<AozCall> aoz_calls;
    std::vector<ProcessStart> starts;
    int programmed = 0;     // AccAozHandle returned 1
    int refused = 0;        // returned 0
    int failed = 0;         // returned -1
    int false_success = 0;  // returned 1 although the trim registers were not both written

    // The end of the run.
    int final_field = 0;
    double final_residual_g = 0.0;
    bool daemon_running = false;
    float final_offset_z = 0.0f;  // the engine's last reported estimate
    bool aoz_file_at_end = false;
    std::string aoz_file_text;

    // Corrected Z written back while the device lay still, against true Z.
    ErrorStats still_all;
    ErrorStats still_since_program;  // since the last programming (or the start)
    // Still time during which the corrected Z pointed the other way than the
    // true Z (only while |true Z| > kWrongSignMinG: near 0 g the sign means
    // nothing).
    int64_t still_wrong_sign_us = 0;
    double StillWrongSignShare() const;
    std::vector<StillStay> still_stays;

    // Truth about motion. A cycle is truly moving while the device's true
    // acceleration changes (carried, turning, a motion model, a recording
    // that moves there); the engine judged it still when its still stage ran.
    // A settled offset is from motion when any window the engine judged
    // still since it last held nothing (empty history, no still point) had a
    // true mean more than 0.01 g off 1 g: the engine takes that mean for
    // gravity, so it mixed poses or held linear acceleration. Shown when a
    // motion model or recording played.
    bool motion_models = false;
    uint64_t moving_cycles = 0;
    uint64_t moving_judged_still = 0;
    int64_t moving_us = 0;
    int settled_from_motion = 0;
    ErrorStats settled_from_motion_error;  // settled offset minus the truth it estimated
    std::vector<PlayedSpan> played;

    // Ranges over the run, for the plot.
    double temp_min_c = 0.0;
    double temp_max_c = 0.0;
    int field_min = 0;
    int field_max = 0;

    uint64_t set_data_count = 0;
    uint64_t locked_writes = 0;
    uint64_t ioctl_failures = 0;
    uint64_t log_lines = 0;
    std::vector<std::string> log;         // with RunOptions::capture_log
    std::vector<AccDataRecord> set_data;  // with RunOptions::keep_set_data
    std::vector<ChipRegWrite> reg_writes;
};

// Runs |sc| to the end. Returns false with |error| set when the run could not
// be set up (the daemon failing to start is a result, not an error).
bool RunScenario(const Scenario &sc, const RunOptions &opt, RunResult *res, std::string *error);

// The CSV header of the trace.
extern const char kTraceHeader[];

}  // namespace device
