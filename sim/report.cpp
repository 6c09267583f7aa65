#include "sim/report.h"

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

// Length of the well-formed UTF-8 sequence at s[i], or 0.
size_t Utf8Length(const std::string &s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c >= 0xF0 && c <= 0xF4   ? 4
               : c >= 0xE0 && c <= 0xEF ? 3
               : c >= 0xC2 && c <= 0xDF ? 2
                                        : 0;
    if (n == 0 || i + n > s.size()) {
        return 0;
    }
    // No overlong forms, surrogates or code points above U+10FFFF.
    unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) ||
        (c == 0xF4 && c1 >= 0x90)) {
        return 0;
    }
    for (size_t k = 1; k < n; k++) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return n;
}

std::string JsonString(const std::string &s) {
    std::string o = "\"";
    for (size_t i = 0; i < s.size(); i++) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c >= 0x80 ? Utf8Length(s, i) : 1;
        if (c == '"' || c == '\\') {
            o += '\\';
            o += static_cast<char>(c);
        } else if (c < 0x20 || n == 0) {
            // Control bytes, and bytes that aren't UTF-8 (a garbled AOZ file)
            // taken as Latin-1, so the object stays valid JSON.
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            o += buf;
        } else {
            o.append(s, i, n);
            i += n - 1;
        }
    }
    return o + "\"";
}

// JSON has no NaN: such a number becomes null.
std::string JsonNumber(double v, const char *fmt = "%.6g") {
    if (!isfinite(v)) {
        return "null";
    }
    char buf[48];
    snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

const char *ResultWord(int result) {
    return result == 1 ? "programmed" : result == 0 ? "refused" : "failed";
}

std::string StatsLine(const ErrorStats &s) {
    char buf[160];
    // Under a second, in hundredths: 0.12 s of still time is not "0 s".
    const double span_s = static_cast<double>(s.span_us) / 1e6;
    snprintf(buf, sizeof buf,
             span_s < 1.0 ? "mean %+.4f g, rms %.4f g, max %.4f g over %.2f s"
                          : "mean %+.4f g, rms %.4f g, max %.4f g over %.0f s",
             s.Mean(), s.Rms(), s.max_abs, span_s);
    return buf;
}

std::string StatsJson(const ErrorStats &s) {
    return "{\"cycles\":" + std::to_string(s.n) +
           ",\"seconds\":" + JsonNumber(static_cast<double>(s.span_us) / 1e6) +
           ",\"mean_g\":" + JsonNumber(s.Mean()) + ",\"rms_g\":" + JsonNumber(s.Rms()) +
           ",\"max_abs_g\":" + JsonNumber(s.max_abs) + "}";
}

std::string StartVerdict(const ProcessStart &ps) {
    if (!ps.accepted) {
        return "the daemon did not start (device not opened or not identified)";
    }
    if (!ps.first_sample) {
        return "no valid sample before the run ended";
    }
    char buf[200];
    if (StartRestoredTrim(ps)) {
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
        snprintf(buf, sizeof buf, "nothing restored: trim %d, the programmed %d is LOST",
                 ps.field_after, ps.field_expected);
    } else {
        snprintf(buf, sizeof buf, "nothing restored; the chip holds trim %d", ps.field_after);
    }
    return buf;
}

// True when an executable |name| is in one of PATH's folders.
bool OnPath(const char *name) {
    const char *path = getenv("PATH");
    if (path == nullptr) {
        return false;
    }
    std::string dirs = path;
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        std::string dir = dirs.substr(start, end - start);
        std::string file = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (access(file.c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

int RunGnuplot(const std::string &dir, const char *script, const char *log_name) {
    // Looked up first, so a machine without gnuplot never forks for nothing.
    if (!OnPath("gnuplot")) {
        return 127;
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) {
            _exit(126);
        }
        // gnuplot's chatter goes to its log, not into the summary.
        int log = open(log_name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (log >= 0) {
            dup2(log, STDERR_FILENO);
            dup2(log, STDOUT_FILENO);
            close(log);
        }
        execlp("gnuplot", "gnuplot", script, static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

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
    double share = r.moving_cycles > 0 ? 100.0 * static_cast<double>(r.moving_judged_still) /
                                             static_cast<double>(r.moving_cycles)
                                       : 0.0;
    fprintf(out,
            "motion    truly moving %.0f s: the engine judged its window still in %.1f %% of "
            "those cycles\n",
            static_cast<double>(r.moving_us) / 1e6, share);
    // A recorded device rests at its own level, which may not be 1 g.
    const char *level = r.played.empty() ? "1 g" : "1 g (a recording's own resting |a|)";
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
    fprintf(out, "%s",
            r.played.empty()
                ? "          (still: no motion model, turn or move in the 2 s before, and a "
                  "recording steady within 0.04 g for 2 s)\n"
                : "          (still: no motion model, turn or move in the 2 s before, and a "
                  "recording steady for 2 s: no axis spanning 0.04 g in 0.4 s or varying by "
                  "0.01 g over 1 s)\n");
}

}  // namespace

bool StartRestoredTrim(const ProcessStart &ps) {
    return ps.accepted && ps.first_sample && ps.start_wrote && ps.has_expected &&
           ps.field_after == ps.field_expected;
}

void PrintSummary(FILE *out, const RunResult &r) {
    double steps = r.step_g > 0.0 ? r.final_residual_g / r.step_g : 0.0;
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
            r.bias_start_g, r.step_g > 0 ? r.bias_start_g / r.step_g : 0.0);
    if (r.bias_end_g != r.bias_start_g) {
        fprintf(out, ", drifting to %+.4f g", r.bias_end_g);
    }
    fputc('\n', out);

    fprintf(out,
            "AOZ       %zu settled offsets handed over: %d programmed, %d refused (temperature), "
            "%d failed\n",
            r.aoz_calls.size(), r.programmed, r.refused, r.failed);
    if (!r.aoz_calls.empty()) {
        fprintf(out,
                "  time           temp       settled      truth        error     result      "
                "0x23 0x24  field         residual\n");
        size_t shown = 0;
        for (size_t i = 0; i < r.aoz_calls.size(); i++) {
            const AozCall &c = r.aoz_calls[i];
            // Long runs: every programming, but only the first refusals and failures.
            if (c.result != 1 && shown >= 20) {
                continue;
            }
            shown++;
            char r23[8] = " -  ";
            char r24[8] = " -  ";
            if (c.wrote23) {
                snprintf(r23, sizeof r23, "0x%02X", c.reg23);
            }
            if (c.wrote24) {
                snprintf(r24, sizeof r24, "0x%02X", c.reg24);
            }
            char regs[16];
            snprintf(regs, sizeof regs, "%s %s", r23, r24);
            fprintf(
                out,
                "  %-13s %6.2f C  %+.5f g  %+.5f g  %+.5f  %-10s  %-9s  %4d -> %-4d  %+.4f g%s\n",
                FormatSimTime(c.t_us).c_str(), static_cast<double>(c.tmpr),
                static_cast<double>(c.settled), c.residual_before_g,
                static_cast<double>(c.settled) - c.residual_before_g, ResultWord(c.result), regs,
                c.field_before, c.field_after, c.residual_after_g,
                c.from_motion ? "  from motion" : "");
        }
        if (shown < r.aoz_calls.size()) {
            fprintf(out, "  ... %zu more refusals or failures in events.csv\n",
                    r.aoz_calls.size() - shown);
        }
    }
    if (r.false_success > 0) {
        fprintf(
            out,
            "  WARNING: %d programming(s) reported success without both trim registers written\n",
            r.false_success);
    }

    fprintf(out, "processes\n");
    for (const ProcessStart &ps : r.starts) {
        std::string file = ps.file_visible ? "AOZ file \"" + ps.file_text + "\"" : "no AOZ file";
        fprintf(out, "  %-13s %-8s %s: %s\n", FormatSimTime(ps.t_us).c_str(), ps.kind, file.c_str(),
                StartVerdict(ps).c_str());
    }

    fprintf(out, "end       chip residual Z bias %+.4f g = %+.2f trim steps (%s one step)%s\n",
            r.final_residual_g, steps, fabs(steps) <= 1.0 ? "within" : "NOT within",
            r.daemon_running ? "" : "; the daemon is not running");
    fprintf(out, "          engine's estimate %+.4f g, %+.4f g from the truth; AOZ file %s\n",
            static_cast<double>(r.final_offset_z),
            static_cast<double>(r.final_offset_z) - r.final_residual_g,
            r.aoz_file_at_end ? ("\"" + r.aoz_file_text + "\"").c_str() : "absent");
    if (r.still_all.n > 0) {
        fprintf(out, "still     corrected Z written back minus true Z: %s\n",
                StatsLine(r.still_all).c_str());
        if (r.programmed > 0 && r.still_since_program.n > 0) {
            fprintf(out, "          since the last programming: %s\n",
                    StatsLine(r.still_since_program).c_str());
        }
        fprintf(out, "          corrected Z of the wrong sign: %.1f %% of the still time\n",
                100.0 * r.StillWrongSignShare());
    } else {
        fprintf(out, "still     the device never lay still with the daemon writing back\n");
    }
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

void PrintJson(FILE *out, const RunResult &r) {
    std::string j = "{";
    j += "\"scenario\":" + JsonString(r.scenario);
    j += ",\"origin\":" + JsonString(r.origin);
    j += ",\"seed\":" + std::to_string(r.seed);
    j += ",\"duration_s\":" + JsonNumber(r.duration_us / 1e6, "%.3f");
    j += ",\"cycles\":" + std::to_string(r.cycles);
    j += ",\"real_s\":" + JsonNumber(r.real_s, "%.3f");
    j += ",\"layout\":" + std::to_string(r.layout);
    j += ",\"sensor_dir\":" + std::to_string(r.sensor_dir);
    j += ",\"agz\":" + std::to_string(r.agz);
    j += ",\"trim_step_g\":" + JsonNumber(r.step_g);
    j += ",\"power_on_field\":" + std::to_string(r.power_on_field);
    j += ",\"true_bias_g\":" + JsonNumber(r.bias_start_g);
    j += ",\"true_bias_end_g\":" + JsonNumber(r.bias_end_g);
    j += ",\"final_field\":" + std::to_string(r.final_field);
    j += ",\"trim_g\":" + JsonNumber(r.final_residual_g - r.bias_end_g);
    j += ",\"final_residual_g\":" + JsonNumber(r.final_residual_g);
    j +=
        ",\"final_residual_steps\":" + JsonNumber(r.step_g > 0 ? r.final_residual_g / r.step_g : 0);
    j += ",\"engine_offset_g\":" + JsonNumber(r.final_offset_z);
    j += ",\"daemon_running\":" + std::string(r.daemon_running ? "true" : "false");
    j += ",\"programmed\":" + std::to_string(r.programmed);
    j += ",\"refused\":" + std::to_string(r.refused);
    j += ",\"failed\":" + std::to_string(r.failed);
    j += ",\"false_success\":" + std::to_string(r.false_success);
    j += ",\"programmings\":[";
    bool first = true;
    for (const AozCall &c : r.aoz_calls) {
        j += first ? "" : ",";
        first = false;
        j += "{\"t_s\":" + JsonNumber(c.t_us / 1e6, "%.2f");
        j += ",\"temp_c\":" + JsonNumber(c.tmpr);
        j += ",\"settled_g\":" + JsonNumber(c.settled);
        j += ",\"truth_g\":" + JsonNumber(c.residual_before_g);
        j += ",\"result\":" + std::to_string(c.result);
        j += ",\"reg23\":" + (c.wrote23 ? std::to_string(c.reg23) : std::string("null"));
        j += ",\"reg24\":" + (c.wrote24 ? std::to_string(c.reg24) : std::string("null"));
        j += ",\"field_before\":" + std::to_string(c.field_before);
        j += ",\"field_after\":" + std::to_string(c.field_after);
        j += ",\"residual_after_g\":" + JsonNumber(c.residual_after_g) + "}";
    }
    j += "],\"starts\":[";
    first = true;
    for (const ProcessStart &ps : r.starts) {
        j += first ? "" : ",";
        first = false;
        j += "{\"t_s\":" + JsonNumber(ps.t_us / 1e6, "%.2f");
        j += ",\"kind\":" + JsonString(ps.kind);
        j += ",\"aoz_file\":" + (ps.file_visible ? JsonString(ps.file_text) : std::string("null"));
        j += ",\"accepted\":" + std::string(ps.accepted ? "true" : "false");
        j += ",\"first_sample\":" + std::string(ps.first_sample ? "true" : "false");
        j += ",\"start_wrote\":" + std::string(ps.start_wrote ? "true" : "false");
        j += ",\"field_before\":" + std::to_string(ps.field_before);
        j += ",\"field_power_on\":" + std::to_string(ps.field_power_on);
        j += ",\"field_after\":" + std::to_string(ps.field_after);
        j += ",\"restored\":" + std::string(StartRestoredTrim(ps) ? "true" : "false") + "}";
    }
    j += "],\"still_error\":" + StatsJson(r.still_all);
    j += ",\"still_error_since_program\":" + StatsJson(r.still_since_program);
    j += ",\"still_wrong_sign_share\":" + JsonNumber(r.StillWrongSignShare(), "%.4f");
    j += ",\"aoz_file\":" + (r.aoz_file_at_end ? JsonString(r.aoz_file_text) : std::string("null"));
    j += ",\"set_data_count\":" + std::to_string(r.set_data_count);
    j += ",\"ioctl_failures\":" + std::to_string(r.ioctl_failures);
    j += ",\"locked_writes\":" + std::to_string(r.locked_writes);
    j += ",\"log_lines\":" + std::to_string(r.log_lines);
    if (r.motion_models) {
        j += ",\"moving_s\":" + JsonNumber(static_cast<double>(r.moving_us) / 1e6, "%.2f");
        j += ",\"moving_cycles\":" + std::to_string(r.moving_cycles);
        j += ",\"moving_judged_still\":" + std::to_string(r.moving_judged_still);
        j += ",\"settled_from_motion\":" + std::to_string(r.settled_from_motion);
        j += ",\"settled_from_motion_error\":" + StatsJson(r.settled_from_motion_error);
        j += ",\"recordings\":[";
        for (size_t i = 0; i < r.played.size(); i++) {
            const PlayedSpan &p = r.played[i];
            j += i ? "," : "";
            j += "{\"from_s\":" + JsonNumber(p.t0_us / 1e6, "%.2f") +
                 ",\"to_s\":" + JsonNumber(p.t1_us / 1e6, "%.2f") +
                 ",\"source\":" + JsonString(p.source) + ",\"rate_hz\":" + JsonNumber(p.rate_hz) +
                 ",\"units\":" + JsonString(p.units) +
                 ",\"with_noise\":" + (p.with_noise ? "true" : "false") +
                 ",\"apparent_z_offset_g\":" +
                 (p.BothFaces() ? JsonNumber((p.rest_z_up + p.rest_z_down) / 2.0)
                                : std::string("null")) +
                 "}";
        }
        j += "]";
    }
    j += "}\n";
    fputs(j.c_str(), out);
}

bool WriteEvents(const std::string &path, const RunResult &r, std::string *error) {
    FILE *f = fopen(path.c_str(), "w");
    if (!f) {
        *error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    fputs("t_s,kind,temp_c,settled_g,truth_g,field_before,field_after\n", f);
    for (const AozCall &c : r.aoz_calls) {
        fprintf(f, "%.2f,%s,%.3f,%.6f,%.6f,%d,%d\n", c.t_us / 1e6, ResultWord(c.result),
                static_cast<double>(c.tmpr), static_cast<double>(c.settled), c.residual_before_g,
                c.field_before, c.field_after);
    }
    for (const ProcessStart &ps : r.starts) {
        fprintf(f, "%.2f,%s,NaN,NaN,NaN,%d,%d\n", ps.t_us / 1e6, ps.kind, ps.field_before,
                ps.field_after);
    }
    bool ok = !ferror(f);
    ok = fclose(f) == 0 && ok;
    if (!ok) {
        *error = "cannot write " + path + ": " + strerror(errno);
    }
    return ok;
}

bool DrawPlot(const std::string &dir, const RunResult &r, std::string *message) {
    std::string gp = dir + "/plot.gp";
    FILE *f = fopen(gp.c_str(), "w");
    if (!f) {
        *message = "cannot write " + gp + ": " + strerror(errno);
        return false;
    }
    double total_s = r.duration_us / 1e6;
    bool hours = total_s > 3 * 3600.0;
    double unit = hours ? 3600.0 : 60.0;
    // Keep the plot light: about 20000 points per curve whatever the run's length.
    unsigned long long every = r.cycles / 20000 + 1;
    fprintf(f, "# Draws trace.png from trace.csv and events.csv: gnuplot plot.gp\n");
    fprintf(f, "set terminal pngcairo size 1200,1000 font 'sans,10'\n");
    fprintf(f, "set output 'trace.png'\n");
    fprintf(f, "set datafile separator ','\n");
    fprintf(f, "set datafile missing 'NaN'\n");
    fprintf(f, "set key outside right top vertical width -2\n");
    fprintf(f, "set grid\n");
    fprintf(f, "set lmargin 11\nset rmargin 30\n");
    fprintf(f, "set xrange [0:%g]\n", total_s / unit);
    // Programming events and process starts as vertical lines on every panel.
    for (const AozCall &c : r.aoz_calls) {
        if (c.result == 1) {
            fprintf(f, "set arrow from %g, graph 0 to %g, graph 1 nohead lc rgb '#2ca02c' lw 1.5\n",
                    c.t_us / 1e6 / unit, c.t_us / 1e6 / unit);
        }
    }
    for (const ProcessStart &ps : r.starts) {
        if (ps.t_us > 0) {
            fprintf(
                f,
                "set arrow from %g, graph 0 to %g, graph 1 nohead lc rgb '#9467bd' dt 2 lw 1.5\n",
                ps.t_us / 1e6 / unit, ps.t_us / 1e6 / unit);
        }
    }
    fprintf(f,
            "set multiplot layout 3,1 title \"zcal-sim: scenario %s, seed %llu "
            "(green: programming, purple dashed: daemon restart)\"\n",
            r.scenario.c_str(), static_cast<unsigned long long>(r.seed));
    fprintf(f, "set ylabel 'Z (g)'\nset format x ''\n");
    fprintf(f,
            "plot 'trace.csv' every %llu::1 using ($1/%g):4 with dots lc rgb '#888888' title 'raw "
            "Z',\\\n"
            "     '' every %llu::1 using ($1/%g):6 with lines lc rgb '#1f77b4' title 'corrected Z "
            "written back',\\\n"
            "     '' every %llu::1 using ($1/%g):5 with lines lc rgb 'black' dt 2 title 'true Z'\n",
            every, unit, every, unit, every, unit);
    fprintf(f, "set ylabel 'Z offset (g)'\n");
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
    fprintf(f, "set format x '%%g'\nset xlabel 'time (%s)'\n", hours ? "h" : "min");
    fprintf(
        f,
        "plot 'trace.csv' every %llu::1 using ($1/%g):9 with lines lc rgb '#ff7f0e' lw 2 title "
        "'chip temperature',\\\n"
        "     '' every %llu::1 using ($1/%g):10 axes x1y2 with steps lc rgb '#3b3b98' lw 2 title "
        "'AOZ field'\n",
        every, unit, every, unit);
    fprintf(f, "unset multiplot\n");
    if (fclose(f) != 0) {
        *message = "cannot write " + gp + ": " + strerror(errno);
        return false;
    }

    // A picture from an earlier run must not pass for this one's.
    std::string png = dir + "/trace.png";
    if (unlink(png.c_str()) != 0 && errno != ENOENT) {
        *message = "cannot replace " + png + ": " + strerror(errno);
        return false;
    }
    int rc = RunGnuplot(dir, "plot.gp", "plot.log");
    if (rc == 127) {
        *message =
            "gnuplot is not installed, so no PNG: install it (apt-get install gnuplot-nox) "
            "and run: cd " +
            dir + " && gnuplot plot.gp";
        return true;
    }
    if (rc != 0) {
        *message = "gnuplot failed on " + gp + " (see " + dir + "/plot.log); the CSV is in " + dir +
                   "/trace.csv";
        return false;
    }
    *message = dir + "/trace.png";
    return true;
}

}  // namespace sim
