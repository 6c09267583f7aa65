/*
 * Implements the zcal-sim command line. Options are parsed into CliArgs and the scenario is
 * loaded. The run then either writes a motion recording, prints a motion-stats table, or goes
 * through the full run path. That path prepares the output and data folders, opens the log and
 * trace, runs the scenario, closes the files, and writes the summaries, events and plot. Each step
 * returns kGoOn to continue or an exit status to stop: 2 for command-line and scenario errors, 1
 * for file or run failures, and 0 after --list or --help.
 */
#include "sim/cli.h"

#include <dirent.h>
#include <errno.h>
#include <getopt.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "device/catalogue.h"
#include "device/motion.h"
#include "device/motion_stats.h"
#include "device/run.h"
#include "sim/report.h"

namespace sim {

using namespace device;

namespace {

// Marks a folder as zcal-sim's own, so a later run may refresh its files.
constexpr const char *kMarker = ".zcal-sim-out";

const char kUsage[] =
    "Usage: zcal-sim [OPTION]... [SCENARIO]\n"
    "Runs the zcal daemon (polling loop, calibration engine, AOZ programming) against a\n"
    "simulated accelerometer on a virtual clock, and reports how well it calibrated.\n"
    "\n"
    "SCENARIO is a built-in scenario's name (see --list) or a scenario file; the\n"
    "default is the first built-in one. sim/README.md describes the file format.\n"
    "\n"
    "  -s, --scenario=NAME|FILE  the same as the SCENARIO argument\n"
    "      --seed=N              noise seed (default: the scenario's)\n"
    "  -t, --duration=TIME       simulated time, e.g. 90s, 30m, 24h (default: the scenario's)\n"
    "  -o, --out=DIR             output folder (default: zcal-sim-out); holds summary.txt,\n"
    "                            summary.json, daemon.log, events.csv and with the trace\n"
    "                            trace.csv, plot.gp and trace.png\n"
    "      --trace=on|off        write the per-cycle CSV and its plot (default: on)\n"
    "      --data-dir=DIR        folder standing in for /data/misc (default: OUT/data,\n"
    "                            its AOZ file removed before each run); keep one\n"
    "                            across runs to see the AOZ file restored\n"
    "      --log=FILE            write the daemon's log lines to FILE (default: OUT/daemon.log);\n"
    "                            an existing FILE is replaced only with --force\n"
    "  -q, --quiet               don't print the daemon's log lines\n"
    "      --json                print only the summary, as one JSON object\n"
    "      --force               write into an existing folder that zcal-sim did not make,\n"
    "                            replace an existing --log FILE, and replace the AOZ file\n"
    "                            in --data-dir when the scenario brings its own\n"
    "      --write-motion=FILE   write the scenario's true acceleration (x,y,z per line) to\n"
    "                            FILE instead of running the daemon: a recording for 'play'\n"
    "      --motion-rate=HZ      its sample rate (default: 50)\n"
    "      --motion-units=U      g, m/s2 or counts:PER_G (default: g)\n"
    "      --motion-stats        instead of running the daemon, measure the scenario's motion\n"
    "                            against the engine's stillness gate: a table row for each\n"
    "                            model or recording it starts\n"
    "      --list                name the built-in scenarios\n"
    "  -h, --help                show this help\n";

// stat follows symbolic links, while Exists uses lstat, so a dangling link counts as existing but
// not as a folder.
bool IsDir(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string &p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

// Lists the entries of |dir| other than . and ..; false when it can't be read.
bool ListDir(const std::string &dir, std::vector<std::string> *names) {
    DIR *d = opendir(dir.c_str());
    if (!d) {
        return false;
    }
    // readdir's end and its failure look alike but for errno; a folder that
    // could not be listed must not pass for an empty one.
    for (;;) {
        errno = 0;
        struct dirent *e = readdir(d);
        if (e == nullptr) {
            break;
        }
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
            names->push_back(e->d_name);
        }
    }
    // errno is saved before closedir, which may change it.
    int err = errno;
    closedir(d);
    errno = err;  // for the caller's message
    return err == 0;
}

// mkdir -p: |dir| and any missing folder above it.
int MakeFolders(const std::string &dir) {
    // Searching from index 1 keeps an absolute path's leading slash from producing an empty
    // prefix. For example, "a/b/c" creates "a" and then "a/b" if they are missing, and the final
    // mkdir makes "a/b/c".
    for (size_t slash = dir.find('/', 1); slash != std::string::npos;
         slash = dir.find('/', slash + 1)) {
        std::string up = dir.substr(0, slash);
        if (!IsDir(up) && mkdir(up.c_str(), 0777) != 0 && errno != EEXIST) {
            return -1;
        }
    }
    return mkdir(dir.c_str(), 0777);
}

// Makes |dir| ready for this run's files. Refuses a folder with files that
// aren't ours unless |force|.
bool PrepareOutDir(const std::string &dir, bool force, std::string *error) {
    if (!Exists(dir)) {
        if (MakeFolders(dir) != 0) {
            *error = "cannot create output folder " + dir + ": " + strerror(errno);
            return false;
        }
    } else if (!IsDir(dir)) {
        *error = "output path " + dir + " exists and is not a folder";
        return false;
    } else {
        std::vector<std::string> names;
        if (!ListDir(dir, &names)) {
            *error = "cannot read output folder " + dir + ": " + strerror(errno);
            return false;
        }
        // An empty folder is accepted even without the marker. A nonempty one needs the marker or
        // --force.
        bool ours = Exists(dir + "/" + kMarker);
        if (!names.empty() && !ours && !force) {
            *error = "output folder " + dir +
                     " already holds files that zcal-sim did not write; choose another with "
                     "--out, or pass --force to write into it";
            return false;
        }
    }
    // The marker is written on every path through this function, so any folder used once counts as
    // ours next time.
    std::string marker = dir + "/" + kMarker;
    FILE *f = fopen(marker.c_str(), "w");
    if (!f) {
        *error = "cannot write to output folder " + dir + ": " + strerror(errno);
        return false;
    }
    fputs("Written by zcal-sim; its files here are replaced by the next run.\n", f);
    if (fclose(f) != 0) {
        *error = "cannot write to output folder " + dir + ": " + strerror(errno);
        return false;
    }
    return true;
}

// The default data folder lives inside the output folder and starts without
// an AOZ file. Only the daemon's own files (lookupaoz.dat and its temporary
// companions) are removed: a folder given with --force may hold other things.
bool PrepareDefaultDataDir(const std::string &dir, std::string *error) {
    if (!Exists(dir) && mkdir(dir.c_str(), 0777) != 0) {
        *error = "cannot create data folder " + dir + ": " + strerror(errno);
        return false;
    }
    std::vector<std::string> names;
    if (!ListDir(dir, &names)) {
        *error = "cannot read data folder " + dir + ": " + strerror(errno);
        return false;
    }
    for (const std::string &n : names) {
        std::string p = dir + "/" + n;
        // The prefix test matches lookupaoz.dat and any file whose name starts with it; folders
        // with such names are left alone.
        if (n.rfind("lookupaoz.dat", 0) == 0 && !IsDir(p) && unlink(p.c_str()) != 0) {
            *error = "cannot empty data folder " + dir + ": " + strerror(errno);
            return false;
        }
    }
    return true;
}

FILE *OpenForWrite(const std::string &path, std::string *error) {
    FILE *f = fopen(path.c_str(), "w");
    if (!f) {
        *error = "cannot write " + path + ": " + strerror(errno);
    }
    return f;
}

// Writes |path| with |print|; false with |error| set when any of it failed.
bool WriteReport(const std::string &path, const RunResult &res,
                 void (*print)(FILE *, const RunResult &), std::string *error) {
    FILE *f = OpenForWrite(path, error);
    if (!f) {
        return false;
    }
    print(f, res);
    // ferror is read before fclose, which releases the stream. The fclose is written first in the
    // && so that it always runs.
    bool ok = !ferror(f);
    ok = fclose(f) == 0 && ok;
    if (!ok) {
        *error = "cannot write " + path + ": " + strerror(errno);
    }
    return ok;
}

// Returned by the steps of SimCliMain when the run goes on; any other value
// is the exit status.
constexpr int kGoOn = -1;

// Returns |status| so that callers can write return Fail(...).
int Fail(FILE *err, int status, const std::string &message) {
    fprintf(err, "zcal-sim: %s\n", message.c_str());
    return status;
}

// What the command line asked for.
struct CliArgs {
    // Stays empty unless given by -s or as the positional argument; ParseArgs then fills in the
    // first built-in name.
    std::string scenario_arg;
    std::string out_dir = "zcal-sim-out";
    std::string data_dir;
    std::string log_path;
    bool trace = true;
    bool quiet = false;
    bool json = false;
    bool force = false;
    std::string motion_path;  // --write-motion
    double motion_rate = 50.0;
    // Set by ParseMotionUnits: the factor from one recorded unit to g, so counts:1000 gives 0.001.
    double motion_g_per_unit = 1.0;
    std::string motion_units = "g";
    bool motion_stats = false;
    RunOptions opt;  // seed and duration; the rest is filled once the files are open
};

// Options with no short form get capital or unused letters as codes, which ApplyOption switches
// on. Only s, t, o, q and h are accepted as short options.
const struct option kOptions[] = {
    {"scenario", required_argument, nullptr, 's'},
    {"seed", required_argument, nullptr, 'S'},
    {"duration", required_argument, nullptr, 't'},
    {"out", required_argument, nullptr, 'o'},
    {"trace", required_argument, nullptr, 'T'},
    {"data-dir", required_argument, nullptr, 'D'},
    {"log", required_argument, nullptr, 'L'},
    {"quiet", no_argument, nullptr, 'q'},
    {"json", no_argument, nullptr, 'j'},
    {"force", no_argument, nullptr, 'f'},
    {"write-motion", required_argument, nullptr, 'M'},
    {"motion-rate", required_argument, nullptr, 'R'},
    {"motion-units", required_argument, nullptr, 'U'},
    {"motion-stats", no_argument, nullptr, 'm'},
    {"list", no_argument, nullptr, 'l'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// Big enough that a day's 300 MB trace costs few write calls.
char g_trace_buffer[1 << 16];

// Base 0 accepts decimal, 0x hex and leading-zero octal, so "0x10" gives 16. An empty string,
// trailing text or an overflow is rejected.
bool ParseSeed(const char *arg, RunOptions *opt) {
    char *end = nullptr;
    errno = 0;
    unsigned long long s = strtoull(arg, &end, 0);
    // strtoull takes "-1" as a huge number; a seed has no sign.
    if (arg[0] == '\0' || arg[0] == '-' || *end != '\0' || errno != 0) {
        return false;
    }
    opt->seed_given = true;
    opt->seed = s;
    return true;
}

bool ParseOnOff(const char *arg, bool *on) {
    if (strcmp(arg, "on") == 0) {
        *on = true;
    } else if (strcmp(arg, "off") == 0) {
        *on = false;
    } else {
        return false;
    }
    return true;
}

bool ParseMotionUnits(const char *arg, CliArgs *a) {
    a->motion_units = arg;
    if (strcmp(arg, "g") == 0) {
        a->motion_g_per_unit = 1.0;
        return true;
    }
    if (strcmp(arg, "m/s2") == 0) {
        a->motion_g_per_unit = 1.0 / 9.80665;
        return true;
    }
    // "counts:" with nothing after it parses as 0, which the positive test rejects. "counts:1000"
    // gives 0.001 g per unit and the label "counts 1000".
    if (strncmp(arg, "counts:", 7) == 0) {
        char *end = nullptr;
        double per_g = strtod(arg + 7, &end);
        if (*end == '\0' && per_g > 0.0 && per_g < 1e9) {
            a->motion_g_per_unit = 1.0 / per_g;
            a->motion_units = std::string("counts ") + (arg + 7);
            return true;
        }
    }
    return false;
}

// --write-motion: the scenario's motion as a recording, without the daemon.
int WriteMotionFile(const CliArgs &a, const Scenario &sc, FILE *err) {
    std::string error;
    FILE *f = OpenForWrite(a.motion_path, &error);
    if (!f) {
        return Fail(err, 1, error);
    }
    // An explicit --seed or --duration overrides the scenario's own value, the same way a daemon
    // run would use them.
    uint64_t seed = a.opt.seed_given ? a.opt.seed : sc.seed;
    int64_t duration = a.opt.duration_us > 0 ? a.opt.duration_us : sc.duration_us;
    char header[256];
    snprintf(header, sizeof header,
             "# zcal-sim --write-motion: scenario %s, seed %llu, %g Hz, units %s\nx,y,z\n",
             sc.name.c_str(), static_cast<unsigned long long>(seed), a.motion_rate,
             a.motion_units.c_str());
    WriteMotion(sc, seed, duration, a.motion_rate, a.motion_g_per_unit, header, f);
    bool ok = !ferror(f);
    ok = fclose(f) == 0 && ok;
    if (!ok) {
        return Fail(err, 1, "cannot write " + a.motion_path + ": " + strerror(errno));
    }
    return 0;
}

// --motion-stats: each row is labelled with the scenario line that started it.
int PrintMotionTable(const CliArgs &a, const Scenario &sc, FILE *out) {
    // The scenario's text is re-read so that each row can quote the line that started it: a
    // built-in's text if the name matches, otherwise the file's. An unreadable file leaves the
    // text empty, and every label becomes "from the start".
    std::string text;
    for (const BuiltinScenario &b : BuiltinScenarios()) {
        if (a.scenario_arg == b.name) {
            text = b.text;
        }
    }
    if (text.empty()) {
        std::ifstream f(a.scenario_arg, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        text = ss.str();
    }
    std::vector<std::string> lines;
    std::istringstream in(text);
    // One entry per source line, comments and trailing blanks stripped, so r.line (counted from 1)
    // indexes it directly.
    for (std::string l; std::getline(in, l);) {
        l = l.substr(0, l.find('#'));
        size_t e = l.find_last_not_of(" \t\r");
        lines.push_back(e == std::string::npos ? "" : l.substr(0, e + 1));
    }
    uint64_t seed = a.opt.seed_given ? a.opt.seed : sc.seed;
    int64_t duration = a.opt.duration_us > 0 ? a.opt.duration_us : sc.duration_us;
    std::vector<MotionStats> rows = MeasureMotion(sc, seed, duration);
    std::vector<std::string> labels;
    for (const MotionStats &r : rows) {
        size_t k = static_cast<size_t>(r.line);
        labels.push_back(k >= 1 && k <= lines.size() ? "`" + lines[k - 1] + "`" : "from the start");
    }
    fprintf(out, "zcal-sim --motion-stats: scenario %s, seed %llu, %s\n\n", sc.name.c_str(),
            static_cast<unsigned long long>(seed), FormatSpan(duration).c_str());
    PrintMotionStats(out, rows, labels);
    return 0;
}

void PrintList(FILE *out) {
    for (const BuiltinScenario &b : BuiltinScenarios()) {
        Scenario sc;
        std::string e;
        // A parse error is ignored here; a built-in that failed to parse would show the Scenario's
        // default duration and text.
        ParseScenario(b.text, "built-in", &sc, &e);
        fprintf(out, "%-14s %-7s %s\n", b.name, FormatSpan(sc.duration_us).c_str(),
                sc.about.c_str());
    }
}

// The options that only keep their text or set a flag.
const struct {
    // Each entry sets exactly one of text or flag, through a member pointer applied to the
    // CliArgs.
    int c;
    std::string CliArgs::*text;
    bool CliArgs::*flag;
} kPlainOptions[] = {
    {'s', &CliArgs::scenario_arg, nullptr}, {'o', &CliArgs::out_dir, nullptr},
    {'D', &CliArgs::data_dir, nullptr},     {'L', &CliArgs::log_path, nullptr},
    {'M', &CliArgs::motion_path, nullptr},  {'q', nullptr, &CliArgs::quiet},
    {'j', nullptr, &CliArgs::json},         {'f', nullptr, &CliArgs::force},
};

// One option getopt_long returned.
int ApplyOption(int c, char **argv, CliArgs *a, FILE *out, FILE *err) {
    for (const auto &o : kPlainOptions) {
        if (c == o.c) {
            if (o.text != nullptr) {
                a->*o.text = optarg;
            } else {
                a->*o.flag = true;
            }
            return kGoOn;
        }
    }
    switch (c) {
        case 'S':
            if (!ParseSeed(optarg, &a->opt)) {
                return Fail(err, 2,
                            std::string("--seed needs a whole number, not '") + optarg + "'");
            }
            return kGoOn;
        case 't':
            if (!ParseDuration(optarg, false, &a->opt.duration_us) || a->opt.duration_us <= 0) {
                return Fail(err, 2,
                            std::string("--duration needs a positive time such as 90s, 30m or "
                                        "24h, not '") +
                                optarg + "'");
            }
            return kGoOn;
        case 'T':
            if (!ParseOnOff(optarg, &a->trace)) {
                return Fail(err, 2, std::string("--trace is on or off, not '") + optarg + "'");
            }
            return kGoOn;
        case 'R': {
            char *end = nullptr;
            a->motion_rate = strtod(optarg, &end);
            if (*end != '\0' || !(a->motion_rate >= 1.0 && a->motion_rate <= 10000.0)) {
                return Fail(err, 2,
                            std::string("--motion-rate needs 1 to 10000 Hz, not '") + optarg + "'");
            }
            return kGoOn;
        }
        case 'U':
            if (!ParseMotionUnits(optarg, a)) {
                return Fail(
                    err, 2,
                    std::string("--motion-units is g, m/s2 or counts:PER_G, not '") + optarg + "'");
            }
            return kGoOn;
        case 'm':
            a->motion_stats = true;
            return kGoOn;
        case 'l':
            PrintList(out);
            // --list and --help end the run at once with status 0, ignoring any options after
            // them.
            return 0;
        case 'h':
            fputs(kUsage, out);
            return 0;
        case ':':
            // getopt_long returns ':' for a missing value only because the option string starts
            // with ':'.
            return Fail(err, 2, std::string("option ") + argv[optind - 1] + " needs a value");
        default:
            return Fail(
                err, 2,
                std::string("unknown option '") + argv[optind - 1] + "' (see zcal-sim --help)");
    }
}

int ParseArgs(int argc, char **argv, CliArgs *a, FILE *out, FILE *err) {
    optind = 0;  // getopt restarts cleanly (tests call this more than once)
    // getopt's own messages are turned off so that every error goes through Fail in one format.
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":s:t:o:qh", kOptions, nullptr)) != -1) {
        int status = ApplyOption(c, argv, a, out, err);
        if (status != kGoOn) {
            return status;
        }
    }
    // At most one positional argument is taken, and only when -s did not already name a scenario.
    if (optind < argc) {
        if (!a->scenario_arg.empty() || optind + 1 < argc) {
            return Fail(err, 2, "one scenario at a time (see zcal-sim --help)");
        }
        a->scenario_arg = argv[optind];
    }
    if (a->scenario_arg.empty()) {
        a->scenario_arg = BuiltinScenarios().front().name;
    }
    return kGoOn;
}

// The output folder, the data folder and the log's path, each checked against
// what it must not overwrite.
int PrepareFolders(CliArgs *a, const Scenario &sc, FILE *err) {
    std::string error;
    if (!PrepareOutDir(a->out_dir, a->force, &error)) {
        return Fail(err, 1, error);
    }
    // The default data folder lives in the output folder and has its AOZ file removed. A folder
    // named with --data-dir is only created, never emptied, so its AOZ file can carry over between
    // runs.
    if (a->data_dir.empty()) {
        a->data_dir = a->out_dir + "/data";
        if (!PrepareDefaultDataDir(a->data_dir, &error)) {
            return Fail(err, 1, error);
        }
    } else {
        if (!IsDir(a->data_dir) && MakeFolders(a->data_dir) != 0) {
            fprintf(err, "zcal-sim: cannot create data folder %s: %s\n", a->data_dir.c_str(),
                    strerror(errno));
            return 1;
        }
        // Only a scenario bringing its own AOZ file would overwrite the existing file, so only
        // then is --force required.
        if (sc.has_aoz_file && Exists(a->data_dir + "/lookupaoz.dat") && !a->force) {
            fprintf(err,
                    "zcal-sim: scenario %s brings its own AOZ file, and %s/lookupaoz.dat exists; "
                    "pass --force to replace it\n",
                    sc.name.c_str(), a->data_dir.c_str());
            return 1;
        }
    }
    // The default log sits in the output folder that PrepareOutDir has just cleared for use, so it
    // needs no check.
    if (a->log_path.empty()) {
        a->log_path = a->out_dir + "/daemon.log";
    } else if (Exists(a->log_path) && !a->force) {
        // A log file named by the user may be anything of theirs.
        fprintf(err, "zcal-sim: %s exists; pass --force to replace it, or name another --log\n",
                a->log_path.c_str());
        return 1;
    }
    return kGoOn;
}

// An earlier run's trace and plot must not pass for this run's.
bool RemoveOldTrace(const std::string &out_dir, FILE *err) {
    // A missing file (ENOENT) is fine; any other failure stops the run.
    for (const char *name : {"trace.csv", "plot.gp", "plot.log", "trace.png"}) {
        std::string p = out_dir + "/" + name;
        if (unlink(p.c_str()) != 0 && errno != ENOENT) {
            fprintf(err, "zcal-sim: cannot remove %s: %s\n", p.c_str(), strerror(errno));
            return false;
        }
    }
    return true;
}

// Opens the log and, with the trace on, the trace; on failure nothing stays open.
int OpenRunFiles(const CliArgs &a, FILE **log, FILE **trace_file, FILE *err) {
    std::string error;
    *log = OpenForWrite(a.log_path, &error);
    if (!*log) {
        return Fail(err, 1, error);
    }
    *trace_file = nullptr;
    if (!a.trace) {
        if (!RemoveOldTrace(a.out_dir, err)) {
            fclose(*log);
            return 1;
        }
        return kGoOn;
    }
    *trace_file = OpenForWrite(a.out_dir + "/trace.csv", &error);
    if (!*trace_file) {
        fclose(*log);
        return Fail(err, 1, error);
    }
    // Must come before any write to the stream. The buffer is static because it has to outlive the
    // stream until fclose, and it serves only one trace file at a time.
    setvbuf(*trace_file, g_trace_buffer, _IOFBF, sizeof g_trace_buffer);
    return kGoOn;
}

// Runs the scenario into the open files, then closes them.
int RunAndClose(const Scenario &sc, CliArgs *a, FILE *log, FILE *trace_file, FILE *out, FILE *err,
                RunResult *res) {
    RunOptions &opt = a->opt;
    opt.data_dir = a->data_dir;
    opt.log_file = log;
    // With --json, echoing is off as well, so standard output holds only the JSON object.
    opt.log_echo = a->quiet || a->json ? nullptr : out;
    opt.trace = trace_file;
    // Progress is shown only when the error stream is a terminal, keeping redirected output free
    // of it.
    opt.progress = isatty(fileno(err)) != 0;
    std::string error;
    bool ran = RunScenario(sc, opt, res, &error);
    // A write that failed mid-run leaves its mark in ferror even when the
    // final flush succeeds.
    bool io_ok = !ferror(log);
    // The files are closed before the run's result is checked, so neither path leaves them open. A
    // failed run is reported ahead of any I/O error.
    io_ok = fclose(log) == 0 && io_ok;
    if (trace_file) {
        io_ok = !ferror(trace_file) && io_ok;
        io_ok = fclose(trace_file) == 0 && io_ok;
    }
    if (!ran) {
        return Fail(err, 1, error);
    }
    if (!io_ok) {
        fprintf(err, "zcal-sim: writing the log or the trace failed: %s\n", strerror(errno));
        return 1;
    }
    return kGoOn;
}

// The summaries, the events file and, with the trace on, the plot. Returns
// the exit status; |plot_msg| says where the plot went.
int WriteOutputs(const CliArgs &a, const RunResult &res, std::string *plot_msg, FILE *err) {
    std::string error;
    // The first write that fails stops the rest, and its message is the one reported.
    if (!WriteReport(a.out_dir + "/summary.txt", res, PrintSummary, &error) ||
        !WriteReport(a.out_dir + "/summary.json", res, PrintJson, &error) ||
        !WriteEvents(a.out_dir + "/events.csv", res, &error)) {
        return Fail(err, 1, error);
    }
    if (a.trace && !DrawPlot(a.out_dir, res, plot_msg)) {
        return Fail(err, 1, *plot_msg);
    }
    return 0;
}

void PrintOutcome(FILE *out, const CliArgs &a, const RunResult &res, const std::string &plot_msg) {
    // In JSON mode only the JSON object is printed, with no file list.
    if (a.json) {
        PrintJson(out, res);
        return;
    }
    PrintSummary(out, res);
    fprintf(out, "files     %s/: summary.txt summary.json events.csv, log %s", a.out_dir.c_str(),
            a.log_path.c_str());
    if (a.trace) {
        fprintf(out, ", trace.csv\nplot      %s\n", plot_msg.c_str());
    } else {
        fprintf(out, " (trace off)\n");
    }
}

}  // namespace

int SimCliMain(int argc, char **argv, FILE *out, FILE *err) {
    CliArgs a;
    int status = ParseArgs(argc, argv, &a, out, err);
    if (status != kGoOn) {
        return status;
    }
    Scenario sc;
    std::string error;
    if (!LoadScenario(a.scenario_arg, &sc, &error)) {
        return Fail(err, 2, error);
    }
    // --write-motion takes precedence over --motion-stats. Neither mode touches the output folder
    // or runs the daemon.
    if (!a.motion_path.empty()) {
        return WriteMotionFile(a, sc, err);
    }
    if (a.motion_stats) {
        return PrintMotionTable(a, sc, out);
    }
    // The folders are checked and prepared before any file is opened, so a refusal leaves nothing
    // half written.
    status = PrepareFolders(&a, sc, err);
    if (status != kGoOn) {
        return status;
    }
    FILE *log = nullptr;
    FILE *trace_file = nullptr;
    status = OpenRunFiles(a, &log, &trace_file, err);
    if (status != kGoOn) {
        return status;
    }
    RunResult res;
    status = RunAndClose(sc, &a, log, trace_file, out, err, &res);
    if (status != kGoOn) {
        return status;
    }
    std::string plot_msg;
    status = WriteOutputs(a, res, &plot_msg, err);
    // The outcome is printed even when writing the outputs failed, and the nonzero status is still
    // returned.
    PrintOutcome(out, a, res, plot_msg);
    return status;
}

}  // namespace sim
