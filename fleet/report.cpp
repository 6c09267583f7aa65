// The fleet report, made from the JSON lines alone: a single run and any set
// of shards merged give the same bytes.
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>

#include "desk/json.h"
#include "desk/plot.h"
#include "desk/score.h"
#include "fleet/fleet.h"

namespace fleet {

namespace {

// One device's line, parsed.
struct Dev {
    // |line| keeps the raw text so PrepareFolder can rewrite devices.jsonl unchanged; |ok| comes
    // from "ok", and a line without it counts as a failed run.
    desk::Json j;
    std::string line;
    int index = 0;
    bool ok = false;
    // A text field; "" when it is none.
    std::string S(const char *k) const {
        auto it = j.find(k);
        return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
    }
    // A number or flag is there (not null).
    bool Has(const char *k) const {
        auto it = j.find(k);
        // Strings and null count as absent, so a null time is left out of the medians.
        return it != j.end() && (it->is_number() || it->is_boolean());
    }
    // A number, a flag as 1 or 0; 0 when it is none.
    double N(const char *k) const {
        auto it = j.find(k);
        if (it == j.end()) {
            return 0.0;
        }
        if (it->is_boolean()) {
            return it->get<bool>() ? 1.0 : 0.0;
        }
        return it->is_number() ? it->get<double>() : 0.0;
    }
};

std::string Minutes(double s) {
    // Seconds become minutes with one decimal, so 90 s prints "1.5"; a non-finite value prints
    // "-".
    return std::isfinite(s) ? Fmt("%.1f", s / 60.0) : std::string("-");
}

std::string Pct(double part, double whole) {
    // 3 of 4 prints "75.0%"; with no successful runs it prints "-" instead of dividing by zero.
    return whole > 0 ? Fmt("%.1f%%", 100.0 * part / whole) : std::string("-");
}

// One row of a table: the devices of one class.
std::string Row(const std::string &label, const std::vector<const Dev *> &ds) {
    // Failed runs are counted only in the last column; every other column uses successful runs
    // only.
    int ok = 0, within = 0, worse = 0, failed_runs = 0, reboots = 0, lost = 0;
    long programmed = 0, refused = 0, outside = 0, failed = 0;
    double wrong = 0.0;
    std::vector<double> first, win, resid;
    for (const Dev *d : ds) {
        if (!d->ok) {
            failed_runs++;
            continue;
        }
        ok++;
        within += d->N("within_one_step") != 0.0;
        worse += d->N("made_worse") != 0.0;
        // Programmings are summed here and printed as a mean over successful runs.
        programmed += static_cast<long>(d->N("programmed"));
        refused += static_cast<long>(d->N("refused"));
        outside += static_cast<long>(d->N("outside_0_50C"));
        failed += static_cast<long>(d->N("failed"));
        reboots += static_cast<int>(d->N("reboots"));
        lost += static_cast<int>(d->N("lost"));
        wrong += d->N("wrong_sign_share");
        // Times are collected only where present, so the medians skip devices that never
        // programmed or never got within one step.
        if (d->Has("t_first_program_s")) {
            first.push_back(d->N("t_first_program_s"));
        }
        if (d->Has("t_within_s")) {
            win.push_back(d->N("t_within_s"));
        }
        resid.push_back(fabs(d->N("final_residual_steps")));
    }
    char b[512];
    // The widths must stay aligned with Table's two header lines; changing one format needs the
    // same change in the other.
    snprintf(b, sizeof b,
             "  %-15s %7zu %7s %6d %7.2f %7ld %7ld %7ld %9s %9s %8s %8.2f %5d/%-5d %5d\n",
             label.c_str(), ds.size(), Pct(within, ok).c_str(), worse,
             ok ? static_cast<double>(programmed) / ok : 0.0, refused, outside, failed,
             Minutes(desk::Median(first)).c_str(), Minutes(desk::Median(win)).c_str(),
             ok ? Fmt("%.2f%%", 100.0 * wrong / ok).c_str() : "-", ok ? desk::Median(resid) : 0.0,
             lost, reboots, failed_runs);
    return b;
}

std::string Table(const char *title, const char *key, const std::vector<std::string> &order,
                  const std::vector<Dev> &devs) {
    std::string s = std::string("by ") + title + "\n";
    char b[512];
    snprintf(b, sizeof b, "  %-15s %7s %7s %6s %7s %7s %7s %7s %9s %9s %8s %8s %11s %5s\n", "",
             "devices", "within", "worse", "progr", "refused", "outside", "failed", "1st prog",
             "within", "wrong", "median", "lost/reboot", "runs");
    s += b;
    snprintf(b, sizeof b, "  %-15s %7s %7s %6s %7s %7s %7s %7s %9s %9s %8s %8s %11s %5s\n", "", "",
             "1 step", "", "/device", "", "0-50 C", "", "min", "min", "sign", "|steps|", "",
             "fail");
    s += b;
    for (const std::string &cls : order) {
        std::vector<const Dev *> ds;
        for (const Dev &d : devs) {
            // String fields match directly; numeric fields such as layout become integer text, so
            // layout 3 matches "3".
            std::string v = d.S(key);
            if (v.empty() && d.Has(key)) {
                v = std::to_string(static_cast<long long>(d.N(key)));
            }
            if (v == cls) {
                ds.push_back(&d);
            }
        }
        // Classes with no devices are left out; devices whose class is not in |order| appear in no
        // row.
        if (!ds.empty()) {
            s += Row(cls, ds);
        }
    }
    return s + "\n";
}

}  // namespace

bool WriteFile(const std::string &path, const std::string &text, std::string *error) {
    // Binary mode truncates any older file; success needs every byte written and fclose to
    // succeed, since buffered data is only flushed there.
    FILE *f = fopen(path.c_str(), "wb");
    bool ok = f && fwrite(text.data(), 1, text.size(), f) == text.size();
    if (f && fclose(f) != 0) {
        ok = false;
    }
    if (!ok) {
        *error = "cannot write " + path + ": " + strerror(errno);
    }
    return ok;
}

bool MakeDir(const std::string &dir, std::string *error) {
    // EEXIST alone doesn't prove a folder, as a file of that name gives it too, so stat checks the
    // kind.
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        *error = "cannot create " + dir + ": " + strerror(errno);
        return false;
    }
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = dir + " is not a folder";
        return false;
    }
    return true;
}

namespace {

// Cumulative distributions per usage class, one gnuplot data block each.
std::string CdfData(const std::vector<std::string> &classes, const std::vector<Dev> &devs,
                    bool time_within) {
    std::string s;
    for (const std::string &cls : classes) {
        std::vector<double> v;
        // |n| counts every successful device of the class, including those that never got within
        // one step, so the within-time curve stops below 1. With 4 devices, two reaching at 0.5 h
        // and 1 h, the points are (0.5, 0.25) and (1, 0.5).
        size_t n = 0;
        for (const Dev &d : devs) {
            if (d.S("usage") != cls || !d.ok) {
                continue;
            }
            n++;
            if (!time_within) {
                v.push_back(fabs(d.N("final_residual_steps")));
            } else if (d.Has("t_within_s")) {
                v.push_back(d.N("t_within_s") / 3600.0);
            }
        }
        std::sort(v.begin(), v.end());
        s += "# " + cls + "\n";
        if (v.empty()) {
            s += "NaN NaN\n";  // an empty block would shift gnuplot's index
        }
        for (size_t i = 0; i < v.size(); i++) {
            s += Fmt("%.4f", v[i]) + " " + Fmt("%.5f", static_cast<double>(i + 1) / n) + "\n";
        }
        // Two blank lines end a gnuplot data block, so "index i" selects the i-th class.
        s += "\n\n";
    }
    return s;
}

// Class i is read from block i, so |classes| must be the list given to CdfData, in the same order.
std::string PlotScript(const std::vector<std::string> &classes, const std::string &title,
                       double duration_h) {
    std::string s =
        "# Draws residual-cdf.png and within-time.png: gnuplot plots.gp\n"
        "set terminal pngcairo size 1000,640 font 'sans,10'\n"
        "set key right bottom\nset grid\nset yrange [0:1]\n"
        "set ylabel 'share of the class'\n";
    auto plot = [&](const char *file, const char *png, const char *xlabel, const char *t,
                    const char *extra) {
        s += std::string("set output '") + png + "'\nset title '" + title + ": " + t + "'\n" +
             "set xlabel '" + xlabel + "'\n" + extra + "plot ";
        for (size_t i = 0; i < classes.size(); i++) {
            s += std::string(i ? ", \\\n     " : "") + "'" + file + "' index " + std::to_string(i) +
                 " using 1:2 with steps lw 2 title '" + classes[i] + "'";
        }
        s += "\n";
    };
    // The arrow at x 1 marks one trim step; the second plot unsets it and spans the run's
    // duration.
    plot("residual-cdf.dat", "residual-cdf.png", "|final residual Z bias| (trim steps)",
         "final residual by usage class (dashed: one trim step)",
         "set xrange [0:6]\nset arrow 1 from 1,0 to 1,1 nohead dt 2 lc rgb 'black'\n");
    plot("within-time.dat", "within-time.png", "time to within one step, to stay (h)",
         "time to within one step by usage class (the rest never got there)",
         ("unset arrow 1\nset xrange [0:" + Fmt("%g", duration_h) + "]\n").c_str());
    return s;
}

// Load: one Dev a line, each with the fields every line has. Returns 0, or
// 2 with |error|.
int LoadLines(const std::vector<std::string> &lines, const std::vector<std::string> &where,
              std::vector<Dev> *devs, std::string *error) {
    // |where| labels each line for messages; the first unparseable or foreign line stops the load.
    for (size_t k = 0; k < lines.size(); k++) {
        Dev d;
        d.line = lines[k];
        std::string why;
        if (!desk::ParseLine(lines[k], &d.j, &why)) {
            *error = where[k] + ": " + why;
            return 2;
        }
        // These are the keys CheckOneRun compares, so a line without them can't be checked as part
        // of a run.
        for (const char *key : {"device", "of", "seed", "duration_s"}) {
            if (!d.Has(key)) {
                *error = where[k] + ": not a zcal-fleet device line (no '" + key + "')";
                return 2;
            }
        }
        d.index = static_cast<int>(d.N("device"));
        d.ok = d.N("ok") != 0.0;
        devs->push_back(d);
    }
    if (devs->empty()) {
        *error = "no device lines";
        return 2;
    }
    // Stable, so duplicates keep their input order and sit side by side for CheckOneRun.
    std::stable_sort(devs->begin(), devs->end(),
                     [](const Dev &a, const Dev &b) { return a.index < b.index; });
    return 0;
}

// Check: the lines are one whole run, each device once. Returns 0, or 2
// with |error|.
int CheckOneRun(const std::vector<Dev> &devs, std::string *error) {
    // |devs| is never empty here because LoadLines refuses an empty set.
    const Dev &d0 = devs[0];
    const int of = static_cast<int>(d0.N("of"));
    for (const Dev &d : devs) {
        // Every line must share device 0's hash, seed, count and duration; a shard of another run
        // is refused.
        if (d.S("population_hash") != d0.S("population_hash") || d.N("seed") != d0.N("seed") ||
            d.N("of") != d0.N("of") || d.N("duration_s") != d0.N("duration_s")) {
            *error = "device " + std::to_string(d.index) +
                     " comes from another run (population, seed, device count or duration "
                     "differ from device " +
                     std::to_string(d0.index) + "'s)";
            return 2;
        }
    }
    for (size_t k = 0; k < devs.size(); k++) {
        // Sorted indices of a whole run are exactly 0..n-1. The first mismatch is a duplicate if
        // it equals its predecessor, else a gap: 0,1,3 reports device 2 missing; 0,1,1,2 reports
        // device 1 given twice.
        if (devs[k].index != static_cast<int>(k)) {
            bool dup = k > 0 && devs[k].index == devs[k - 1].index;
            *error = dup ? "device " + std::to_string(devs[k].index) + " is given twice"
                         : "device " + std::to_string(k) + " is missing (" +
                               std::to_string(devs.size()) + " of " + std::to_string(of) +
                               " devices given)";
            return 2;
        }
    }
    // Indices 0..n-1 can still fall short of "of": with of 5 and devices 0..3, device 4 is
    // reported missing.
    if (static_cast<int>(devs.size()) != of) {
        *error = "device " + std::to_string(devs.size()) + " is missing (" +
                 std::to_string(devs.size()) + " of " + std::to_string(of) + " devices given)";
        return 2;
    }
    return 0;
}

// Sum up: the headline, the column legend and the tables by class.
std::string Headline(const std::vector<Dev> &devs) {
    int ok = 0, within = 0, worse = 0, failed_runs = 0;
    std::vector<double> win;
    for (const Dev &d : devs) {
        if (!d.ok) {
            failed_runs++;
            continue;
        }
        ok++;
        within += d.N("within_one_step") != 0.0;
        worse += d.N("made_worse") != 0.0;
        if (d.Has("t_within_s")) {
            win.push_back(d.N("t_within_s"));
        }
    }
    // After CheckOneRun every line shares these values, so device 0's stand for the run.
    const Dev &d0 = devs[0];
    const int of = static_cast<int>(d0.N("of"));
    const double dur = d0.N("duration_s");
    std::string r;
    r += "zcal-fleet report: population " + d0.S("population") + " (" + d0.S("population_hash") +
         "), seed " + Fmt("%.0f", d0.N("seed")) + "\n";
    // Device-days are of times duration over 86400, so 1000 devices of 3 h give 125.0.
    r += std::to_string(of) + " devices of " + Fmt("%.2f", dur / 3600.0) + " h each (" +
         Fmt("%.1f", of * dur / 86400.0) + " device-days); " + std::to_string(failed_runs) +
         " runs failed\n";
    r += "within one step at the end: " + std::to_string(within) + " of " + std::to_string(ok) +
         " (" + Pct(within, ok) + "); made worse: " + std::to_string(worse) +
         "; median time to within one step: " + Minutes(desk::Median(win)) + " min\n\n";
    r += "Columns: within one step at the end; made worse (final residual above the power-on\n"
         "bias); programmings per device; AccAozHandle calls refused (farther from 25 C than the\n"
         "last programming), refused for a temperature outside 0-50 C, and failed (a register\n"
         "access failed); median time to the first programming and to within one step (to\n"
         "stay); mean share of still time with a wrong-sign corrected Z; median final |residual|\n"
         "in steps; programmed trims lost at reboots / reboots; runs that failed.\n\n";
    // Layouts 0..7, the range a population accepts, serve as the table's classes.
    std::vector<std::string> layouts;
    for (int i = 0; i <= 7; i++) {
        layouts.push_back(std::to_string(i));
    }
    r += Table("usage class", "usage", UsageClasses(), devs);
    r += Table("temperature", "temp", TempProfiles(), devs);
    r += Table("layout", "layout", layouts, devs);
    r += Table("injected fault", "fault", FaultKinds(), devs);
    return r;
}

// The misses, by cause and by whether a fault was injected.
std::string Misses(const std::vector<Dev> &devs) {
    // Per cause: first counts devices without an injected fault, second those with one. Only
    // successful runs not within one step count.
    std::map<std::string, std::pair<int, int>> causes;
    int misses = 0;
    for (const Dev &d : devs) {
        if (d.ok && d.N("within_one_step") == 0.0) {
            misses++;
            auto &c = causes[d.S("cause")];
            (d.S("fault") == "none" ? c.first : c.second)++;
        }
    }
    std::string r = "misses (not within one step at the end): " + std::to_string(misses) + "\n";
    char b[512];
    snprintf(b, sizeof b, "  %-22s %7s %9s %9s\n", "cause", "devices", "no fault", "injected");
    r += b;
    std::vector<std::pair<std::string, std::pair<int, int>>> cs(causes.begin(), causes.end());
    // Largest total first; stability keeps the map's alphabetical order among ties.
    std::stable_sort(cs.begin(), cs.end(), [](const auto &a, const auto &b) {
        return a.second.first + a.second.second > b.second.first + b.second.second;
    });
    for (const auto &c : cs) {
        snprintf(b, sizeof b, "  %-22s %7d %9d %9d\n", c.first.c_str(),
                 c.second.first + c.second.second, c.second.first, c.second.second);
        r += b;
    }
    return r;
}

// The ten worst devices and every failed run, each with the command that
// runs its scenario alone; |files| gets the devices whose scenario files go
// beside the report.
std::string WorstDevices(const std::vector<Dev> &devs, std::vector<const Dev *> *files) {
    // Only successful runs are ranked; failed runs are listed after them.
    std::vector<const Dev *> worst;
    for (const Dev &d : devs) {
        if (d.ok) {
            worst.push_back(&d);
        }
    }
    // By |final residual| descending, ties in device order, and at most ten are kept.
    std::stable_sort(worst.begin(), worst.end(), [](const Dev *a, const Dev *b) {
        return fabs(a->N("final_residual_steps")) > fabs(b->N("final_residual_steps"));
    });
    if (worst.size() > 10) {
        worst.resize(10);
    }
    std::string r =
        "\nworst devices (largest final residual; run a command in this folder to see one alone)\n";
    char b[512];
    snprintf(b, sizeof b, "  %6s %-13s %-9s %-13s %3s %4s %5s %8s %6s %7s  %-20s %s\n", "device",
             "usage", "temp", "fault", "lay", "agz", "fld0", "bias g", "noise", "steps", "cause",
             "command");
    r += b;
    *files = worst;
    for (const Dev *d : worst) {
        snprintf(b, sizeof b,
                 "  %6d %-13s %-9s %-13s %3.0f %4.0f %5.0f %+8.4f %6.4f %+7.2f  %-20s ", d->index,
                 d->S("usage").c_str(), d->S("temp").c_str(), d->S("fault").c_str(), d->N("layout"),
                 d->N("agz"), d->N("field0"), d->N("bias_g"), d->N("noise_g"),
                 d->N("final_residual_steps"), d->S("cause").c_str());
        r += b + ("zcal-sim --trace off worst/" + DeviceFileName(d->index)) + "\n";
    }
    bool failed_runs = false;
    for (const Dev &d : devs) {
        if (!d.ok) {
            r += failed_runs ? "" : "\nfailed runs (reported, not dropped)\n";
            failed_runs = true;
            r += "  device " + std::to_string(d.index) + ": " + d.S("error") +
                 "; reproduce: zcal-sim --trace off worst/" + DeviceFileName(d.index) + "\n";
            files->push_back(&d);
        }
    }
    return r;
}

// Empties |dir|/worst of earlier reports' scenario files, making the folders
// as needed; writes devices.jsonl. Returns 0, or 1 with |error|.
int PrepareFolder(const std::string &dir, const std::vector<Dev> &devs, std::string *error) {
    // Both folders are made before anything else is written into them.
    if (!MakeDir(dir, error) || !MakeDir(dir + "/worst", error)) {
        return 1;
    }
    if (DIR *dd = opendir((dir + "/worst").c_str())) {
        // Only this report's scenario files stay beside it.
        while (dirent *e = readdir(dd)) {
            // Only names starting "device-" are removed, so other files in worst/ stay.
            if (strncmp(e->d_name, "device-", 7) == 0) {
                unlink((dir + "/worst/" + e->d_name).c_str());
            }
        }
        closedir(dd);
    }
    std::string jsonl;
    for (const Dev &d : devs) {
        // Raw lines in device order, so merged shards and a single run give the same
        // devices.jsonl.
        jsonl += d.line + "\n";
    }
    return WriteFile(dir + "/devices.jsonl", jsonl, error) ? 0 : 1;
}

// Print: the scenario files, the plot data and script, report.txt, then the
// plots. Returns 0, or 1 with |error|.
int WriteOutputs(const std::string &dir, const std::vector<Dev> &devs,
                 const std::vector<const Dev *> &files, const std::string &report,
                 std::string *error) {
    for (const Dev *d : files) {
        // The scenario text is each line's "scenario" field; a line without one gives an empty
        // file.
        if (!WriteFile(dir + "/worst/" + DeviceFileName(d->index), d->S("scenario"), error)) {
            return 1;
        }
    }
    std::vector<std::string> classes;
    // Usage classes present on any line, failed or not, in UsageClasses order; the same list feeds
    // both data files and the script, so block indices match.
    for (const std::string &c : UsageClasses()) {
        for (const Dev &d : devs) {
            if (d.S("usage") == c) {
                classes.push_back(c);
                break;
            }
        }
    }
    const double duration_h = devs[0].N("duration_s") / 3600.0;
    if (!WriteFile(dir + "/residual-cdf.dat", CdfData(classes, devs, false), error) ||
        !WriteFile(dir + "/within-time.dat", CdfData(classes, devs, true), error) ||
        !WriteFile(dir + "/plots.gp", PlotScript(classes, devs[0].S("population"), duration_h),
                   error) ||
        !WriteFile(dir + "/report.txt", report, error)) {
        return 1;
    }
    // report.txt is written before gnuplot runs, so a gnuplot failure still leaves the text
    // report.
    int g = desk::RunGnuplot(dir, "plots.gp", "plots.log");
    // A missing gnuplot (exit 127) only prints a hint and still returns 0; any other nonzero exit
    // is an error.
    if (g == 127) {
        fprintf(stderr,
                "zcal-fleet: gnuplot is not installed, so no PNG (apt-get install gnuplot-nox; "
                "then: cd %s && gnuplot plots.gp)\n",
                dir.c_str());
    } else if (g != 0) {
        *error = "gnuplot failed on " + dir + "/plots.gp (see " + dir + "/plots.log)";
        return 1;
    }
    return 0;
}

}  // namespace

// Returns 2 for bad input and 1 for a writing failure; the folder is touched only after the lines
// load and check as one run.
int WriteReport(const std::vector<std::string> &lines, const std::vector<std::string> &where,
                const std::string &dir, FILE *out, std::string *error) {
    std::vector<Dev> devs;
    int rc = LoadLines(lines, where, &devs, error);
    if (rc == 0) {
        rc = CheckOneRun(devs, error);
    }
    if (rc == 0) {
        rc = PrepareFolder(dir, devs, error);
    }
    if (rc != 0) {
        return rc;
    }
    std::vector<const Dev *> files;
    const std::string report = Headline(devs) + Misses(devs) + WorstDevices(devs, &files) +
                               "\nplots: residual-cdf.png, within-time.png (data: "
                               "residual-cdf.dat, within-time.dat)\n";
    rc = WriteOutputs(dir, devs, files, report, error);
    // The report is printed only after every file was written.
    if (rc == 0 && out) {
        fputs(report.c_str(), out);
    }
    return rc;
}

}  // namespace fleet
