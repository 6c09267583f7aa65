/*
 * Renders a finished run's RunResult as a text summary, as one JSON object, as an events CSV and
 * as a gnuplot script that draws trace.png. PrintSummary and PrintJson each build their output
 * from section helpers that read the same RunResult fields. WriteEvents and DrawPlot write files,
 * return false on failure and put the reason in a string. The plot script reads events.csv in the
 * column order WriteEvents uses, comparing column 2 with the word 'programmed', and reads
 * trace.csv by column number, so these layouts must change together.
 */
#include "sim/report.h"

#include "desk/json.h"
#include "desk/plot.h"
#include "desk/score.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sim {

using namespace device;

namespace {

std::string StatsLine(const ErrorStats &s) {
    char buf[160];
    // Under a second, in hundredths: 0.12 s of still time is not "0 s".
    const double span_s = static_cast<double>(s.span_us) / 1e6;
    // The format is chosen at run time between two literals that take the same arguments: 0.12 s
    // prints as "0.12 s", 95.4 s as "95 s".
    snprintf(buf, sizeof buf,
             span_s < 1.0 ? "mean %+.4f g, rms %.4f g, max %.4f g over %.2f s"
                          : "mean %+.4f g, rms %.4f g, max %.4f g over %.0f s",
             s.Mean(), s.Rms(), s.max_abs, span_s);
    // The fixed buffer is copied into the returned std::string; 160 bytes leave room for four
    // numbers and the span.
    return buf;
}

// A number as "%.6g" rounds it.
desk::Json G6(double v) {
    // For example, 0.0123456789 becomes 0.0123457.
    return desk::Number(v, "%.6g");
}

desk::Json StatsJson(const ErrorStats &s) {
    desk::Json j;
    j["cycles"] = s.n;
    // span_us is in microseconds, so 2500000 becomes 2.5 seconds.
    j["seconds"] = G6(static_cast<double>(s.span_us) / 1e6);
    j["mean_g"] = G6(s.Mean());
    j["rms_g"] = G6(s.Rms());
    j["max_abs_g"] = G6(s.max_abs);
    return j;
}

// Text, or null when there is none.
desk::Json TextOrNull(bool there, const std::string &text) {
    return there ? desk::Json(text) : desk::Json(nullptr);
}

// One object per AozCall, in recorded order; a register that was not written is null, so a reader
// can tell it apart from one written with 0.
desk::Json ProgrammingsJson(const RunResult &r) {
    desk::Json a = desk::Json::array();
    for (const AozCall &c : r.aoz_calls) {
        desk::Json j;
        j["t_s"] = desk::Number(c.t_us / 1e6, "%.2f");
        j["temp_c"] = G6(c.tmpr);
        j["settled_g"] = G6(c.settled);
        // The true residual bias before the call, which the summary's error column subtracts from
        // the settled value.
        j["truth_g"] = G6(c.residual_before_g);
        j["result"] = c.result;
        j["reg23"] = c.wrote23 ? desk::Json(c.reg23) : desk::Json(nullptr);
        j["reg24"] = c.wrote24 ? desk::Json(c.reg24) : desk::Json(nullptr);
        j["field_before"] = c.field_before;
        j["field_after"] = c.field_after;
        j["residual_after_g"] = G6(c.residual_after_g);
        a.push_back(j);
    }
    return a;
}

desk::Json StartsJson(const RunResult &r) {
    desk::Json a = desk::Json::array();
    for (const ProcessStart &ps : r.starts) {
        desk::Json j;
        j["t_s"] = desk::Number(ps.t_us / 1e6, "%.2f");
        j["kind"] = ps.kind;
        // The file's text only when the start saw the file, else null.
        j["aoz_file"] = TextOrNull(ps.file_visible, ps.file_text);
        j["accepted"] = ps.accepted;
        j["first_sample"] = ps.first_sample;
        j["start_wrote"] = ps.start_wrote;
        j["field_before"] = ps.field_before;
        j["field_power_on"] = ps.field_power_on;
        j["field_after"] = ps.field_after;
        // The same predicate StartVerdict tests first, so the JSON and the text agree.
        j["restored"] = desk::StartRestoredTrim(ps);
        a.push_back(j);
    }
    return a;
}

// What the motion models and recordings did, with their spans.
void MotionJson(const RunResult &r, desk::Json *j) {
    (*j)["moving_s"] = desk::Number(static_cast<double>(r.moving_us) / 1e6, "%.2f");
    (*j)["moving_cycles"] = r.moving_cycles;
    (*j)["moving_judged_still"] = r.moving_judged_still;
    (*j)["settled_from_motion"] = r.settled_from_motion;
    (*j)["settled_from_motion_error"] = StatsJson(r.settled_from_motion_error);
    // One entry per span played from a recording.
    desk::Json a = desk::Json::array();
    for (const PlayedSpan &p : r.played) {
        desk::Json s;
        s["from_s"] = desk::Number(p.t0_us / 1e6, "%.2f");
        s["to_s"] = desk::Number(p.t1_us / 1e6, "%.2f");
        s["source"] = p.source;
        s["rate_hz"] = G6(p.rate_hz);
        s["units"] = p.units;
        s["with_noise"] = p.with_noise;
        s["apparent_z_offset_g"] =
            p.BothFaces() ? G6((p.rest_z_up + p.rest_z_down) / 2.0) : desk::Json(nullptr);
        a.push_back(s);
    }
    (*j)["recordings"] = a;
}

// The branches are tried in order and the first that holds gives the verdict: a start that wrote
// the registers and matched the last programming reads as restored, not as a mismatch.
std::string StartVerdict(const ProcessStart &ps) {
    if (!ps.accepted) {
        return "the daemon did not start (device not opened or not identified)";
    }
    if (!ps.first_sample) {
        return "no valid sample before the run ended";
    }
    char buf[200];
    if (desk::StartRestoredTrim(ps)) {
        snprintf(buf, sizeof buf, "restored 0x23=0x%02X 0x24=0x%02X: trim %d, as last programmed",
                 ps.reg23, ps.reg24, ps.field_after);
    } else if (ps.start_wrote && ps.has_expected) {
        snprintf(buf, sizeof buf,
                 "wrote 0x23=0x%02X 0x24=0x%02X: trim %d, but the last programming set %d",
                 ps.reg23, ps.reg24, ps.field_after, ps.field_expected);
    } else if (ps.start_wrote) {
        snprintf(buf, sizeof buf, "wrote 0x23=0x%02X 0x24=0x%02X: trim %d -> %d", ps.reg23,
                 ps.reg24, ps.field_power_on, ps.field_after);
    } else if (ps.has_expected && ps.field_after != ps.field_expected) {
        // Reached only when the start wrote nothing and the chip's field differs from the last
        // programmed one.
        snprintf(buf, sizeof buf, "nothing restored: trim %d, the programmed %d is LOST",
                 ps.field_after, ps.field_expected);
    } else {
        snprintf(buf, sizeof buf, "nothing restored; the chip holds trim %d", ps.field_after);
    }
    return buf;
}

// What the motion models and recordings did against the engine's stillness
// gate, and the spans that came from a recording.
void PrintMotion(FILE *out, const RunResult &r) {
    for (const PlayedSpan &p : r.played) {
        fprintf(out,
                "recording %s to %s from %s (%g Hz, %s), resampled to 50 Hz; the chip added its "
                "bias and trim%s\n",
                FormatSimTime(p.t0_us).c_str(), FormatSimTime(p.t1_us).c_str(), p.source.c_str(),
                p.rate_hz, p.units.c_str(), p.with_noise ? " and its noise" : ", no noise");
        if (p.BothFaces()) {
            fprintf(
                out,
                "          it lay still on both faces, Z %+.4f g face up and %+.4f g face down: "
                "its own apparent Z offset %+.4f g\n",
                p.rest_z_up, p.rest_z_down, (p.rest_z_up + p.rest_z_down) / 2.0);
        }
    }
    // Guarded for runs with no moving cycles: 30 judged still out of 600 gives 5.0 %.
    double share = r.moving_cycles > 0 ? 100.0 * static_cast<double>(r.moving_judged_still) /
                                             static_cast<double>(r.moving_cycles)
                                       : 0.0;
    fprintf(out,
            "motion    truly moving %.0f s: the engine judged its window still in %.1f %% of "
            "those cycles\n",
            static_cast<double>(r.moving_us) / 1e6, share);
    // A recorded device rests at its own level, which may not be 1 g.
    const char *level = r.played.empty() ? "1 g" : "1 g (a recording's own resting |a|)";
    // The error stats are printed only when some settled offset came from such a window.
    if (r.settled_from_motion > 0) {
        const ErrorStats &e = r.settled_from_motion_error;
        fprintf(out,
                "          %d settled offset(s) from still windows whose true mean missed %s by "
                "over 0.01 g: error mean %+.4f g, max %.4f g\n",
                r.settled_from_motion, level, e.Mean(), e.max_abs);
    } else {
        fprintf(out,
                "          no settled offset came from still windows whose true mean missed %s by "
                "over 0.01 g\n",
                level);
    }
    // The definition of "still" printed here names the recording criteria only when the run played
    // a recording.
    fprintf(out, "%s",
            r.played.empty()
                ? "          (still: no motion model, turn or move in the 2 s before, and a "
                  "recording steady within 0.04 g for 2 s)\n"
                : "          (still: no motion model, turn or move in the 2 s before, and a "
                  "recording steady for 2 s: no axis spanning 0.04 g in 0.4 s or varying by "
                  "0.01 g over 1 s)\n");
}

}  // namespace

namespace {

// The run, the chip and the truth it starts from.
void PrintChip(FILE *out, const RunResult &r) {
    // Device time and real time are both shown; real_s is the run's own duration in seconds.
    fprintf(out,
            "\nzcal-sim: scenario %s (%s), seed %llu: %s of device time in %.2f s, %llu cycles\n",
            r.scenario.c_str(), r.origin.c_str(), static_cast<unsigned long long>(r.seed),
            FormatSpan(r.duration_us).c_str(), r.real_s, static_cast<unsigned long long>(r.cycles));
    if (!r.about.empty()) {
        fprintf(out, "  %s\n", r.about.c_str());
    }
    fprintf(out,
            "chip      layout %d (sensor_dir %+d), AGZ %d: one trim step = %.4f g; "
            "AOZ field at power-on %d (0x23=0x%02X 0x24=0x%02X)\n",
            r.layout, r.sensor_dir, r.agz, r.step_g, r.power_on_field, r.power_on23, r.power_on24);
    fprintf(out, "truth     Z bias %+.4f g with the power-on trim (%+.2f trim steps)",
            r.bias_start_g, desk::InSteps(r.bias_start_g, r.step_g));
    // An exact comparison: any drift of the bias over the run adds the end value.
    if (r.bias_end_g != r.bias_start_g) {
        fprintf(out, ", drifting to %+.4f g", r.bias_end_g);
    }
    fputc('\n', out);
}

// One AccAozHandle call's row.
void PrintAozCall(FILE *out, const AozCall &c) {
    // The placeholders are four characters wide like "0xNN", so the columns line up whether or not
    // a register was written.
    char r23[8] = " -  ";
    char r24[8] = " -  ";
    if (c.wrote23) {
        snprintf(r23, sizeof r23, "0x%02X", c.reg23);
    }
    if (c.wrote24) {
        snprintf(r24, sizeof r24, "0x%02X", c.reg24);
    }
    // "0xNN 0xNN" needs 10 bytes with its terminator; 16 leave headroom.
    char regs[16];
    snprintf(regs, sizeof regs, "%s %s", r23, r24);
    // The error column is settled minus truth: a settled value of +0.01200 g against a truth of
    // +0.01050 g prints +0.00150.
    fprintf(out, "  %-13s %6.2f C  %+.5f g  %+.5f g  %+.5f  %-10s  %-9s  %4d -> %-4d  %+.4f g%s\n",
            FormatSimTime(c.t_us).c_str(), static_cast<double>(c.tmpr),
            static_cast<double>(c.settled), c.residual_before_g,
            static_cast<double>(c.settled) - c.residual_before_g, desk::ResultWord(c.result), regs,
            c.field_before, c.field_after, c.residual_after_g,
            c.from_motion ? "  from motion" : "");
}

// Every settled offset handed to AccAozHandle and what became of it.
void PrintAozCalls(FILE *out, const RunResult &r) {
    fprintf(out,
            "AOZ       %zu settled offsets handed over: %d programmed, %d refused (temperature), "
            "%d failed\n",
            r.aoz_calls.size(), r.programmed, r.refused, r.failed);
    if (!r.aoz_calls.empty()) {
        fprintf(out,
                "  time           temp       settled      truth        error     result      "
                "0x23 0x24  field         residual\n");
        size_t shown = 0;
        for (const AozCall &c : r.aoz_calls) {
            // Long runs: every programming, but only the first refusals and failures.
            if (c.result != 1 && shown >= 20) {
                continue;
            }
            shown++;
            PrintAozCall(out, c);
        }
        // Each skipped row is a refusal or failure, and all of them are still written to
        // events.csv by WriteEvents.
        if (shown < r.aoz_calls.size()) {
            fprintf(out, "  ... %zu more refusals or failures in events.csv\n",
                    r.aoz_calls.size() - shown);
        }
    }
    // The warning counts calls that reported success without writing both trim registers.
    if (r.false_success > 0) {
        fprintf(
            out,
            "  WARNING: %d programming(s) reported success without both trim registers written\n",
            r.false_success);
    }
}

// Where the run ended: the residual, the engine's estimate, the file, and
// the corrected Z while the device lay still.
void PrintEnd(FILE *out, const RunResult &r) {
    fprintf(out, "end       chip residual Z bias %+.4f g = %+.2f trim steps (%s one step)%s\n",
            r.final_residual_g, desk::InSteps(r.final_residual_g, r.step_g),
            desk::WithinOneStep(r.final_residual_g, r.step_g) ? "within" : "NOT within",
            r.daemon_running ? "" : "; the daemon is not running");
    // The concatenated string is a temporary that lives to the end of the full expression, so its
    // c_str stays valid through the fprintf.
    fprintf(out, "          engine's estimate %+.4f g, %+.4f g from the truth; AOZ file %s\n",
            static_cast<double>(r.final_offset_z),
            static_cast<double>(r.final_offset_z) - r.final_residual_g,
            r.aoz_file_at_end ? ("\"" + r.aoz_file_text + "\"").c_str() : "absent");
    // The still-time lines need at least one still cycle with the daemon writing back.
    if (r.still_all.n > 0) {
        fprintf(out, "still     corrected Z written back minus true Z: %s\n",
                StatsLine(r.still_all).c_str());
        // The line for the time since the last programming appears only if something was
        // programmed and still time followed it.
        if (r.programmed > 0 && r.still_since_program.n > 0) {
            fprintf(out, "          since the last programming: %s\n",
                    StatsLine(r.still_since_program).c_str());
        }
        fprintf(out, "          corrected Z of the wrong sign: %.1f %% of the still time\n",
                100.0 * r.StillWrongSignShare());
    } else {
        fprintf(out, "still     the device never lay still with the daemon writing back\n");
    }
}

}  // namespace

// The sections print in this order: chip and truth, AOZ calls, one line per process start, the end
// state, motion when the scenario has motion models, then the locked-write warning and the driver
// counts.
void PrintSummary(FILE *out, const RunResult &r) {
    PrintChip(out, r);
    PrintAozCalls(out, r);
    fprintf(out, "processes\n");
    for (const ProcessStart &ps : r.starts) {
        // A start that did not see the AOZ file says so instead of printing an empty quoted text.
        std::string file = ps.file_visible ? "AOZ file \"" + ps.file_text + "\"" : "no AOZ file";
        fprintf(out, "  %-13s %-8s %s: %s\n", FormatSimTime(ps.t_us).c_str(), ps.kind, file.c_str(),
                StartVerdict(ps).c_str());
    }
    PrintEnd(out, r);
    if (r.motion_models) {
        PrintMotion(out, r);
    }
    if (r.locked_writes > 0) {
        fprintf(
            out,
            "WARNING   %llu trim register writes came without the access value and were ignored\n",
            static_cast<unsigned long long>(r.locked_writes));
    }
    fprintf(
        out,
        "driver    %llu corrected records written back, %llu failed driver calls, %llu log lines\n",
        static_cast<unsigned long long>(r.set_data_count),
        static_cast<unsigned long long>(r.ioctl_failures),
        static_cast<unsigned long long>(r.log_lines));
}

// The keys written here are present in every run; the motion keys are added only when the scenario
// has motion models.
void PrintJson(FILE *out, const RunResult &r) {
    desk::Json j;
    j["scenario"] = r.scenario;
    j["origin"] = r.origin;
    j["seed"] = r.seed;
    j["duration_s"] = desk::Number(r.duration_us / 1e6, "%.3f");
    j["cycles"] = r.cycles;
    j["real_s"] = desk::Number(r.real_s, "%.3f");
    j["layout"] = r.layout;
    j["sensor_dir"] = r.sensor_dir;
    j["agz"] = r.agz;
    j["trim_step_g"] = G6(r.step_g);
    j["power_on_field"] = r.power_on_field;
    j["true_bias_g"] = G6(r.bias_start_g);
    j["true_bias_end_g"] = G6(r.bias_end_g);
    j["final_field"] = r.final_field;
    // The part of the residual the trim supplies: a residual of +0.002 g over a bias of +0.030 g
    // gives -0.028 g.
    j["trim_g"] = G6(r.final_residual_g - r.bias_end_g);
    j["final_residual_g"] = G6(r.final_residual_g);
    j["final_residual_steps"] = G6(desk::InSteps(r.final_residual_g, r.step_g));
    j["engine_offset_g"] = G6(r.final_offset_z);
    j["daemon_running"] = r.daemon_running;
    j["programmed"] = r.programmed;
    j["refused"] = r.refused;
    j["failed"] = r.failed;
    j["false_success"] = r.false_success;
    j["programmings"] = ProgrammingsJson(r);
    j["starts"] = StartsJson(r);
    j["still_error"] = StatsJson(r.still_all);
    j["still_error_since_program"] = StatsJson(r.still_since_program);
    j["still_wrong_sign_share"] = desk::Number(r.StillWrongSignShare(), "%.4f");
    j["aoz_file"] = TextOrNull(r.aoz_file_at_end, r.aoz_file_text);
    j["set_data_count"] = r.set_data_count;
    j["ioctl_failures"] = r.ioctl_failures;
    j["locked_writes"] = r.locked_writes;
    j["log_lines"] = r.log_lines;
    if (r.motion_models) {
        MotionJson(r, &j);
    }
    // The dump is followed by a newline, so the object ends a line.
    fputs((desk::Dump(j) + "\n").c_str(), out);
}

// All AOZ calls are written first, then all process starts, so rows are not in time order. Start
// rows carry NaN in the temperature, settled and truth columns, which the plot script declares
// missing, so no settled point is drawn for them.
bool WriteEvents(const std::string &path, const RunResult &r, std::string *error) {
    FILE *f = fopen(path.c_str(), "w");
    if (!f) {
        *error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    fputs("t_s,kind,temp_c,settled_g,truth_g,field_before,field_after\n", f);
    for (const AozCall &c : r.aoz_calls) {
        fprintf(f, "%.2f,%s,%.3f,%.6f,%.6f,%d,%d\n", c.t_us / 1e6, desk::ResultWord(c.result),
                static_cast<double>(c.tmpr), static_cast<double>(c.settled), c.residual_before_g,
                c.field_before, c.field_after);
    }
    for (const ProcessStart &ps : r.starts) {
        fprintf(f, "%.2f,%s,NaN,NaN,NaN,%d,%d\n", ps.t_us / 1e6, ps.kind, ps.field_before,
                ps.field_after);
    }
    // Write errors show through ferror, and buffered data is only flushed at fclose, so both must
    // succeed for the file to count as written.
    bool ok = !ferror(f);
    ok = fclose(f) == 0 && ok;
    if (!ok) {
        *error = "cannot write " + path + ": " + strerror(errno);
    }
    return ok;
}

namespace {

// The plot's x axis in hours for runs over three hours, else in minutes.
double PlotUnitS(const RunResult &r) {
    // A four-hour run plots 0 to 4 h; a two-hour run plots 0 to 120 min.
    return r.duration_us / 1e6 > 3 * 3600.0 ? 3600.0 : 60.0;
}

// The terminal, the axes and a vertical line at each programming (green) and
// each daemon restart (purple, dashed) on every panel.
void WritePlotSetup(FILE *f, const RunResult &r) {
    double total_s = r.duration_us / 1e6;
    double unit = PlotUnitS(r);
    fprintf(f, "# Draws trace.png from trace.csv and events.csv: gnuplot plot.gp\n");
    fprintf(f, "set terminal pngcairo size 1200,1000 font 'sans,10'\n");
    fprintf(f, "set output 'trace.png'\n");
    fprintf(f, "set datafile separator ','\n");
    fprintf(f, "set datafile missing 'NaN'\n");
    fprintf(f, "set key outside right top vertical width -2\n");
    fprintf(f, "set grid\n");
    fprintf(f, "set lmargin 11\nset rmargin 30\n");
    // The x range runs from zero to the run's length in the chosen unit.
    fprintf(f, "set xrange [0:%g]\n", total_s / unit);
    // Programming events and process starts as vertical lines on every panel.
    for (const AozCall &c : r.aoz_calls) {
        // Only programmings get a line; refusals and failures appear only as points in the offset
        // panel.
        if (c.result == 1) {
            fprintf(f, "set arrow from %g, graph 0 to %g, graph 1 nohead lc rgb '#2ca02c' lw 1.5\n",
                    c.t_us / 1e6 / unit, c.t_us / 1e6 / unit);
        }
    }
    for (const ProcessStart &ps : r.starts) {
        // A start at time zero is the first launch and gets no line, so only restarts are drawn.
        if (ps.t_us > 0) {
            fprintf(
                f,
                "set arrow from %g, graph 0 to %g, graph 1 nohead lc rgb '#9467bd' dt 2 lw 1.5\n",
                ps.t_us / 1e6 / unit, ps.t_us / 1e6 / unit);
        }
    }
}

// The three panels: Z, the offsets, the temperature and the AOZ field.
void WritePlotPanels(FILE *f, const RunResult &r) {
    double unit = PlotUnitS(r);
    bool hours = unit == 3600.0;
    // Keep the plot light: about 20000 points per curve whatever the run's length.
    unsigned long long every = r.cycles / 20000 + 1;
    fprintf(f,
            "set multiplot layout 3,1 title \"zcal-sim: scenario %s, seed %llu "
            "(green: programming, purple dashed: daemon restart)\"\n",
            r.scenario.c_str(), static_cast<unsigned long long>(r.seed));
    // The upper panels hide their x tick labels; the bottom panel turns them back on before its
    // plot.
    fprintf(f, "set ylabel 'Z (g)'\nset format x ''\n");
    fprintf(f,
            "plot 'trace.csv' every %llu::1 using ($1/%g):4 with dots lc rgb '#888888' title 'raw "
            "Z',\\\n"
            "     '' every %llu::1 using ($1/%g):6 with lines lc rgb '#1f77b4' title 'corrected Z "
            "written back',\\\n"
            "     '' every %llu::1 using ($1/%g):5 with lines lc rgb 'black' dt 2 title 'true Z'\n",
            every, unit, every, unit, every, unit);
    fprintf(f, "set ylabel 'Z offset (g)'\n");
    // Column 4 of events.csv is settled_g; rows whose kind is not 'programmed' go to the second
    // point series, and start rows drop out there as NaN.
    fprintf(f,
            "plot 'trace.csv' every %llu::1 using ($1/%g):11 with lines lc rgb '#d62728' lw 2 "
            "title 'true residual bias',\\\n"
            "     '' every %llu::1 using ($1/%g):7 with lines lc rgb '#1f77b4' title 'engine "
            "estimate',\\\n"
            "     'events.csv' every ::1 using ($1/%g):(strcol(2) eq 'programmed' ? $4 : NaN) "
            "with points pt 7 ps 1.2 lc rgb '#2ca02c' title 'settled, programmed',\\\n"
            "     'events.csv' every ::1 using ($1/%g):(strcol(2) eq 'programmed' ? NaN : $4) "
            "with points pt 6 ps 1.4 lw 2 lc rgb '#d62728' title 'settled, refused or failed'\n",
            every, unit, every, unit, unit, unit);
    fprintf(
        f,
        "set ylabel 'temperature (C)'\nset y2label 'AOZ field'\nset y2tics\nset ytics nomirror\n");
    // Room around both curves, so that a flat one doesn't hide in the frame.
    fprintf(f, "set yrange [%g:%g]\nset y2range [%d:%d]\n", floor(r.temp_min_c) - 2.0,
            ceil(r.temp_max_c) + 2.0, r.field_min - 2, r.field_max + 2);
    // The doubled percent sign writes a single '%g' into the script.
    fprintf(f, "set format x '%%g'\nset xlabel 'time (%s)'\n", hours ? "h" : "min");
    fprintf(
        f,
        "plot 'trace.csv' every %llu::1 using ($1/%g):9 with lines lc rgb '#ff7f0e' lw 2 title "
        "'chip temperature',\\\n"
        "     '' every %llu::1 using ($1/%g):10 axes x1y2 with steps lc rgb '#3b3b98' lw 2 title "
        "'AOZ field'\n",
        every, unit, every, unit);
    fprintf(f, "unset multiplot\n");
}

}  // namespace

// Writes plot.gp into |dir|, then hands it to desk::DrawPng for trace.png and returns its result
// and message. Failing to open or close the script returns false with the path and the system
// error.
bool DrawPlot(const std::string &dir, const RunResult &r, std::string *message) {
    std::string gp = dir + "/plot.gp";
    FILE *f = fopen(gp.c_str(), "w");
    if (!f) {
        *message = "cannot write " + gp + ": " + strerror(errno);
        return false;
    }
    WritePlotSetup(f, r);
    WritePlotPanels(f, r);
    // fclose flushes the buffered script, so a write error that shows only at close is still
    // reported.
    if (fclose(f) != 0) {
        *message = "cannot write " + gp + ": " + strerror(errno);
        return false;
    }

    return desk::DrawPng(dir, "trace.png", dir + "/trace.png",
                         "; the CSV is in " + dir + "/trace.csv", message);
}

}  // namespace sim
