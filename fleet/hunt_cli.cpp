// "zcal-fleet hunt": the hunt's command line.
#include <errno.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "device/scenario.h"
#include "fleet/fleet.h"
#include "fleet/hunt.h"

namespace hunt {

namespace {

const char kUsage[] =
    "usage: zcal-fleet hunt [OPTION]...   search for scenarios that break the daemon's promises\n"
    "options:\n"
    "      --seed=N           the hunt's seed (default 1)\n"
    "  -e, --evals=N          evaluation budget, all phases (default 2000)\n"
    "      --sim-time=TIME    simulated-time budget, all phases (default: none)\n"
    "  -t, --max-duration=TIME  the longest scenario (default 30m)\n"
    "      --groups=N         independent groups (default: one per 500 evaluations)\n"
    "  -j, --workers=N        worker processes (default: every core)\n"
    "      --shard=K/N        run only groups K*G/N up to (K+1)*G/N and write their lines\n"
    "      --lines=FILE       write the JSON lines to FILE ('-': standard output)\n"
    "  -o, --out=DIR          report folder (default: zcal-hunt-out)\n"
    "      --local=sbplx|bobyqa  the local optimiser (default sbplx)\n"
    "      --timeout=SECONDS  wall time after which a run counts as hung (default 120)\n"
    "  -q, --quiet            don't print the report or a progress bar\n"
    "      --check FILE...    only score these zcal-sim scenarios against the properties\n"
    "Merge shard files with: zcal-fleet report -o DIR FILE...\n";

int Fail(int code, const std::string &msg) {
    fprintf(stderr, "zcal-fleet: hunt: %s\n", msg.c_str());
    return code;
}

bool Whole(const std::string &s, long long lo, long long hi, long long *v) {
    char *end = nullptr;
    errno = 0;
    *v = s.empty() ? 0 : strtoll(s.c_str(), &end, 10);
    return !s.empty() && *end == '\0' && errno == 0 && *v >= lo && *v <= hi;
}

// Scores scenario files against the properties, one line a clause.
int Check(const std::vector<std::string> &files, double timeout_s) {
    char tmp[] = "/tmp/zcal-hunt-check-XXXXXX";
    if (mkdtemp(tmp) == nullptr) {
        return Fail(1, std::string("cannot make a data folder: ") + strerror(errno));
    }
    int rc = 0;
    for (const std::string &f : files) {
        std::ifstream in(f, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        if (!in) {
            rc = Fail(2, "cannot read " + f);
            continue;
        }
        Outcome o = Evaluate(text.str(), tmp, timeout_s);
        if (!o.ok) {
            printf("%s: %s: %s\n", f.c_str(), o.crashed ? "crash" : "not run", o.error.c_str());
            rc = o.crashed ? rc : 2;
            continue;
        }
        for (int c = 0; c < kClauses; c++) {
            const bool na = o.scores.badness[c] <= kNotApplicable;
            printf("%s: %-18s %s%s%s\n", f.c_str(), ClauseName(c),
                   o.scores.violated[c] ? "VIOLATED"
                   : na                 ? "does not apply"
                                        : "holds",
                   o.scores.violated[c] ? ": " : "", o.scores.why[c].c_str());
        }
    }
    fleet::EmptyFolder(tmp);
    rmdir(tmp);
    return rc;
}

int Cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    return 1;
}

}  // namespace

int HuntMain(int argc, char **argv) {
    Config c;
    c.workers = Cores();
    int shard_k = -1;
    int shard_n = 0;
    std::string lines_path;
    std::string out = "zcal-hunt-out";
    bool quiet = false;
    bool check = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        std::string val;
        bool has_val = false;
        if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
            val = arg.substr(arg.find('=') + 1);
            arg = arg.substr(0, arg.find('='));
            has_val = true;
        }
        auto need = [&]() {
            if (!has_val && i + 1 < argc) {
                val = argv[++i];
                has_val = true;
            }
            return has_val;
        };
        long long v = 0;
        int64_t us = 0;
        if (arg == "-h" || arg == "--help") {
            fputs(kUsage, stdout);
            return 0;
        } else if (arg == "-q" || arg == "--quiet") {
            quiet = true;
        } else if (arg == "--seed") {
            if (!need() || !Whole(val, 0, 9007199254740992LL, &v)) {
                return Fail(2, "--seed takes a whole number");
            }
            c.seed = static_cast<uint64_t>(v);
        } else if (arg == "-e" || arg == "--evals") {
            if (!need() || !Whole(val, 1, 1000000000LL, &v)) {
                return Fail(2, "--evals takes a whole number from 1");
            }
            c.evals = v;
        } else if (arg == "--sim-time") {
            if (!need() || !device::ParseDuration(val, false, &us) || us <= 0) {
                return Fail(2, "--sim-time takes a time above 0, such as 500h");
            }
            c.sim_budget_s = static_cast<double>(us) / 1e6;
        } else if (arg == "-t" || arg == "--max-duration") {
            if (!need() || !device::ParseDuration(val, false, &us) || us < 60000000LL ||
                us > 7LL * 86400 * 1000000) {
                return Fail(2, "--max-duration takes a time from 1m to 7d, such as 30m");
            }
            c.max_s = static_cast<double>(us / 1000000);
        } else if (arg == "--groups") {
            if (!need() || !Whole(val, 1, 1000000, &v)) {
                return Fail(2, "--groups takes a whole number from 1");
            }
            c.groups = static_cast<int>(v);
        } else if (arg == "-j" || arg == "--workers") {
            if (!need() || !Whole(val, 1, 4096, &v)) {
                return Fail(2, "--workers takes a whole number from 1");
            }
            c.workers = static_cast<int>(v);
        } else if (arg == "--shard") {
            long long k = 0;
            long long n = 0;
            size_t slash = need() ? val.find('/') : std::string::npos;
            if (slash == std::string::npos || !Whole(val.substr(slash + 1), 1, 1000000, &n) ||
                !Whole(val.substr(0, slash), 0, n - 1, &k)) {
                return Fail(2, "--shard takes K/N with 0 <= K < N, such as 0/4");
            }
            shard_k = static_cast<int>(k);
            shard_n = static_cast<int>(n);
        } else if (arg == "--lines") {
            if (!need() || val.empty()) {
                return Fail(2, "--lines needs a file");
            }
            lines_path = val;
        } else if (arg == "-o" || arg == "--out") {
            if (!need() || val.empty()) {
                return Fail(2, "--out needs a folder");
            }
            out = val;
        } else if (arg == "--local") {
            if (!need() || (val != "sbplx" && val != "bobyqa")) {
                return Fail(2, "--local is sbplx or bobyqa");
            }
            c.local = val;
        } else if (arg == "--timeout") {
            if (!need() || !Whole(val, 1, 86400, &v)) {
                return Fail(2, "--timeout takes whole seconds from 1");
            }
            c.timeout_s = static_cast<double>(v);
        } else if (arg == "--check") {
            check = true;
        } else if (check && (arg.empty() || arg[0] != '-')) {
            files.push_back(arg);
        } else {
            return Fail(
                2, (arg.size() > 1 && arg[0] == '-' ? "unknown option " : "unexpected argument ") +
                       arg + " (see --help)");
        }
    }
    if (check) {
        return files.empty() ? Fail(2, "--check needs scenario files") : Check(files, c.timeout_s);
    }
    const int groups = GroupCount(c);
    if (groups > c.evals) {
        return Fail(2, "--groups " + std::to_string(groups) + " is more than the " +
                           std::to_string(c.evals) + " evaluations");
    }
    if (shard_n > groups) {
        return Fail(2, "--shard " + std::to_string(shard_k) + "/" + std::to_string(shard_n) +
                           ": the hunt has only " + std::to_string(groups) +
                           " groups to share (see --groups)");
    }
    if (shard_n > 0) {
        c.first_group = static_cast<int>(static_cast<long long>(groups) * shard_k / shard_n);
        c.end_group = static_cast<int>(static_cast<long long>(groups) * (shard_k + 1) / shard_n);
    }
    c.progress = !quiet && isatty(2);
    if (lines_path.empty() && shard_n > 0) {
        lines_path = "-";
    }
    FILE *lines_out = nullptr;
    if (lines_path == "-") {
        lines_out = stdout;
    } else if (!lines_path.empty() && !(lines_out = fopen(lines_path.c_str(), "wb"))) {
        return Fail(1, "cannot write " + lines_path + ": " + strerror(errno));
    }
    std::vector<std::string> lines;
    std::string error;
    if (!RunHunt(c, &lines, &error)) {
        return Fail(1, error);
    }
    if (lines_out) {
        for (const std::string &l : lines) {
            fputs(l.c_str(), lines_out);
            fputc('\n', lines_out);
        }
        bool bad = fflush(lines_out) != 0 || ferror(lines_out);
        if (lines_out != stdout && fclose(lines_out) != 0) {
            bad = true;
        }
        if (bad) {
            return Fail(1, "cannot write " +
                               (lines_path == "-" ? std::string("standard output") : lines_path));
        }
    }
    if (shard_n > 0) {
        return 0;
    }
    std::vector<std::string> where;
    for (size_t i = 0; i < lines.size(); i++) {
        where.push_back("line " + std::to_string(i + 1));
    }
    int rc =
        WriteHuntReport(lines, where, out, quiet || lines_out == stdout ? nullptr : stdout, &error);
    return rc ? Fail(rc, error) : 0;
}

}  // namespace hunt
