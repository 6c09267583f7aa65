#include "sim/cli.h"

#include <dirent.h>
#include <errno.h>
#include <getopt.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "sim/report.h"
#include "sim/scenario.h"
#include "sim/sim.h"

namespace sim {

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
    "      --list                name the built-in scenarios\n"
    "  -h, --help                show this help\n";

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
    int err = errno;
    closedir(d);
    errno = err;  // for the caller's message
    return err == 0;
}

// Makes |dir| ready for this run's files. Refuses a folder with files that
// aren't ours unless |force|.
bool PrepareOutDir(const std::string &dir, bool force, std::string *error) {
    if (!Exists(dir)) {
        if (mkdir(dir.c_str(), 0777) != 0) {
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
        bool ours = Exists(dir + "/" + kMarker);
        if (!names.empty() && !ours && !force) {
            *error = "output folder " + dir +
                     " already holds files that zcal-sim did not write; choose another with "
                     "--out, or pass --force to write into it";
            return false;
        }
    }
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
    bool ok = !ferror(f);
    ok = fclose(f) == 0 && ok;
    if (!ok) {
        *error = "cannot write " + path + ": " + strerror(errno);
    }
    return ok;
}

}  // namespace

int SimCliMain(int argc, char **argv, FILE *out, FILE *err) {
    static const struct option kOptions[] = {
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
        {"list", no_argument, nullptr, 'l'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    std::string scenario_arg;
    std::string out_dir = "zcal-sim-out";
    std::string data_dir;
    std::string log_path;
    bool trace = true;
    bool quiet = false;
    bool json = false;
    bool force = false;
    RunOptions opt;

    optind = 0;  // getopt restarts cleanly (tests call this more than once)
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":s:t:o:qh", kOptions, nullptr)) != -1) {
        switch (c) {
            case 's':
                scenario_arg = optarg;
                break;
            case 'S': {
                char *end = nullptr;
                errno = 0;
                unsigned long long s = strtoull(optarg, &end, 0);
                if (optarg[0] == '\0' || optarg[0] == '-' || *end != '\0' || errno != 0) {
                    fprintf(err, "zcal-sim: --seed needs a whole number, not '%s'\n", optarg);
                    return 2;
                }
                opt.seed_given = true;
                opt.seed = s;
                break;
            }
            case 't':
                if (!ParseDuration(optarg, false, &opt.duration_us) || opt.duration_us <= 0) {
                    fprintf(err,
                            "zcal-sim: --duration needs a positive time such as 90s, 30m or 24h, "
                            "not '%s'\n",
                            optarg);
                    return 2;
                }
                break;
            case 'o':
                out_dir = optarg;
                break;
            case 'T':
                if (strcmp(optarg, "on") == 0) {
                    trace = true;
                } else if (strcmp(optarg, "off") == 0) {
                    trace = false;
                } else {
                    fprintf(err, "zcal-sim: --trace is on or off, not '%s'\n", optarg);
                    return 2;
                }
                break;
            case 'D':
                data_dir = optarg;
                break;
            case 'L':
                log_path = optarg;
                break;
            case 'q':
                quiet = true;
                break;
            case 'j':
                json = true;
                break;
            case 'f':
                force = true;
                break;
            case 'l':
                for (const BuiltinScenario &b : BuiltinScenarios()) {
                    Scenario sc;
                    std::string e;
                    ParseScenario(b.text, "built-in", &sc, &e);
                    fprintf(out, "%-14s %-7s %s\n", b.name, FormatSpan(sc.duration_us).c_str(),
                            sc.about.c_str());
                }
                return 0;
            case 'h':
                fputs(kUsage, out);
                return 0;
            case ':':
                fprintf(err, "zcal-sim: option %s needs a value\n", argv[optind - 1]);
                return 2;
            default:
                fprintf(err, "zcal-sim: unknown option '%s' (see zcal-sim --help)\n",
                        argv[optind - 1]);
                return 2;
        }
    }
    if (optind < argc) {
        if (!scenario_arg.empty() || optind + 1 < argc) {
            fprintf(err, "zcal-sim: one scenario at a time (see zcal-sim --help)\n");
            return 2;
        }
        scenario_arg = argv[optind];
    }
    if (scenario_arg.empty()) {
        scenario_arg = BuiltinScenarios().front().name;
    }

    Scenario sc;
    std::string error;
    if (!LoadScenario(scenario_arg, &sc, &error)) {
        fprintf(err, "zcal-sim: %s\n", error.c_str());
        return 2;
    }

    if (!PrepareOutDir(out_dir, force, &error)) {
        fprintf(err, "zcal-sim: %s\n", error.c_str());
        return 1;
    }
    if (data_dir.empty()) {
        data_dir = out_dir + "/data";
        if (!PrepareDefaultDataDir(data_dir, &error)) {
            fprintf(err, "zcal-sim: %s\n", error.c_str());
            return 1;
        }
    } else {
        if (!IsDir(data_dir) && mkdir(data_dir.c_str(), 0777) != 0) {
            fprintf(err, "zcal-sim: cannot create data folder %s: %s\n", data_dir.c_str(),
                    strerror(errno));
            return 1;
        }
        if (sc.has_aoz_file && Exists(data_dir + "/lookupaoz.dat") && !force) {
            fprintf(err,
                    "zcal-sim: scenario %s brings its own AOZ file, and %s/lookupaoz.dat exists; "
                    "pass --force to replace it\n",
                    sc.name.c_str(), data_dir.c_str());
            return 1;
        }
    }
    opt.data_dir = data_dir;

    if (log_path.empty()) {
        log_path = out_dir + "/daemon.log";
    } else if (Exists(log_path) && !force) {
        // A log file named by the user may be anything of theirs.
        fprintf(err, "zcal-sim: %s exists; pass --force to replace it, or name another --log\n",
                log_path.c_str());
        return 1;
    }
    FILE *log = OpenForWrite(log_path, &error);
    if (!log) {
        fprintf(err, "zcal-sim: %s\n", error.c_str());
        return 1;
    }
    FILE *trace_file = nullptr;
    if (!trace) {
        // An earlier run's trace and plot must not pass for this run's.
        for (const char *name : {"trace.csv", "plot.gp", "plot.log", "trace.png"}) {
            std::string p = out_dir + "/" + name;
            if (unlink(p.c_str()) != 0 && errno != ENOENT) {
                fclose(log);
                fprintf(err, "zcal-sim: cannot remove %s: %s\n", p.c_str(), strerror(errno));
                return 1;
            }
        }
    }
    if (trace) {
        trace_file = OpenForWrite(out_dir + "/trace.csv", &error);
        if (!trace_file) {
            fclose(log);
            fprintf(err, "zcal-sim: %s\n", error.c_str());
            return 1;
        }
        static char buf[1 << 16];
        setvbuf(trace_file, buf, _IOFBF, sizeof buf);
    }
    opt.log_file = log;
    opt.log_echo = quiet || json ? nullptr : out;
    opt.trace = trace_file;
    opt.progress = isatty(fileno(err)) != 0;

    RunResult res;
    bool ran = RunScenario(sc, opt, &res, &error);
    // A write that failed mid-run leaves its mark in ferror even when the
    // final flush succeeds.
    bool io_ok = !ferror(log);
    io_ok = fclose(log) == 0 && io_ok;
    if (trace_file) {
        io_ok = !ferror(trace_file) && io_ok;
        io_ok = fclose(trace_file) == 0 && io_ok;
    }
    if (!ran) {
        fprintf(err, "zcal-sim: %s\n", error.c_str());
        return 1;
    }
    if (!io_ok) {
        fprintf(err, "zcal-sim: writing the log or the trace failed: %s\n", strerror(errno));
        return 1;
    }

    int status = 0;
    if (!WriteReport(out_dir + "/summary.txt", res, PrintSummary, &error) ||
        !WriteReport(out_dir + "/summary.json", res, PrintJson, &error) ||
        !WriteEvents(out_dir + "/events.csv", res, &error)) {
        fprintf(err, "zcal-sim: %s\n", error.c_str());
        status = 1;
    }
    std::string plot_msg;
    if (trace && status == 0) {
        if (!DrawPlot(out_dir, res, &plot_msg)) {
            fprintf(err, "zcal-sim: %s\n", plot_msg.c_str());
            status = 1;
        }
    }

    if (json) {
        PrintJson(out, res);
        return status;
    }
    PrintSummary(out, res);
    fprintf(out, "files     %s/: summary.txt summary.json events.csv, log %s", out_dir.c_str(),
            log_path.c_str());
    if (trace) {
        fprintf(out, ", trace.csv\nplot      %s\n", plot_msg.c_str());
    } else {
        fprintf(out, " (trace off)\n");
    }
    return status;
}

}  // namespace sim
