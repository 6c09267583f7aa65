// The hunt's report, made from the lines alone (and the minimal scenarios run
// again for their plots): a single run and any set of shards merged give the
// same bytes.
#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "fleet/fleet.h"
#include "fleet/hunt.h"
#include "sim/report.h"

namespace hunt {

using Json = nlohmann::ordered_json;

namespace {

struct Line {
    Json j;
    std::string text;
    int group = 0;
};

std::string Str(const Json &j, const char *k) {
    return j.contains(k) && j[k].is_string() ? j[k].get<std::string>() : std::string();
}

double Num(const Json &j, const char *k) {
    return j.contains(k) && j[k].is_number() ? j[k].get<double>() : 0.0;
}

std::string Fmt(const char *f, double v) {
    char b[64];
    snprintf(b, sizeof b, f, v);
    return b;
}

// The scenario without its comment and name lines: two findings with the same
// body are the same finding.
std::string Body(const std::string &scenario) {
    // Each line is cut at its newline and kept with a newline appended, so a body always ends in
    // '\n' even when the scenario's last line has none. Lines that begin with "#" or "name " are
    // left out.
    std::string out;
    size_t at = 0;
    while (at < scenario.size()) {
        size_t nl = scenario.find('\n', at);
        std::string line =
            scenario.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? scenario.size() : nl + 1;
        if (line.rfind("#", 0) != 0 && line.rfind("name ", 0) != 0) {
            out += line + "\n";
        }
    }
    return out;
}

// Runs a finding's minimal scenario again with its trace, in a child (it may
// be a crash), and leaves the summary, the events and the plot in |dir|; the
// trace itself is dropped once drawn (the command makes it again).
std::string DrawFinding(const std::string &scenario, const std::string &dir) {
    // The child sends its one message back through this pipe, and the parent reads it until end of
    // file. An empty message means the plot was drawn.
    int p[2];
    if (pipe(p) != 0) {
        return "no plot: pipe failed";
    }
    // Flushing before fork keeps stdio data already buffered here from being written a second time
    // by the child.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        std::string msg;
        device::Scenario sc;
        device::RunResult r;
        std::string data = dir + "/data";
        // The data folder is made and then emptied, so the run starts with no files left by an
        // earlier one.
        mkdir(data.c_str(), 0777);
        fleet::EmptyFolder(data);
        FILE *trace = fopen((dir + "/trace.csv").c_str(), "w");
        device::RunOptions opt;
        opt.data_dir = data;
        opt.trace = trace;
        // The conditions short-circuit. When the trace cannot be opened, nothing is parsed or run
        // and msg stays empty, so the text becomes "no plot: cannot write the trace".
        if (trace == nullptr || !device::ParseScenario(scenario, "finding", &sc, &msg) ||
            !device::RunScenario(sc, opt, &r, &msg)) {
            msg = "no plot: " + (msg.empty() ? std::string("cannot write the trace") : msg);
        } else {
            fclose(trace);
            trace = nullptr;
            r.real_s = 0.0;  // the summary must not depend on the machine
            FILE *sum = fopen((dir + "/summary.txt").c_str(), "w");
            if (sum) {
                sim::PrintSummary(sum, r);
                fclose(sum);
            }
            std::string e;
            sim::WriteEvents(dir + "/events.csv", r, &e);
            // The reason gnuplot gave is in plot.log; the message names the
            // folder relatively, so that reports in any folder compare equal.
            sim::DrawPlot(dir, r, &msg);
            // Success is judged by whether trace.png exists, not by what DrawPlot said. On success
            // the message is empty, and the caller then prints the plot's path instead.
            msg =
                access((dir + "/trace.png").c_str(), F_OK) == 0
                    ? ""
                    : "no plot (is gnuplot installed? see plot.gp and plot.log beside the summary)";
        }
        // The trace is still open here only on the failure path; the success path already closed
        // it.
        if (trace) {
            fclose(trace);
        }
        // The trace file and the data folder are removed on both paths, and this happens before
        // the message is sent. Only the summary, the events and the plot stay in |dir|.
        unlink((dir + "/trace.csv").c_str());
        fleet::EmptyFolder(data);
        rmdir(data.c_str());
        fleet::WriteAll(p[1], msg);
        // _exit leaves without running exit handlers or flushing stdio, so the child writes
        // nothing of the parent's state.
        _exit(0);
    }
    close(p[1]);
    std::string msg;
    char buf[512];
    ssize_t n;
    // Reading stops at end of file (n == 0) or on an error other than EINTR; an interrupted read
    // is tried again.
    while ((n = read(p[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            msg.append(buf, static_cast<size_t>(n));
        }
    }
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that did not exit normally, such as one killed by a signal from a crashing run,
    // leaves its trace behind. The parent removes the trace here and reports the exit instead.
    if (pid < 0 || !WIFEXITED(status)) {
        unlink((dir + "/trace.csv").c_str());
        return "no plot: the run " +
               (pid < 0 ? std::string("could not start") : fleet::ExitText(status));
    }
    return msg;
}

// Only this report's findings stay in the folder.
void ClearFindings(const std::string &dir) {
    // Subfolders are emptied and removed, and files ending in ".zsc" are unlinked; other files
    // stay. lstat does not follow symbolic links, so a link to a folder is treated as a file.
    DIR *d = opendir(dir.c_str());
    if (!d) {
        return;
    }
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            fleet::EmptyFolder(path);
            rmdir(path.c_str());
        } else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".zsc") == 0) {
            unlink(path.c_str());
        }
    }
    closedir(d);
}

}  // namespace

bool IsHuntLine(const std::string &line) {
    // Parsing with exceptions off turns bad text into a discarded value instead of throwing.
    Json j = Json::parse(line, nullptr, false);
    return !j.is_discarded() && j.is_object() && j.contains("hunt");
}

int WriteHuntReport(const std::vector<std::string> &texts, const std::vector<std::string> &where,
                    const std::string &dir, FILE *out, std::string *error) {
    // Returns 2 when the lines themselves are wrong, 1 when a file cannot be written, and 0 on
    // success. where[k] names the source of texts[k] in error messages.
    std::vector<Line> lines;
    std::string id;
    // groups stays -1 when no line carries "done". The check below then runs g < max(-1, 1), and
    // the error reads "group 0 is missing (0 of 1 groups given)".
    int groups = -1;
    std::map<int, const Json *> group_end;
    for (size_t k = 0; k < texts.size(); k++) {
        Line l;
        l.j = Json::parse(texts[k], nullptr, false);
        l.text = texts[k];
        if (l.j.is_discarded() || !l.j.is_object() || !l.j.contains("hunt") ||
            !l.j["hunt"].is_string() || !l.j.contains("group") ||
            !l.j["group"].is_number_integer()) {
            *error = where[k] + ": not a zcal-fleet hunt line";
            return 2;
        }
        l.group = l.j["group"].get<int>();
        // The first line's hunt id fixes the id, and every later line must carry the same one.
        if (id.empty()) {
            id = Str(l.j, "hunt");
        } else if (Str(l.j, "hunt") != id) {
            *error =
                where[k] + ": a line of another hunt (" + Str(l.j, "hunt") + ", not " + id + ")";
            return 2;
        }
        lines.push_back(l);
    }
    if (lines.empty()) {
        *error = "no hunt lines";
        return 2;
    }
    // A stable sort by group keeps each group's lines in the order they were written. Shards
    // merged in any order therefore give the same sequence as a single run.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const Line &a, const Line &b) { return a.group < b.group; });
    for (const Line &l : lines) {
        if (!l.j.contains("done")) {
            continue;
        }
        // Each group must end exactly once: one "done" line, whether true or false.
        if (group_end.count(l.group)) {
            *error = "group " + std::to_string(l.group) + " is given twice";
            return 2;
        }
        group_end[l.group] = &l.j;
        // groups is taken from the last done line seen; the other done lines' counts are not
        // compared with it.
        groups = static_cast<int>(Num(l.j, "groups"));
    }
    for (int g = 0; g < std::max(groups, 1); g++) {
        // Every index below the group count must be present. For example, 4 groups with done lines
        // for 0, 1 and 3 fail with "group 2 is missing (3 of 4 groups given)".
        if (!group_end.count(g)) {
            *error = "group " + std::to_string(g) + " is missing (" +
                     std::to_string(group_end.size()) + " of " +
                     std::to_string(std::max(groups, 1)) + " groups given)";
            return 2;
        }
    }
    // This catches groups beyond the count, for example a group 5 in lines that say 4 groups.
    if (static_cast<int>(group_end.size()) != groups) {
        *error = "the lines hold " + std::to_string(group_end.size()) + " groups of a hunt of " +
                 std::to_string(groups);
        return 2;
    }

    if (!fleet::MakeDir(dir, error) || !fleet::MakeDir(dir + "/findings", error)) {
        return 1;
    }
    // Earlier findings in the same folder are cleared first, so only this report's files remain.
    ClearFindings(dir + "/findings");
    std::string all;
    for (const Line &l : lines) {
        all += l.text + "\n";
    }
    if (!fleet::WriteFile(dir + "/evals.jsonl", all, error)) {
        return 1;
    }

    // What was run.
    const Json *first_end = group_end.begin()->second;
    // first_end is the lowest group's done line, because the map is ordered by group. The header's
    // settings come from it.
    double evals = 0, sim_s = 0, broad = 0, local = 0, shrink = 0;
    int failed_groups = 0;
    for (const auto &g : group_end) {
        const Json &j = *g.second;
        // A done line that is false, written when a worker failed, counts as a failed group. Such
        // a line has no evals or sim_s, and Num gives 0 for them.
        failed_groups += !(j["done"].is_boolean() && j["done"].get<bool>());
        evals += Num(j, "evals");
        sim_s += Num(j, "sim_s");
        broad += Num(j, "broad");
        local += Num(j, "local_evals");
        shrink += Num(j, "shrink");
    }
    // Violating evaluations by clause, the groups that met one, the first.
    const int kRows = kClauses + 1;
    // There is one row per clause plus the crash row at index kClauses.
    std::vector<int> count(kRows, 0), in_groups(kRows, 0);
    std::vector<std::string> first(kRows);
    // Because the lines are sorted by group, a clause's groups are counted once each by comparing
    // with only the last group seen for it.
    std::vector<int> last_group(kRows, -1);
    int failed_runs = 0, crashed = 0;
    for (const Line &l : lines) {
        if (!l.j.contains("eval")) {
            continue;
        }
        std::vector<int> hit;
        // Every failed run is counted. Only those marked crashed (crashed or hung) go to the crash
        // row, and other failures hit no row. Violations are read only from runs that succeeded.
        if (!(l.j["ok"].is_boolean() && l.j["ok"].get<bool>())) {
            failed_runs++;
            if (l.j.contains("crashed") && l.j["crashed"].is_boolean() &&
                l.j["crashed"].get<bool>()) {
                crashed++;
                hit.push_back(kClauses);
            }
        } else if (l.j.contains("violated") && l.j["violated"].is_array()) {
            for (const Json &v : l.j["violated"]) {
                for (int c = 0; c < kClauses; c++) {
                    if (v.is_string() && v.get<std::string>() == ClauseName(c)) {
                        hit.push_back(c);
                    }
                }
            }
        }
        for (int c : hit) {
            count[static_cast<size_t>(c)]++;
            if (last_group[static_cast<size_t>(c)] != l.group) {
                last_group[static_cast<size_t>(c)] = l.group;
                in_groups[static_cast<size_t>(c)]++;
            }
            if (first[static_cast<size_t>(c)].empty()) {
                // The first hit in sorted order is kept as group:evaluation phase, for example
                // "3:17 broad".
                first[static_cast<size_t>(c)] =
                    std::to_string(l.group) + ":" +
                    std::to_string(static_cast<long long>(Num(l.j, "eval"))) + " " +
                    Str(l.j, "phase");
            }
        }
    }

    std::string r;
    r += "zcal-fleet hunt " + id + ": seed " + Fmt("%.0f", Num(*first_end, "seed")) + ", " +
         std::to_string(groups) + " groups, scenarios of at most " +
         Fmt("%.0f", Num(*first_end, "max_s") / 60.0) + " min; budget " +
         Fmt("%.0f", Num(*first_end, "evals_budget")) + " evaluations" +
         (Num(*first_end, "sim_budget_s") > 0
              ? ", " + Fmt("%.1f", Num(*first_end, "sim_budget_s") / 3600.0) + " h simulated"
              : std::string()) +
         ", local phase " + Str(*first_end, "local") + "\n";
    r +=
        "evaluations: " + Fmt("%.0f", evals) + " (broad " + Fmt("%.0f", broad) + ", local " +
        Fmt("%.0f", local) + ", shrink " + Fmt("%.0f", shrink) + "), " +
        Fmt("%.1f", sim_s / 3600.0) +
        " h simulated; runs that failed: " + std::to_string(failed_runs) +
        " (crashed or hung: " + std::to_string(crashed) + ")" +
        (failed_groups ? "; GROUPS THAT FAILED: " + std::to_string(failed_groups) : std::string()) +
        "\n\n";
    char b[256];
    // The row with index kClauses is labelled "crash"; the others use the clause name.
    auto row = [&](int c) {
        snprintf(b, sizeof b, "  %-20s %12d %7d/%-5d %s\n", c == kClauses ? "crash" : ClauseName(c),
                 count[c], in_groups[c], groups, first[c].empty() ? "-" : first[c].c_str());
        r += b;
    };
    r += "violations (violating evaluations; groups that met one; the first, as group:evaluation "
         "phase)\n";
    snprintf(b, sizeof b, "  %-20s %12s %13s %s\n", "safety property", "evaluations", "groups",
             "first");
    r += b;
    // Safety clauses and then crash are printed in this fixed order. Liveness follows separately,
    // after "reported apart".
    for (int c :
         {kNeverWorseEnd, kNeverWorseStill, kRightSign, kPlausibleTrims, kIntegrity, kClauses}) {
        row(c);
    }
    r += "  reported apart\n";
    row(kLiveness);

    // The findings, clause by clause, the smallest minimal scenarios first.
    // Each gets its files; the first kShown distinct ones of a clause are
    // shown whole with a plot, the rest on a line (a night's hunt has
    // thousands); a minimal scenario found twice is listed once.
    const size_t kShown = 10;
    // Pointers into |lines| stay valid because |lines| is not changed from here on.
    std::vector<const Line *> finds;
    for (const Line &l : lines) {
        if (l.j.contains("finding")) {
            finds.push_back(&l);
        }
    }
    // Each finding gets its clause's index as its sort key. A name that is no clause, such as
    // "crash", gets kClauses, and liveness is moved after it.
    auto order = [](const Line *f) {
        const std::string c = Str(f->j, "finding");
        int k = kClauses;
        for (int i = 0; i < kClauses; i++) {
            k = c == ClauseName(i) ? i : k;
        }
        return k == kLiveness ? kClauses + 1 : k;  // liveness, reported apart, last
    };
    // Findings are sorted by clause order, then by minimal size. The sort is stable, so ties keep
    // their group order.
    std::stable_sort(finds.begin(), finds.end(), [&](const Line *a, const Line *b) {
        return std::make_pair(order(a), Num(a->j, "minimal_event_lines")) <
               std::make_pair(order(b), Num(b->j, "minimal_event_lines"));
    });
    std::map<std::string, std::string> seen;  // body -> the finding that has it
    int distinct = 0;
    for (const Line *f : finds) {
        // The first pass only counts distinct bodies. The map is then cleared and reused to record
        // which finding first had each body.
        distinct += seen.emplace(Body(Str(f->j, "minimal")), "").second;
    }
    seen.clear();
    r += "\nfindings: " + std::to_string(finds.size()) + " (" + std::to_string(distinct) +
         " distinct minimal scenarios); run a command in this folder to see one alone\n";
    std::map<std::string, size_t> shown;  // clause -> findings shown whole
    for (const Line *f : finds) {
        const Json &j = f->j;
        const std::string file = Str(j, "file");
        const std::string tag = "[" + Str(j, "finding") + "] group " + std::to_string(f->group);
        const std::string body = Body(Str(j, "minimal"));
        auto it = seen.find(body);
        // A repeated minimal scenario gets only this one line, with no files and no plot.
        if (it != seen.end()) {
            r += "\n" + tag + ": the same minimal scenario as " + it->second + "\n";
            continue;
        }
        seen[body] = tag;
        // Both scenario files are written for every distinct finding, including those past kShown
        // that get only one line.
        if (!fleet::WriteFile(dir + "/findings/" + file + ".zsc", Str(j, "minimal"), error) ||
            !fleet::WriteFile(dir + "/findings/" + file + "-original.zsc", Str(j, "original"),
                              error)) {
            return 1;
        }
        const std::string lines_text = Fmt("%.0f", Num(j, "minimal_event_lines")) +
                                       " event lines (the original " +
                                       Fmt("%.0f", Num(j, "original_event_lines")) + ", " +
                                       Fmt("%.0f", Num(j, "shrink_evals")) + " shrink evaluations)";
        // The count is post-incremented per clause, so the first kShown (10) get a full entry and
        // the 11th onward get one line each.
        if (shown[Str(j, "finding")]++ >= kShown) {
            r += tag + ": " + lines_text + ", findings/" + file + ".zsc\n";
            continue;
        }
        const std::string fdir = dir + "/findings/" + file;
        if (!fleet::MakeDir(fdir, error)) {
            return 1;
        }
        // The full minimal text, comments and name included, is run again to draw the plot.
        std::string plot = DrawFinding(Str(j, "minimal"), fdir);
        r += "\n" + tag + ": found at evaluation " + Fmt("%.0f", Num(j, "found_at")) + " (" +
             Str(j, "found_phase") + ")\n";
        r += "  " + Str(j, "minimal_why") + "\n";
        r += "  minimal: " + lines_text + ": findings/" + file + ".zsc, original findings/" + file +
             "-original.zsc\n";
        r += "  reproduce: zcal-sim findings/" + file + ".zsc\n";
        r += "  plot: " +
             (plot.empty() ? "findings/" + file + "/trace.png (summary.txt, events.csv beside it)"
                           : plot) +
             "\n";
        size_t at = 0;
        // Each body line ends in '\n' (see Body), so nl is always found, and each line is printed
        // with a "    | " indent.
        while (at < body.size()) {
            size_t nl = body.find('\n', at);
            r += "    | " + body.substr(at, nl - at) + "\n";
            at = nl + 1;
        }
    }
    // The same text goes to report.txt and, when |out| is given, to |out|.
    if (!fleet::WriteFile(dir + "/report.txt", r, error)) {
        return 1;
    }
    if (out) {
        fputs(r.c_str(), out);
    }
    return 0;
}

}  // namespace hunt
