// zcal-fleet's command line: run (all devices or one shard), report (merge
// shard files), scenario (one device's scenario file).
#include <errno.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "device/files.h"
#include "device/scenario.h"
#include "fleet/fleet.h"
#ifdef ZCAL_FLEET_HUNT
#include "fleet/hunt.h"
#endif

namespace fleet {

namespace {

// Printed on -h or --help; "hunt" only works in builds with ZCAL_FLEET_HUNT.
const char kUsage[] =
    "usage: zcal-fleet [run] [OPTION]...          run a population, write its report\n"
    "       zcal-fleet report [-o DIR] [-q] FILE...  merge JSON-line files into the report\n"
    "       zcal-fleet scenario [OPTION]... DEVICE   print one device's zcal-sim scenario\n"
    "       zcal-fleet hunt [OPTION]...              search for violations (hunt --help)\n"
    "options:\n"
    "  -p, --population=default|FILE  the population (default: the built-in 'default')\n"
    "      --seed=N         draw seed (default: the population's)\n"
    "  -n, --devices=N      how many devices (default: the population's)\n"
    "  -t, --duration=TIME  each device's simulated time (default: the population's)\n"
    "  -j, --workers=N      worker processes (default: every core)\n"
    "      --shard=K/N      run only slice K (0..N-1) of N and write its JSON lines\n"
    "      --lines=FILE     write the JSON lines to FILE ('-': standard output)\n"
    "  -o, --out=DIR        report folder (default: zcal-fleet-out)\n"
    "  -q, --quiet          don't print the report or a progress bar\n";

// Writes "zcal-fleet: MSG" to stderr and returns |code|, so callers can return it directly; 2
// marks bad usage or input, and 1 a failed run.
int Fail(int code, const std::string &msg) {
    fprintf(stderr, "zcal-fleet: %s\n", msg.c_str());
    return code;
}

// The parsed command line: devices, duration_us and workers at 0, and shard_n at 0, mean the
// population's value, every core and no sharding.
struct Args {
    std::string cmd = "run";
    std::string population = "default";
    // Kept apart from seed so that an explicit --seed=0 still overrides the population's seed.
    bool seed_given = false;
    uint64_t seed = 0;
    int devices = 0;
    int64_t duration_us = 0;
    int workers = 0;
    int shard_k = -1;
    int shard_n = 0;
    std::string lines;
    std::string out = "zcal-fleet-out";
    bool quiet = false;
    std::vector<std::string> rest;
};

// An option that takes a value, with |val| (|has| false: none was given).
// Returns 0, or the exit status.
int ApplyValue(const std::string &arg, bool has, const std::string &val, Args *a) {
    long long v;
    if (arg == "-p" || arg == "--population") {
        if (!has) {
            return Fail(2, arg + " needs a value");
        }
        a->population = val;
    } else if (arg == "--seed") {
        // Seeds run from 0 to 2^53.
        if (!has || !WholeNumber(val, 0, 9007199254740992LL, &v)) {
            return Fail(2, "--seed takes a whole number");
        }
        a->seed_given = true;
        a->seed = static_cast<uint64_t>(v);
    } else if (arg == "-n" || arg == "--devices") {
        if (!has || !WholeNumber(val, 1, 10000000, &v)) {
            return Fail(2, "--devices takes a whole number from 1");
        }
        a->devices = static_cast<int>(v);
    } else if (arg == "-t" || arg == "--duration") {
        // ParseDuration is called without negative values, and zero is refused separately: "0s"
        // parses but is rejected here.
        if (!has || !device::ParseDuration(val, false, &a->duration_us) || a->duration_us <= 0) {
            return Fail(2, "--duration takes a time above 0, such as 3h");
        }
    } else if (arg == "-j" || arg == "--workers") {
        if (!has || !WholeNumber(val, 1, 4096, &v)) {
            return Fail(2, "--workers takes a whole number from 1");
        }
        a->workers = static_cast<int>(v);
    } else if (arg == "--shard") {
        if (!has || !ParseShard(val, &a->shard_k, &a->shard_n)) {
            return Fail(2, "--shard takes K/N with 0 <= K < N, such as 0/4");
        }
    } else if (arg == "--lines") {
        if (!has) {
            return Fail(2, "--lines needs a file");
        }
        a->lines = val;
    } else if (!has || val.empty()) {  // -o, --out
        return Fail(2, "--out needs a folder");
    } else {
        a->out = val;
    }
    return 0;
}

bool TakesValue(const std::string &arg) {
    // This list must match the names ApplyValue handles, because any name listed here but
    // unhandled there falls into its --out branch.
    for (const char *o : {"-p", "--population", "--seed", "-n", "--devices", "-t", "--duration",
                          "-j", "--workers", "--shard", "--lines", "-o", "--out"}) {
        if (arg == o) {
            return true;
        }
    }
    return false;
}

// Returns 0 when parsed, -1 after --help, else the exit status.
int ParseArgs(int argc, char **argv, Args *a) {
    int i = 1;
    // The subcommand is recognised only as the first argument; "hunt" never gets here because
    // FleetMain dispatches it earlier.
    if (i < argc && (strcmp(argv[i], "run") == 0 || strcmp(argv[i], "report") == 0 ||
                     strcmp(argv[i], "scenario") == 0)) {
        a->cmd = argv[i++];
    }
    for (; i < argc; i++) {
        // Option may consume the next argv entry as a value and advance i past it.
        Option o(argc, argv, &i);
        const std::string &arg = o.name;
        if (TakesValue(arg)) {
            const bool has = o.Take();
            if (int rc = ApplyValue(arg, has, o.value, a)) {
                return rc;
            }
        } else if (arg == "-h" || arg == "--help") {
            fputs(kUsage, stdout);
            return -1;
        } else if (arg == "-q" || arg == "--quiet") {
            a->quiet = true;
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            return Fail(2, "unknown option " + arg + " (see --help)");
        } else {
            a->rest.push_back(arg);
        }
    }
    return 0;
}

// Options given on the command line replace the parsed population's seed, device count and
// duration, so they win over the file.
int LoadPopulation(const Args &a, Population *pop) {
    std::string text;
    std::string origin = a.population;
    if (a.population == "default") {
        text = DefaultPopulationText();
    } else if (!device::ReadWholeFile(a.population, &text)) {
        return Fail(2, "cannot read population " + a.population + ": " + strerror(errno));
    }
    std::string error;
    if (!ParsePopulation(text, origin, pop, &error)) {
        return Fail(2, origin + ":" + error);
    }
    if (a.seed_given) {
        pop->seed = a.seed;
    }
    if (a.devices > 0) {
        pop->devices = a.devices;
    }
    if (a.duration_us > 0) {
        pop->duration_us = a.duration_us;
    }
    return 0;
}

// Lines from all files are joined in argument order, each tagged "FILE:N" so that errors can point
// back to its source.
int Report(const Args &a) {
    if (a.rest.empty()) {
        return Fail(2, "report needs the JSON-line files to merge");
    }
    std::vector<std::string> lines;
    std::vector<std::string> where;
    for (const std::string &f : a.rest) {
        std::string text;
        if (!device::ReadWholeFile(f, &text)) {
            return Fail(2, "cannot read " + f + ": " + strerror(errno));
        }
        std::istringstream in(text);
        std::string line;
        int n = 0;
        while (std::getline(in, line)) {
            n++;
            // Blank lines, including a lone "\r", are skipped but still counted, so N stays the
            // line's number in its file.
            if (line.find_first_not_of(" \t\r") == std::string::npos) {
                continue;
            }
            lines.push_back(line);
            where.push_back(f + ":" + std::to_string(n));
        }
    }
    std::string error;
#ifdef ZCAL_FLEET_HUNT
    // The first nonblank line decides whether the whole merge is treated as hunt output.
    if (!lines.empty() && hunt::IsHuntLine(lines[0])) {
        int rc = hunt::WriteHuntReport(lines, where, a.out, a.quiet ? nullptr : stdout, &error);
        return rc ? Fail(rc, error) : 0;
    }
#endif
    int rc = WriteReport(lines, where, a.out, a.quiet ? nullptr : stdout, &error);
    return rc ? Fail(rc, error) : 0;
}

}  // namespace

// The whole string must be a base-10 number inside [lo, hi]: "12x" fails at 'x', and an
// out-of-range value fails through errno or the bounds check.
bool WholeNumber(const std::string &s, long long lo, long long hi, long long *v) {
    if (s.empty()) {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    *v = strtoll(s.c_str(), &end, 10);
    return *end == '\0' && errno == 0 && *v >= lo && *v <= hi;
}

// Counts the CPUs this process may run on, falling back to the online count, and never returns
// less than 1.
int Cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

Option::Option(int argc_, char **argv_, int *i_)
    : name(argv_[*i_]), argc(argc_), argv(argv_), i(i_) {
    // Only long options split at '='; "-n=5" stays a single name and is reported as unknown.
    if (name.rfind("--", 0) == 0 && name.find('=') != std::string::npos) {
        value = name.substr(name.find('=') + 1);
        name = name.substr(0, name.find('='));
        has_value = true;
    }
}

bool Option::Take() {
    // The next argument is taken whatever it looks like, so "-o -q" sets the folder to "-q";
    // "--seed=" counts as given with an empty value.
    if (!has_value && *i + 1 < argc) {
        value = argv[++*i];
        has_value = true;
    }
    return has_value;
}

bool ParseShard(const std::string &s, int *k, int *n) {
    long long kk = 0;
    long long nn = 0;
    size_t slash = s.find('/');
    // N is parsed first so that it can bound K: "3/4" passes, "4/4" fails, and "0/0" fails because
    // N starts at 1.
    if (slash == std::string::npos || !WholeNumber(s.substr(slash + 1), 1, 1000000, &nn) ||
        !WholeNumber(s.substr(0, slash), 0, nn - 1, &kk)) {
        return false;
    }
    *k = static_cast<int>(kk);
    *n = static_cast<int>(nn);
    return true;
}

bool OpenLines(const std::string &path, FILE **out, std::string *error) {
    *out = nullptr;
    // "-" means standard output; an empty path means no lines file, leaving *out null and still
    // succeeding.
    if (path == "-") {
        *out = stdout;
    } else if (!path.empty() && !(*out = fopen(path.c_str(), "wb"))) {
        *error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    return true;
}

bool WriteLines(FILE *out, const std::string &path, const std::vector<std::string> &lines,
                std::string *error) {
    if (out == nullptr) {
        return true;
    }
    for (const std::string &l : lines) {
        fputs(l.c_str(), out);
        fputc('\n', out);
    }
    // Buffered write errors only surface at the flush, so it is checked along with ferror;
    // standard output is flushed but never closed.
    bool bad = fflush(out) != 0 || ferror(out);
    if (out != stdout && fclose(out) != 0) {
        bad = true;
    }
    if (bad) {
        *error = "cannot write " + (path == "-" ? std::string("standard output") : path);
    }
    return !bad;
}

int FleetMain(int argc, char **argv) {
    // Hunt is dispatched before ParseArgs and gets argv starting at "hunt", so it parses its own
    // options.
    if (argc > 1 && strcmp(argv[1], "hunt") == 0) {
#ifdef ZCAL_FLEET_HUNT
        return hunt::HuntMain(argc - 1, argv + 1);
#else
        return Fail(2, "hunt is not built into this zcal-fleet (it needs NLopt and nlohmann/json)");
#endif
    }
    Args a;
    int rc = ParseArgs(argc, argv, &a);
    if (rc != 0) {
        // A help request (-1) is a successful exit.
        return rc < 0 ? 0 : rc;
    }
    if (a.cmd == "report") {
        return Report(a);
    }
    Population pop;
    if ((rc = LoadPopulation(a, &pop)) != 0) {
        return rc;
    }
    if (a.cmd == "scenario") {
        long long i;
        // The valid range reflects any -n override, since LoadPopulation has already applied it.
        if (a.rest.size() != 1 || !WholeNumber(a.rest[0], 0, pop.devices - 1, &i)) {
            return Fail(
                2, "scenario takes one device number, 0 to " + std::to_string(pop.devices - 1));
        }
        fputs(DrawDevice(pop, pop.seed, static_cast<int>(i)).scenario.c_str(), stdout);
        return 0;
    }
    if (!a.rest.empty()) {
        return Fail(2, "unexpected argument '" + a.rest[0] + "' (see --help)");
    }
    RunPlan plan;
    plan.workers = a.workers > 0 ? a.workers : Cores();
    plan.progress = !a.quiet && isatty(2);
    plan.first = 0;
    plan.end = pop.devices;
    if (a.shard_n > 0) {
        // Contiguous slices: shard K of N is devices [K*D/N, (K+1)*D/N).
        long long d = pop.devices;
        // With D=10 and N=4, the shards are [0,2), [2,5), [5,7) and [7,10); the product is taken
        // in long long so D*K cannot overflow int.
        plan.first = static_cast<int>(d * a.shard_k / a.shard_n);
        plan.end = static_cast<int>(d * (a.shard_k + 1) / a.shard_n);
    }
    // Test hook: the worker aborts on this device, to prove a crashed run is
    // reported rather than dropped.
    if (const char *c = getenv("ZCAL_FLEET_CRASH_DEVICE")) {
        plan.crash_device = atoi(c);
    }
    FILE *lines_out = nullptr;
    // A shard given no --lines writes its JSON lines to standard output.
    std::string lines_path = a.lines.empty() && a.shard_n > 0 ? "-" : a.lines;
    std::vector<std::string> lines;
    std::string error;
    // The lines file is opened before the devices run, so an unwritable path fails without wasting
    // the run.
    if (!OpenLines(lines_path, &lines_out, &error) ||
        !RunDevices(pop, pop.seed, pop.devices, plan, &lines, &error) ||
        !WriteLines(lines_out, lines_path, lines, &error)) {
        return Fail(1, error);
    }
    // A shard writes only its lines; the report comes from merging the shards with "report".
    if (a.shard_n > 0) {
        return 0;
    }
    std::vector<std::string> where;
    // With no sharding, lines are labelled by their position.
    for (size_t i = 0; i < lines.size(); i++) {
        where.push_back("device " + std::to_string(i));
    }
    rc =
        WriteReport(lines, where, a.out, a.quiet || lines_out == stdout ? nullptr : stdout, &error);
    return rc ? Fail(rc, error) : 0;
}

}  // namespace fleet
