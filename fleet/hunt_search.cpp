// The hunt's search: every evaluation in a child process of its own, groups
// of three phases (broad, local, shrink) on worker processes, and the lines
// they write.
//
// A group depends on the configuration and its index alone, so the lines
// are the same whatever the worker count or the shard that runs the group.
#include <errno.h>
#include <math.h>
#include <nlopt.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "desk/score.h"
#include "fleet/fleet.h"
#include "fleet/hunt.h"

namespace hunt {

using Json = nlohmann::ordered_json;

namespace {

// Scrambles a 64-bit value with xor-shift and multiply rounds, so that nearby indices give
// unrelated results.
uint64_t Mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Uses a monotonic clock in seconds, so changes to the wall clock do not move evaluation
// deadlines.
double Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// ---- One evaluation in a child ------------------------------------------------

Json ScoresJson(const Scores &s) {
    // The scores are sent as three arrays indexed by clause. ScoresFrom accepts them only with
    // exactly kClauses entries of the right types.
    Json j;
    for (int c = 0; c < kClauses; c++) {
        j["b"].push_back(s.badness[c]);
        j["v"].push_back(s.violated[c]);
        j["w"].push_back(s.why[c]);
    }
    return j;
}

bool ScoresFrom(const Json &j, Scores *s) {
    for (const char *k : {"b", "v", "w"}) {
        if (!j.contains(k) || !j[k].is_array() || j[k].size() != kClauses) {
            return false;
        }
    }
    for (int c = 0; c < kClauses; c++) {
        if (!j["b"][c].is_number() || !j["v"][c].is_boolean() || !j["w"][c].is_string()) {
            return false;
        }
        s->badness[c] = j["b"][c].get<double>();
        s->violated[c] = j["v"][c].get<bool>();
        s->why[c] = j["w"][c].get<std::string>();
    }
    return true;
}

[[noreturn]] void EvaluateChild(const device::Scenario &sc, const std::string &text,
                                const std::string &dir, int fd) {
    // Test hook: a run whose scenario holds this word aborts, to prove that
    // a crash is a finding and shrinks like any other.
    const char *word = getenv("ZCAL_HUNT_CRASH_WORD");
    if (word != nullptr && *word != '\0' && text.find(word) != std::string::npos) {
        abort();
    }
    // The worker's data folder is emptied before each run, so no evaluation sees files left by the
    // last one.
    fleet::EmptyFolder(dir);
    device::RunOptions opt;
    opt.data_dir = dir;
    device::RunResult r;
    std::string error;
    Json j;
    if (!device::RunScenario(sc, opt, &r, &error)) {
        j["error"] = error;
    } else {
        j["scores"] = ScoresJson(ScoreRun(r, FactsOf(sc)));
        const desk::Score score = desk::ScoreRun(r);
        j["steps"] = score.final_steps;
        j["programmed"] = score.programmed;
    }
    // The child's only output is one JSON line, with exit 0. When that line cannot be written,
    // exit 4 makes the parent treat the answer as failed.
    _exit(fleet::WriteAll(fd, j.dump() + "\n") ? 0 : 4);
}

}  // namespace

// The scenario is parsed in the parent, so a scenario that does not parse never forks. Its
// event-line count and simulated length are set before the run and remain even when the run fails.
Outcome Evaluate(const std::string &text, const std::string &dir, double timeout_s) {
    Outcome o;
    device::Scenario sc;
    std::string error;
    if (!device::ParseScenario(text, "hunt.zsc", &sc, &error)) {
        o.error = "scenario line " + error;
        return o;
    }
    o.event_lines = static_cast<int>(sc.events.size());
    o.sim_s = static_cast<double>(sc.duration_us) / 1e6;
    int p[2];
    if (pipe(p) != 0) {
        o.error = std::string("pipe: ") + strerror(errno);
        return o;
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        o.error = std::string("fork: ") + strerror(errno);
        close(p[0]);
        close(p[1]);
        return o;
    }
    if (pid == 0) {
        close(p[0]);
        EvaluateChild(sc, text, dir, p[1]);
    }
    close(p[1]);
    std::string got;
    // The deadline is fixed once. Each poll waits only for the time left, and once the deadline
    // has passed the wait is 0 ms.
    const double until = Now() + timeout_s;
    bool hung = false;
    for (;;) {
        int left_ms = static_cast<int>(std::max(0.0, (until - Now()) * 1000.0));
        pollfd pf{p[0], POLLIN, 0};
        int n = poll(&pf, 1, left_ms);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // No data came before the deadline: the child is killed, and the waitpid below collects
        // it.
        if (n == 0) {
            hung = true;
            kill(pid, SIGKILL);
            break;
        }
        char buf[4096];
        ssize_t r = read(p[0], buf, sizeof buf);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        // End of file means the child has closed its end of the pipe, usually by exiting; a read
        // error also ends reading.
        if (r <= 0) {
            break;
        }
        got.append(buf, static_cast<size_t>(r));
    }
    close(p[0]);
    int status = 0;
    // waitpid is retried on EINTR so the child is always reaped.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    Json j = Json::parse(got, nullptr, false);
    // A hang counts as a crash. A missing or bad answer, or a nonzero exit, counts as a crash only
    // when a signal ended the child, as the abort hook does. An "error" field is a failed run, not
    // a crash.
    if (hung) {
        o.crashed = true;
        char b[96];
        snprintf(b, sizeof b, "the run hung: no end after %.0f s of wall time", timeout_s);
        o.error = b;
    } else if (j.is_discarded() || !j.is_object() || !WIFEXITED(status) ||
               WEXITSTATUS(status) != 0) {
        o.crashed = WIFSIGNALED(status) != 0;
        o.error = fleet::ExitText(status);
    } else if (j.contains("error")) {
        o.error = j["error"].is_string() ? j["error"].get<std::string>() : "the run failed";
    } else if (!j.contains("scores") || !ScoresFrom(j["scores"], &o.scores) ||
               !j["steps"].is_number() || !j["programmed"].is_number_integer()) {
        o.error = "the run's answer was garbled";
    } else {
        o.ok = true;
        o.final_steps = j["steps"].get<double>();
        o.programmed = j["programmed"].get<int>();
    }
    return o;
}

// ---- The shrinker ---------------------------------------------------------------

namespace {

// The shortest span that halving may reach: a span is halved only while its half is at least 5 s.
constexpr double kMinSpanS = 5.0;

double SegStart(const Candidate &c, size_t i) {
    // Returns the start of segment i, the sum of the spans before it. With spans 10, 20 and 30,
    // SegStart(c, 2) is 30, and any i past the end gives 60.
    double t = 0.0;
    for (size_t k = 0; k < i && k < c.segs.size(); k++) {
        t += c.segs[k].span_s;
    }
    return t;
}

// Moves the times at or after |at| by |by| (negative), never before |floor_s|.
void ShiftTimes(Candidate *c, double at, double by, double floor_s) {
    // Both the happenings' times and the temperature time are moved.
    auto shift = [&](double *t) {
        if (*t >= at) {
            *t = std::max(floor_s, *t + by);
        }
    };
    for (Happening &h : c->haps) {
        shift(&h.t_s);
    }
    shift(&c->temp_at_s);
}

Candidate WithoutSegments(const Candidate &c, size_t first, size_t count) {
    // With spans 10, 20 and 30, dropping segment 1 gives t0 10 and span 20. A happening at 15
    // moves to max(10, -5) = 10, and one at 40 moves to 20.
    Candidate d = c;
    double t0 = SegStart(c, first);
    double span = SegStart(c, first + count) - t0;
    d.segs.erase(d.segs.begin() + static_cast<long>(first),
                 d.segs.begin() + static_cast<long>(first + count));
    // What happened inside the dropped stretch moves to its start; what came
    // after moves earlier with the segments.
    ShiftTimes(&d, t0, -span, t0);
    return d;
}

Candidate WithSpan(const Candidate &c, size_t i, double span) {
    // Only times at or after the new end move, each by the change in span, never before that end.
    // Halving a 20 s segment that starts at 10 moves a time of 25 to 20 and a time of 40 to 30.
    Candidate d = c;
    double t0 = SegStart(c, i);
    d.segs[i].span_s = span;
    ShiftTimes(&d, t0 + span, span - c.segs[i].span_s, t0 + span);
    return d;
}

}  // namespace

Candidate Shrink(const Candidate &start, const Oracle &holds, int budget, int *used) {
    // A greedy shrinker. Each pass tries the reductions below in a fixed order, keeping any that
    // still satisfy |holds|. Passes repeat while one of them was kept and the budget allows. *used
    // receives the oracle calls made.
    Candidate best = start;
    std::string best_text = Render(best, "x");
    int calls = 0;
    // A change that renders the same scenario is no change; one that keeps
    // the violation becomes the new best.
    auto attempt = [&](const Candidate &c) {
        // Every candidate is rendered with the same name "x", so only real changes differ. A call
        // counts toward the budget only when the oracle actually runs.
        std::string t = Render(c, "x");
        if (t == best_text || calls >= budget) {
            return false;
        }
        calls++;
        if (!holds(c)) {
            return false;
        }
        best = c;
        best_text = t;
        return true;
    };
    bool progress = true;
    while (progress && calls < budget) {
        progress = false;
        // Segments: chunks of half of them, a quarter, ... one, from the end.
        for (size_t chunk = std::max<size_t>(1, best.segs.size() / 2);; chunk /= 2) {
            // With 8 segments, chunks of 4, 2 and then 1 are tried. A removal that holds moves end
            // to where the chunk began, clamped to the new size; one that fails slides the window
            // one segment earlier. With 0 or 1 segments the chunk is 1.
            size_t end = best.segs.size();
            while (end >= chunk && chunk > 0) {
                if (attempt(WithoutSegments(best, end - chunk, chunk))) {
                    progress = true;
                    end = std::min(end - chunk, best.segs.size());
                } else {
                    end -= 1;
                }
            }
            if (chunk <= 1) {
                break;
            }
        }
        // Happenings are tried from the last one backward, so a successful removal never shifts
        // the index still to be tried.
        for (size_t i = best.haps.size(); i-- > 0;) {
            Candidate c = best;
            c.haps.erase(c.haps.begin() + static_cast<long>(i));
            progress |= attempt(c);
        }
        // A model held flat needs no pose line.
        for (size_t i = 0; i < best.segs.size(); i++) {
            Candidate c = best;
            // FlattenSegment reports whether it changed anything, and an unchanged segment costs
            // no call.
            if (FlattenSegment(&c.segs[i])) {
                progress |= attempt(c);
            }
        }
        // Settings back to what a scenario has without them.
        const std::vector<std::function<void(Candidate *)>> plain = {
            [](Candidate *c) { c->temp_ramp = false; },
            [](Candidate *c) { c->temp0_c = 25.0; },
            [](Candidate *c) { c->chip_noise = false; },
            [](Candidate *c) { c->layout = 0; },
            [](Candidate *c) { c->agz = 0; },
            [](Candidate *c) { c->field0 = 0; },
            [](Candidate *c) { c->bias_g = 0.0; },
        };
        // Each default is tried alone on the current best, so one that breaks the violation does
        // not block the others.
        for (const auto &f : plain) {
            Candidate c = best;
            f(&c);
            progress |= attempt(c);
        }
        // Spans halved while the violation stays.
        for (size_t i = best.segs.size(); i-- > 0;) {
            // The last segment is tried first. Each segment is halved again and again while the
            // half is at least kMinSpanS and the violation stays.
            while (best.segs[i].span_s / 2.0 >= kMinSpanS &&
                   attempt(WithSpan(best, i, best.segs[i].span_s / 2.0))) {
                progress = true;
            }
        }
        for (size_t i = 0; i < best.haps.size(); i++) {
            Candidate c = best;
            // A happening's span is halved once per pass and never goes below 1 s.
            c.haps[i].span_s = std::max(1.0, c.haps[i].span_s / 2.0);
            progress |= attempt(c);
        }
        // Parameters rounded, the coarsest grain that keeps the violation.
        const size_t nk = Knobs(&best).size();
        // Knobs point into a candidate, so they are fetched again from each copy. The count is
        // taken from the best at the start of the loop, and the loop stops if a copy has fewer
        // knobs. For example, v 12.34 on grain 0.5 rounds to 12.5.
        for (size_t k = 0; k < nk; k++) {
            Candidate c = best;
            std::vector<Knob> ks = Knobs(&c);
            if (k >= ks.size()) {
                break;
            }
            const Knob knob = ks[k];
            const double v = *knob.v;
            for (double g : knob.grains) {
                const double r = nearbyint(v / g) * g;
                // A grain is skipped when rounding changes nothing or leaves the knob's range; the
                // first grain that keeps the violation wins.
                if (r == v || r < knob.lo || r > knob.hi) {
                    continue;
                }
                Candidate t = best;
                *Knobs(&t)[k].v = r;
                if (attempt(t)) {
                    progress = true;
                    break;
                }
            }
        }
    }
    *used = calls;
    return best;
}

// ---- A group ----------------------------------------------------------------------

namespace {

// The local phase aims at these clauses (integrity has no slope to climb).
const int kLocalTargets[] = {kNeverWorseEnd, kNeverWorseStill, kRightSign, kPlausibleTrims,
                             kLiveness};
constexpr int kCrash = kClauses;  // findings: the clauses, then a crash

// The first run that met a clause, or the first crash, together with its candidate and outcome.
struct Finding {
    bool found = false;
    int at = 0;  // evaluation index in the group
    const char *phase = "";
    Candidate cand;
    Outcome outcome;
};

// The unviolated run with the highest badness so far for a clause, used as the local phase's
// start.
struct Best {
    bool has = false;
    double badness = kNotApplicable;
    Candidate cand;
};

class Group {
  public:
    Group(const Config &c, int g, int fd, const std::string &dir)
        : cfg_(c), g_(g), fd_(fd), dir_(dir), id_(HuntId(c)) {
        // The evaluation budget is split so that the parts add up to c.evals exactly. For example,
        // 10 evaluations over 3 groups give 3, 3 and 4. The simulated budget is split evenly.
        const int n = GroupCount(c);
        evals_ = c.evals * (g + 1) / n - c.evals * g / n;
        sim_budget_ = c.sim_budget_s > 0.0 ? c.sim_budget_s / n : 0.0;
    }

    void Run();
    bool ok() const { return ok_; }  // every line reached the pipe

  private:
    bool CanRun(const Candidate &c) const {
        // A run is allowed only while evaluations remain and, when a simulated budget is set, its
        // length still fits; the 1e-9 absorbs rounding.
        return used_ < evals_ &&
               (sim_budget_ <= 0.0 || sim_used_ + DurationS(c) <= sim_budget_ + 1e-9);
    }
    // Runs |c| (or takes the outcome of the same scenario run before, *fresh
    // false). Returns false, running nothing, when the budget is spent.
    bool Eval(const Candidate &c, const char *phase, int target, Outcome *o, bool *fresh);
    void Note(int k, const char *phase, const Candidate &c, const Outcome &o);
    void Local(int clause, long long budget);
    void ShrinkFinding(int which, long long budget);
    // ok_ turns false at the first failed write and stays false.
    void Emit(const Json &j) { ok_ = fleet::WriteAll(fd_, j.dump() + "\n") && ok_; }

    const Config cfg_;
    const int g_;
    const int fd_;
    const std::string dir_;
    const std::string id_;
    long long evals_ = 0;
    double sim_budget_ = 0.0;
    long long used_ = 0;
    double sim_used_ = 0.0;
    long long per_phase_[3] = {0, 0, 0};
    bool ok_ = true;
    // Maps rendered text to its outcome, so a scenario met again costs no budget and writes no
    // second line.
    std::map<std::string, Outcome> cache_;
    // Indexed by clause, with the crash finding at kCrash.
    Finding found_[kClauses + 1];
    Best best_[kClauses];
};

int PhaseIndex(const char *phase) {
    // Any phase other than "broad" or "local" counts as shrink.
    return strcmp(phase, "broad") == 0 ? 0 : strcmp(phase, "local") == 0 ? 1 : 2;
}

// The cache is checked before the budget, so a repeat still succeeds after the budget is spent.
bool Group::Eval(const Candidate &c, const char *phase, int target, Outcome *out, bool *fresh) {
    const std::string text = Render(c, "hunt");
    auto it = cache_.find(text);
    *fresh = it == cache_.end();
    if (!*fresh) {
        *out = it->second;
        return true;
    }
    if (!CanRun(c)) {
        return false;
    }
    Outcome o = Evaluate(text, dir_, cfg_.timeout_s);
    // k is the group's evaluation index; it becomes the line's "eval" and a finding's "at".
    const int k = static_cast<int>(used_++);
    // Simulated time counts only for runs that ended or crashed; other failures, such as a
    // scenario error, add none.
    sim_used_ += o.ok || o.crashed ? o.sim_s : 0.0;
    per_phase_[PhaseIndex(phase)]++;
    Json j;
    j["hunt"] = id_;
    j["group"] = g_;
    j["eval"] = k;
    j["phase"] = phase;
    // The target is null in the broad phase (target -1).
    j["target"] = target < 0 ? Json() : Json(target == kCrash ? "crash" : ClauseName(target));
    j["sim_s"] = o.sim_s;
    j["ok"] = o.ok;
    if (!o.ok) {
        j["error"] = o.error;
        j["crashed"] = o.crashed;
    } else {
        j["event_lines"] = o.event_lines;
        j["final_steps"] = o.final_steps;
        j["programmed"] = o.programmed;
        Json b = Json::object();
        Json v = Json::array();
        for (int cl = 0; cl < kClauses; cl++) {
            b[ClauseName(cl)] =
                o.scores.badness[cl] <= kNotApplicable ? Json() : Json(o.scores.badness[cl]);
            if (o.scores.violated[cl]) {
                v.push_back(ClauseName(cl));
            }
        }
        j["badness"] = b;
        j["violated"] = v;
    }
    j["scenario"] = text;
    Emit(j);
    // Only fresh runs reach Note, and they do so before they are cached.
    Note(k, phase, c, o);
    cache_[text] = o;
    *out = o;
    return true;
}

// The first violation of each clause (and the first crash) becomes a
// finding; the worst unviolated run of each clause, a start for the local phase.
void Group::Note(int k, const char *phase, const Candidate &c, const Outcome &o) {
    auto keep = [&](int which) {
        // Only the first run that meets a finding is kept.
        if (!found_[which].found) {
            found_[which] = Finding{true, k, phase, c, o};
        }
    };
    if (o.crashed) {
        keep(kCrash);
    }
    if (!o.ok) {
        return;
    }
    for (int cl = 0; cl < kClauses; cl++) {
        if (o.scores.violated[cl]) {
            keep(cl);
        } else if (o.scores.badness[cl] > kNotApplicable &&
                   (!best_[cl].has || o.scores.badness[cl] > best_[cl].badness)) {
            best_[cl] = Best{true, o.scores.badness[cl], c};
        }
    }
}

// The state the optimiser's objective reaches through its data pointer. work is changed in place
// through the knobs' pointers.
struct LocalRun {
    nlopt_opt opt;
    Candidate work;
    std::vector<Knob> knobs;
    int clause;
    long long budget;
    long long used;
    std::function<bool(const Candidate &, Outcome *, bool *)> eval;
};

double LocalObjective(unsigned n, const double *x, double *, void *data) {
    LocalRun &L = *static_cast<LocalRun *>(data);
    // Each coordinate is clamped to 0..1 and mapped onto its knob's range. With lo 2, hi 6 and x
    // 0.25, the knob becomes 3.
    for (unsigned i = 0; i < n; i++) {
        const Knob &k = L.knobs[i];
        *k.v = k.lo + std::min(1.0, std::max(0.0, x[i])) * (k.hi - k.lo);
    }
    bool fresh = false;
    Outcome o;
    // The optimiser is stopped when the phase's share or the group's budget is spent.
    if (L.used >= L.budget || !L.eval(L.work, &o, &fresh)) {
        nlopt_force_stop(L.opt);
        return kNotApplicable;
    }
    // Only fresh runs use the share; repeats of a cached scenario are free.
    L.used += fresh;
    if (!o.ok) {
        if (o.crashed) {
            nlopt_force_stop(L.opt);
        }
        return kNotApplicable;
    }
    // Once the clause is violated the search has met its aim; Note has already made the run a
    // finding.
    if (o.scores.violated[L.clause]) {
        nlopt_force_stop(L.opt);
    }
    return o.scores.badness[L.clause];
}

// Pushes the worst run of |clause| further with a derivative-free optimiser
// over the continuous knobs (each scaled to 0..1), the choices kept.
void Group::Local(int clause, long long budget) {
    LocalRun L;
    L.work = best_[clause].cand;
    L.knobs = Knobs(&L.work);
    L.clause = clause;
    L.budget = budget;
    L.used = 0;
    L.eval = [this, clause](const Candidate &c, Outcome *o, bool *fresh) {
        return Eval(c, "local", clause, o, fresh);
    };
    const unsigned n = static_cast<unsigned>(L.knobs.size());
    // BOBYQA is used only when configured and with at least two knobs; otherwise Subplex.
    const bool bobyqa = cfg_.local == "bobyqa" && n >= 2;
    L.opt = nlopt_create(bobyqa ? NLOPT_LN_BOBYQA : NLOPT_LN_SBPLX, n);
    if (L.opt == nullptr) {
        return;
    }
    std::vector<double> x(n);
    for (unsigned i = 0; i < n; i++) {
        const Knob &k = L.knobs[i];
        // The start point is the current knob values scaled to 0..1; a knob whose hi is not above
        // lo starts at 0.
        x[i] = k.hi > k.lo ? std::min(1.0, std::max(0.0, (*k.v - k.lo) / (k.hi - k.lo))) : 0.0;
    }
    nlopt_set_lower_bounds1(L.opt, 0.0);
    nlopt_set_upper_bounds1(L.opt, 1.0);
    nlopt_set_max_objective(L.opt, LocalObjective, &L);
    // Runs that render to a scenario already run cost nothing; the cap keeps
    // a search that only meets those from going round for ever.
    nlopt_set_maxeval(L.opt, static_cast<int>(std::min<long long>(budget * 4, 1 << 30)));
    nlopt_set_initial_step1(L.opt, 0.15);
    nlopt_set_xtol_rel(L.opt, 1e-3);
    double f = 0.0;
    // The optimum itself is not used. The lines, findings and best runs come from Eval and Note
    // during the search.
    nlopt_optimize(L.opt, x.data(), &f);
    nlopt_destroy(L.opt);
}

// Shrinks finding |which| and writes its line.
void Group::ShrinkFinding(int which, long long budget) {
    // Works from a copy of the finding; the Eval calls below may add other findings to found_
    // while shrinking.
    const Finding f = found_[which];
    auto holds = [&](const Candidate &c) {
        Outcome o;
        bool fresh = false;
        if (!Eval(c, "shrink", which, &o, &fresh)) {
            return false;
        }
        // A crash finding holds while the run crashes; a clause finding holds only on a successful
        // run that still violates the clause.
        return which == kCrash ? o.crashed : o.ok && o.scores.violated[which];
    };
    int spent = 0;
    Candidate small = Shrink(f.cand, holds, static_cast<int>(budget), &spent);
    const char *name = which == kCrash ? "crash" : ClauseName(which);
    std::string file = name;
    // Any '/' in the name becomes '-' and the group is appended, so a clause "a/b" in group 3
    // gives the file "a-b-g3".
    std::replace(file.begin(), file.end(), '/', '-');
    file += "-g" + std::to_string(g_);
    // The minimal scenario's outcome comes from the cache under the same "hunt" rendering Eval
    // used. When it is absent there, the original outcome is used.
    auto it = cache_.find(Render(small, "hunt"));
    const Outcome &mo = it != cache_.end() ? it->second : f.outcome;
    Json j;
    j["hunt"] = id_;
    j["group"] = g_;
    j["finding"] = name;
    j["property"] = which == kCrash ? "crash" : PropertyName(which);
    j["found_at"] = f.at;
    j["found_phase"] = f.phase;
    j["why"] = which == kCrash ? f.outcome.error : f.outcome.scores.why[which];
    j["minimal_why"] = which == kCrash ? mo.error : mo.scores.why[which];
    j["original_event_lines"] = f.outcome.event_lines;
    j["minimal_event_lines"] = mo.event_lines;
    j["shrink_evals"] = spent;
    j["file"] = file;
    // The minimal and original scenarios are rendered with names tied to the file.
    j["minimal"] = Render(small, "hunt-" + file);
    j["original"] = Render(f.cand, "hunt-" + file + "-original");
    Emit(j);
}

void Group::Run() {
    const int n = GroupCount(cfg_);
    const int dims = SpaceDims();
    std::vector<double> u(static_cast<size_t>(dims));
    // Broad: half of the evaluations (and of the simulated time), on the
    // group's share of one quasi-random sequence: points g, g + n, g + 2n, ...
    const long long broad = std::max(1LL, evals_ / 2);
    // broad is max(1, evals_/2); for example, 7 evaluations give 3 broad points.
    for (long long k = 0; k < broad; k++) {
        // Groups take interleaved points of one sequence. With n 4, group 1 takes points 1, 5, 9
        // and so on, so the points do not depend on which worker runs the group.
        const uint64_t index =
            static_cast<uint64_t>(g_) + static_cast<uint64_t>(n) * static_cast<uint64_t>(k);
        HaltonPoint(cfg_.seed, index, dims, u.data());
        // The last argument is derived from the seed and the point's index alone.
        Candidate c = Decode(u.data(), cfg_.max_s, Mix(cfg_.seed ^ Mix(index + 1)) >> 12);
        Outcome o;
        bool fresh = false;
        // The broad phase stops at half the simulated budget, or when Eval refuses for lack of
        // budget.
        if ((sim_budget_ > 0.0 && sim_used_ + DurationS(c) > sim_budget_ / 2.0) ||
            !Eval(c, "broad", -1, &o, &fresh)) {
            break;
        }
    }
    // Local: a quarter, shared by the clauses not violated yet.
    std::vector<int> targets;
    // Local targets are the clauses with no finding yet that have an unviolated start.
    for (int cl : kLocalTargets) {
        if (!found_[cl].found && best_[cl].has) {
            targets.push_back(cl);
        }
    }
    const long long local = evals_ / 4;
    // The local quarter is split the same way as groups: 5 evaluations over 3 targets give 1, 2
    // and 2. Found is checked again because an earlier target's search may have violated a later
    // target.
    for (size_t i = 0; i < targets.size(); i++) {
        const long long share =
            local * static_cast<long long>(i + 1) / static_cast<long long>(targets.size()) -
            local * static_cast<long long>(i) / static_cast<long long>(targets.size());
        if (!found_[targets[i]].found && share > 0) {
            Local(targets[i], share);
        }
    }
    // Shrink: the rest, shared by the findings, those that the shrinking
    // itself meets included.
    bool shrunk[kClauses + 1] = {};
    // Each round shrinks the lowest-numbered unshrunk finding with the evaluations left divided by
    // the findings still waiting. Findings met while shrinking join later rounds. For example, 40
    // left and 3 waiting gives 13.
    for (;;) {
        int which = -1;
        long long left = 0;
        for (int w = 0; w <= kClauses; w++) {
            if (found_[w].found && !shrunk[w]) {
                which = which < 0 ? w : which;
                left++;
            }
        }
        if (which < 0) {
            break;
        }
        shrunk[which] = true;
        ShrinkFinding(which, (evals_ - used_) / left);
    }
    // The done line carries the settings that the report's header reads.
    Json j;
    j["hunt"] = id_;
    j["group"] = g_;
    j["groups"] = n;
    j["done"] = true;
    j["seed"] = cfg_.seed;
    j["evals_budget"] = cfg_.evals;
    j["sim_budget_s"] = cfg_.sim_budget_s;
    j["max_s"] = cfg_.max_s;
    j["local"] = cfg_.local;
    j["evals"] = used_;
    j["broad"] = per_phase_[0];
    j["local_evals"] = per_phase_[1];
    j["shrink"] = per_phase_[2];
    j["sim_s"] = sim_used_;
    Emit(j);
}

// ---- Workers -------------------------------------------------------------------------

struct Worker {
    pid_t pid = -1;
    // The parent's read end of the worker's lines pipe, and its write end of the command pipe; -1
    // once closed.
    int out = -1;  // its lines
    int cmd = -1;  // the groups it is given
    // The group the worker is running, or -1 when it has none.
    int group = -1;
    std::string buf;
    std::string dir;
};

// Reads 4-byte group indices. End of file or a negative index ends the worker with 0; a group
// whose lines could not all be written ends it with 4.
[[noreturn]] void WorkerMain(const Config &c, int cmd, int out, const std::string &dir) {
    for (;;) {
        int32_t g = -1;
        ssize_t n = read(cmd, &g, sizeof g);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n != sizeof g || g < 0) {
            _exit(0);
        }
        Group group(c, g, out, dir);
        group.Run();
        if (!group.ok()) {
            _exit(4);
        }
    }
}

void RemoveDir(Worker *w) {
    if (!w->dir.empty()) {
        fleet::EmptyFolder(w->dir);
        rmdir(w->dir.c_str());
        w->dir.clear();
    }
}

bool Spawn(const Config &c, std::vector<Worker> *all, Worker *w) {
    const char *tmp = getenv("TMPDIR");
    // Each worker gets its own new folder under TMPDIR, or /tmp when TMPDIR is unset or empty.
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/zcal-hunt-XXXXXX";
    std::vector<char> path(dir.begin(), dir.end());
    path.push_back('\0');
    if (mkdtemp(path.data()) == nullptr) {
        return false;
    }
    w->dir = path.data();
    int out[2];
    int cmd[2];
    if (pipe(out) != 0) {
        RemoveDir(w);
        return false;
    }
    if (pipe(cmd) != 0) {
        close(out[0]);
        close(out[1]);
        RemoveDir(w);
        return false;
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        for (int fd : {out[0], out[1], cmd[0], cmd[1]}) {
            close(fd);
        }
        RemoveDir(w);
        return false;
    }
    if (pid == 0) {
        close(out[0]);
        close(cmd[1]);
        // The child closes the pipe ends it inherited from other workers. Otherwise closing
        // another worker's command pipe would not give that worker end of file while this child
        // lives.
        for (const Worker &o : *all) {
            for (int fd : {o.out, o.cmd}) {
                if (fd >= 0) {
                    close(fd);
                }
            }
        }
        // The parent ignores SIGPIPE, which the child inherits, so the worker puts it back to the
        // default.
        signal(SIGPIPE, SIG_DFL);
        WorkerMain(c, cmd[0], out[1], w->dir);
    }
    close(out[1]);
    close(cmd[0]);
    w->pid = pid;
    w->out = out[0];
    w->cmd = cmd[1];
    w->group = -1;
    w->buf.clear();
    return true;
}

bool Give(Worker *w, int group) {
    int32_t g = group;
    // The group is recorded before the write, so a worker that dies can still be charged with it.
    w->group = group;
    return write(w->cmd, &g, sizeof g) == static_cast<ssize_t>(sizeof g);
}

}  // namespace

// The count is explicit, or evals/500 clamped to 1..100000; for example, 10000 evaluations give 20
// groups and 300 give 1.
int GroupCount(const Config &c) {
    if (c.groups > 0) {
        return c.groups;
    }
    return static_cast<int>(std::max(1LL, std::min(c.evals / 500, 100000LL)));
}

std::string HuntId(const Config &c) {
    // Everything a group's lines depend on, and the space's version.
    char b[256];
    snprintf(b, sizeof b, "v3 seed %llu evals %lld sim %.0f max %.0f groups %d local %s",
             static_cast<unsigned long long>(c.seed), c.evals, c.sim_budget_s, c.max_s,
             GroupCount(c), c.local.c_str());
    // The text is hashed byte by byte with an xor-then-multiply step into 64 bits and printed as
    // 16 hex digits.
    uint64_t h = 0xCBF29CE484222325ull;
    for (const char *p = b; *p; p++) {
        h = (h ^ static_cast<unsigned char>(*p)) * 0x100000001B3ull;
    }
    char id[24];
    snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(h));
    return id;
}

bool RunHunt(const Config &c, std::vector<std::string> *lines, std::string *error) {
    // Runs groups first to end on worker processes. Lines are gathered per group and joined in
    // group order, so the result does not depend on which worker finishes first.
    const int groups = GroupCount(c);
    const int first = c.first_group;
    const int end = c.end_group < 0 ? groups : std::min(c.end_group, groups);
    std::vector<std::vector<std::string>> by_group(static_cast<size_t>(std::max(0, end - first)));
    lines->clear();
    // An empty range gives no lines and succeeds.
    if (end <= first) {
        return true;
    }
    signal(SIGPIPE, SIG_IGN);  // a worker that died shows as a closed pipe, not a signal
    // There is at least one worker and never more workers than groups.
    const int count = std::max(1, std::min(c.workers, end - first));
    std::vector<Worker> ws(static_cast<size_t>(count));
    int next = first;
    long long done_evals = 0;
    long long total_evals = 0;
    // The same split as the Group constructor, summed for the progress bar.
    for (int g = first; g < end; g++) {
        total_evals += c.evals * (g + 1) / groups - c.evals * g / groups;
    }
    // If any worker cannot start, every worker already started is killed and its folder removed.
    for (Worker &w : ws) {
        if (!Spawn(c, &ws, &w)) {
            *error = std::string("cannot start a worker: ") + strerror(errno);
            for (Worker &o : ws) {
                if (o.pid > 0) {
                    kill(o.pid, SIGKILL);
                    waitpid(o.pid, nullptr, 0);
                }
                RemoveDir(&o);
            }
            return false;
        }
        if (next < end) {
            Give(&w, next++);
        } else {
            // A worker with no group to take gets its command pipe closed, so it sees end of file
            // and exits.
            close(w.cmd);
            w.cmd = -1;
        }
    }
    fleet::Progress bar(c.progress);
    int groups_done = 0;
    for (;;) {
        std::vector<int> fds;
        for (const Worker &w : ws) {
            // A worker that has ended has out -1.
            fds.push_back(w.out);
        }
        if (std::all_of(fds.begin(), fds.end(), [](int fd) { return fd < 0; })) {
            break;
        }
        std::vector<std::string> got(ws.size());
        std::vector<char> ended(ws.size(), 0);
        if (!fleet::ReadPipes(fds, 500, &got, &ended, error)) {
            return false;
        }
        for (size_t k = 0; k < ws.size(); k++) {
            Worker &w = ws[k];
            w.buf += got[k];
            size_t nl;
            while ((nl = w.buf.find('\n')) != std::string::npos) {
                std::string line = w.buf.substr(0, nl);
                w.buf.erase(0, nl + 1);
                // The progress counts evaluation lines by their text. A done line's "evals" key
                // does not match, because the quote comes straight after "eval" only for the
                // "eval" key.
                done_evals += line.find("\"eval\":") != std::string::npos;
                // A line is filed under the worker's current group. A group's done line is always
                // its last, so the group changes only after it.
                by_group[static_cast<size_t>(w.group - first)].push_back(line);
                if (line.find("\"done\":true") == std::string::npos) {
                    continue;
                }
                groups_done++;
                if (next < end) {
                    Give(&w, next++);
                } else if (w.cmd >= 0) {
                    close(w.cmd);
                    w.cmd = -1;
                    w.group = -1;
                }
            }
            if (!ended[k]) {
                continue;
            }
            // The worker ended: normally once it has no group left.
            close(w.out);
            // The worker's pipes are closed, the worker is reaped and its folder removed.
            w.out = -1;
            if (w.cmd >= 0) {
                close(w.cmd);
                w.cmd = -1;
            }
            int status = 0;
            waitpid(w.pid, &status, 0);
            RemoveDir(&w);
            // A group is still set, so the worker died inside it. A done:false line stands in for
            // the group's end, which the report counts as a failed group, and a new worker takes
            // the next group.
            if (w.group >= 0) {
                // Not an evaluation (those run in children of their own) but
                // the worker itself: the group is reported as failed.
                Json j;
                j["hunt"] = HuntId(c);
                j["group"] = w.group;
                j["groups"] = groups;
                j["done"] = false;
                j["error"] = fleet::ExitText(status);
                by_group[static_cast<size_t>(w.group - first)].push_back(j.dump());
                groups_done++;
                w.group = -1;
                if (next < end && Spawn(c, &ws, &w)) {
                    Give(&w, next++);
                }
            }
        }
        char text[128];
        snprintf(text, sizeof text, "%lld/%lld evaluations, %d/%d groups, %d workers", done_evals,
                 total_evals, groups_done, end - first, count);
        bar.Show(static_cast<double>(done_evals) / static_cast<double>(std::max(1LL, total_evals)),
                 text);
    }
    bar.Done();
    // Lines are joined in group order.
    for (auto &g : by_group) {
        lines->insert(lines->end(), g.begin(), g.end());
    }
    return true;
}

}  // namespace hunt
