// "zcal-fleet hunt": the hunt's command line.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "device/files.h"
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

// Scores scenario files against the properties, one line a clause.
int Check(const std::vector<std::string> &files, double timeout_s) {
    // mkdtemp replaces the XXXXXX in place, so |tmp| then names the new folder. One data folder
    // serves every file, because Evaluate empties it before each run.
    char tmp[] = "/tmp/zcal-hunt-check-XXXXXX";
    if (mkdtemp(tmp) == nullptr) {
        return Fail(1, std::string("cannot make a data folder: ") + strerror(errno));
    }
    // Exit status: 0 when every file ran, 2 when a file could not be read or its scenario did not
    // run. A crash leaves rc alone, since it is a finding printed on standard output rather than
    // bad input.
    int rc = 0;
    for (const std::string &f : files) {
        std::string text;
        if (!device::ReadWholeFile(f, &text)) {
            rc = Fail(2, "cannot read " + f);
            continue;
        }
        Outcome o = Evaluate(text, tmp, timeout_s);
        if (!o.ok) {
            printf("%s: %s: %s\n", f.c_str(), o.crashed ? "crash" : "not run", o.error.c_str());
            rc = o.crashed ? rc : 2;
            continue;
        }
        for (int c = 0; c < kClauses; c++) {
            // Not applicable means a badness at or below kNotApplicable. The chain below tests
            // violated first, so a violated clause is never shown as not applying.
            const bool na = o.scores.badness[c] <= kNotApplicable;
            // One line for each clause, the name padded to 18 columns. For example "a.zsim:
            // right-sign         VIOLATED: the corrected Z had…", or "holds" with nothing after
            // it.
            printf("%s: %-18s %s%s%s\n", f.c_str(), ClauseName(c),
                   o.scores.violated[c] ? "VIOLATED"
                   : na                 ? "does not apply"
                                        : "holds",
                   o.scores.violated[c] ? ": " : "", o.scores.why[c].c_str());
        }
    }
    // EmptyFolder removes only files, so rmdir succeeds only when the runs left no subfolder
    // behind.
    fleet::EmptyFolder(tmp);
    rmdir(tmp);
    return rc;
}

}  // namespace

// Options fill a Config and the output choices. Then --check scores files and stops, or the hunt
// runs, writes its JSON lines and, unless sharded, writes and prints the report.
int HuntMain(int argc, char **argv) {
    Config c;
    c.workers = fleet::Cores();
    // shard_n 0 means no --shard was given; the whole hunt runs in this process.
    int shard_k = -1;
    int shard_n = 0;
    std::string lines_path;
    std::string out = "zcal-hunt-out";
    bool quiet = false;
    bool check = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        fleet::Option o(argc, argv, &i);
        const std::string &arg = o.name;
        const std::string &val = o.value;
        // Take() fills o.value in place, and |val| refers to it, so after need() |val| holds the
        // value from either "--x=v" or "--x v".
        auto need = [&]() { return o.Take(); };
        long long v = 0;
        int64_t us = 0;
        if (arg == "-h" || arg == "--help") {
            fputs(kUsage, stdout);
            return 0;
        } else if (arg == "-q" || arg == "--quiet") {
            quiet = true;
        } else if (arg == "--seed") {
            // The upper bound is 2^53, the limit below which every whole number is held exactly by
            // a double.
            if (!need() || !fleet::WholeNumber(val, 0, 9007199254740992LL, &v)) {
                return Fail(2, "--seed takes a whole number");
            }
            c.seed = static_cast<uint64_t>(v);
        } else if (arg == "-e" || arg == "--evals") {
            if (!need() || !fleet::WholeNumber(val, 1, 1000000000LL, &v)) {
                return Fail(2, "--evals takes a whole number from 1");
            }
            c.evals = v;
        } else if (arg == "--sim-time") {
            if (!need() || !device::ParseDuration(val, false, &us) || us <= 0) {
                return Fail(2, "--sim-time takes a time above 0, such as 500h");
            }
            c.sim_budget_s = static_cast<double>(us) / 1e6;
        } else if (arg == "-t" || arg == "--max-duration") {
            // The bounds are 1 minute and 7 days, in microseconds.
            if (!need() || !device::ParseDuration(val, false, &us) || us < 60000000LL ||
                us > 7LL * 86400 * 1000000) {
                return Fail(2, "--max-duration takes a time from 1m to 7d, such as 30m");
            }
            // Integer division keeps whole seconds: 90.5 s becomes 90 s.
            c.max_s = static_cast<double>(us / 1000000);
        } else if (arg == "--groups") {
            if (!need() || !fleet::WholeNumber(val, 1, 1000000, &v)) {
                return Fail(2, "--groups takes a whole number from 1");
            }
            c.groups = static_cast<int>(v);
        } else if (arg == "-j" || arg == "--workers") {
            if (!need() || !fleet::WholeNumber(val, 1, 4096, &v)) {
                return Fail(2, "--workers takes a whole number from 1");
            }
            c.workers = static_cast<int>(v);
        } else if (arg == "--shard") {
            if (!need() || !fleet::ParseShard(val, &shard_k, &shard_n)) {
                return Fail(2, "--shard takes K/N with 0 <= K < N, such as 0/4");
            }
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
            if (!need() || !fleet::WholeNumber(val, 1, 86400, &v)) {
                return Fail(2, "--timeout takes whole seconds from 1");
            }
            c.timeout_s = static_cast<double>(v);
        } else if (arg == "--check") {
            check = true;
        } else if (check && (arg.empty() || arg[0] != '-')) {
            files.push_back(arg);
        } else {
            // "-x" is reported as an unknown option. A lone "-" or a bare word is an unexpected
            // argument.
            return Fail(
                2, (arg.size() > 1 && arg[0] == '-' ? "unknown option " : "unexpected argument ") +
                       arg + " (see --help)");
        }
    }
    if (check) {
        // Check mode uses only --timeout from the hunt's settings; the others are parsed but
        // ignored.
        return files.empty() ? Fail(2, "--check needs scenario files") : Check(files, c.timeout_s);
    }
    const int groups = GroupCount(c);
    // Each group needs at least one evaluation of the budget.
    if (groups > c.evals) {
        return Fail(2, "--groups " + std::to_string(groups) + " is more than the " +
                           std::to_string(c.evals) + " evaluations");
    }
    // Every shard must get at least one group.
    if (shard_n > groups) {
        return Fail(2, "--shard " + std::to_string(shard_k) + "/" + std::to_string(shard_n) +
                           ": the hunt has only " + std::to_string(groups) +
                           " groups to share (see --groups)");
    }
    if (shard_n > 0) {
        // Shard K of N runs groups [groups*K/N, groups*(K+1)/N), computed in long long against
        // overflow. With 10 groups and N = 4 the shards get 0–2, 2–5, 5–7 and 7–10, which meet
        // without gap or overlap.
        c.first_group = static_cast<int>(static_cast<long long>(groups) * shard_k / shard_n);
        c.end_group = static_cast<int>(static_cast<long long>(groups) * (shard_k + 1) / shard_n);
    }
    c.progress = !quiet && isatty(2);
    // A shard's only output is its lines, so they default to standard output.
    if (lines_path.empty() && shard_n > 0) {
        lines_path = "-";
    }
    FILE *lines_out = nullptr;
    std::vector<std::string> lines;
    std::string error;
    // The lines file is opened before the run so that an unwritable path fails before any
    // evaluation is spent. Short-circuiting stops at the first failure, with |error| set by that
    // step.
    if (!fleet::OpenLines(lines_path, &lines_out, &error) || !RunHunt(c, &lines, &error) ||
        !fleet::WriteLines(lines_out, lines_path, lines, &error)) {
        return Fail(1, error);
    }
    if (shard_n > 0) {
        // A shard stops after its lines; shards are merged later by zcal-fleet report.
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
