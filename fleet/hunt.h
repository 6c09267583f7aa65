// zcal-fleet hunt: a falsification search over the world the simulator can
// make. Candidates (a chip, a temperature course, a sequence of motion
// segments, reboots and faults) become zcal-sim scenarios; each run is scored
// against the daemon's promises; the worst are pushed further by a local
// optimiser, and every violation is shrunk to a minimal scenario.
// sim/fleet/HUNT.md documents the properties, the space, the phases and the
// output.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "device/run.h"

namespace hunt {

// ---- The search space -----------------------------------------------------

enum SegKind { kStill, kTurn, kProp, kHold, kWalk, kSway, kRide, kPickUp, kSegKinds };

// A stretch of the device's life: one motion model (or a pose) with its
// parameters, for |span_s| seconds, after the segment before it.
struct Segment {
    SegKind kind = kStill;
    double span_s = 60.0;
    double x[4] = {0.0, 0.0, 0.0, 0.0};  // the kind's parameters (kSegParams in hunt_space.cpp)
};

enum HapKind {
    kReboot,
    kRestart,
    kFaultRaw,
    kFaultTemp,
    kFaultWrite23,
    kFaultWrite24,
    kFaultReadReg,
    kFaultLayout,
    kFaultSetData,
    kDataReadOnly,
    kDataMissing,
    kHapKinds
};

// Something that happens to the device at a time, whatever its motion: a
// reboot, a daemon restart, or a fault in force for |span_s|.
struct Happening {
    HapKind kind = kReboot;
    double t_s = 0.0;
    double span_s = 0.0;
};

struct Candidate {
    uint64_t sim_seed = 1;
    double max_s = 1800.0;  // the scenario is cut here
    double bias_g = 0.0;    // true Z bias with the power-on trim
    int agz = 0;
    int layout = 0;
    int field0 = 0;        // AOZ field at power-on
    double noise_g = 0.0;  // white noise per axis, or with chip_noise the Z level
    bool chip_noise = false;
    double temp0_c = 25.0;
    bool temp_ramp = false;
    double temp1_c = 25.0;  // reached from temp_at_s over temp_over_s
    double temp_at_s = 0.0;
    double temp_over_s = 60.0;
    std::vector<Segment> segs;
    std::vector<Happening> haps;
};

// A continuous parameter of a candidate, for the local optimiser and the
// shrinker's rounding: where it lives, its range and the grains it may be
// rounded to (coarsest first).
struct Knob {
    double *v;
    double lo;
    double hi;
    std::vector<double> grains;
};
std::vector<Knob> Knobs(Candidate *c);

// Sets a model segment's base pose flat, face up; false for a kind without one.
bool FlattenSegment(Segment *s);

// The number of quasi-random coordinates a candidate is drawn from.
int SpaceDims();

// The candidate of the point |u| (SpaceDims() values in [0, 1)), its
// segments cut at |max_s| seconds in all.
Candidate Decode(const double *u, double max_s, uint64_t sim_seed);

// The scenario's length: the segments' spans, at least a minute, at most max_s.
double DurationS(const Candidate &c);

// The zcal-sim scenario, whole: settings, then the events. Lines that change
// nothing (the default pose, temperature, noise) are left out.
std::string Render(const Candidate &c, const std::string &name);

// Points of a scrambled Halton sequence: point |index| of the sequence that
// |seed| scrambles, in |dims| coordinates.
void HaltonPoint(uint64_t seed, uint64_t index, int dims, double *u);

// ---- Properties -------------------------------------------------------------

enum Clause {
    kNeverWorseEnd,    // never worse: the residual at the end
    kNeverWorseStill,  // never worse: the corrected Z at the end of a still stay
    kRightSign,
    kPlausibleTrims,
    kIntegrity,
    kLiveness,  // reported apart: not a safety property
    kClauses
};
const char *ClauseName(int clause);    // "never-worse/end", ...
const char *PropertyName(int clause);  // "never-worse", ...

// What the scenario did besides moving the device, for the properties that
// depend on it.
struct ScenarioFacts {
    bool faults = false;  // a fault, data folder change, status change or stop
    // The spans [from, to) in which a fault acted on the chip or the data
    // folder (to: INT64_MAX for good).
    std::vector<std::pair<int64_t, int64_t>> fault_spans;
    bool has_aoz_file = false;
    std::string aoz_file;  // the file's line placed before the run
};
ScenarioFacts FactsOf(const device::Scenario &sc);

// One run's verdicts. badness[c] is continuous and 0 at the clause's bound,
// above it on the violated side (the bound itself violates right-sign and
// plausible-trims, as their promises say "less than"); integrity's is 1 or
// -1. A clause that does not apply (liveness outside its conditions, a run
// without still time on a face) has kNotApplicable.
constexpr double kNotApplicable = -1e9;
struct Scores {
    double badness[kClauses];
    bool violated[kClauses];
    std::string why[kClauses];  // one line on the violation, empty when none
};
Scores ScoreRun(const device::RunResult &r, const ScenarioFacts &facts);

// ---- Evaluation --------------------------------------------------------------

// A run's outcome as the hunt keeps it.
struct Outcome {
    bool ok = false;       // the run finished
    std::string error;     // why not: a crash, a hang, a scenario the parser refused
    bool crashed = false;  // the daemon's code crashed or hung (a finding)
    Scores scores{};
    double sim_s = 0.0;
    int event_lines = 0;
    double final_steps = 0.0;
    int programmed = 0;
};

// Runs |scenario| through the simulator in a child process (so that a crash
// or a hang is an outcome), its data folder |data_dir| emptied first.
// |timeout_s| of wall time makes a hang.
Outcome Evaluate(const std::string &scenario, const std::string &data_dir, double timeout_s);

// The verdict the shrinker keeps: the same clause still violated (a crash
// still crashing).
using Oracle = std::function<bool(const Candidate &)>;

// Delta debugging: drops segments, happenings and settings, shortens spans
// and rounds parameters while |holds| stays true, spending at most |budget|
// calls of it. Returns the smallest candidate found.
Candidate Shrink(const Candidate &start, const Oracle &holds, int budget, int *used);

// ---- The hunt -----------------------------------------------------------------

struct Config {
    uint64_t seed = 1;
    long long evals = 2000;     // evaluation budget, all phases
    double sim_budget_s = 0.0;  // simulated-time budget, all phases (0: none)
    double max_s = 1800.0;      // the longest scenario
    int groups = 0;             // independent groups (0: one per 500 evaluations)
    int workers = 1;
    bool progress = false;
    std::string local = "sbplx";  // the local optimiser: sbplx or bobyqa
    double timeout_s = 120.0;     // wall time that makes an evaluation a hang
    int first_group = 0;          // the groups this process runs
    int end_group = -1;           // -1: all
};

int GroupCount(const Config &c);
// The identity of a hunt: every line carries it, so that only shards of one
// hunt merge.
std::string HuntId(const Config &c);

// Runs groups [first_group, end_group) on |workers| processes and returns
// their JSON lines in group order. Returns false with |error| when no worker
// could be started.
bool RunHunt(const Config &c, std::vector<std::string> *lines, std::string *error);

// Writes the report of a whole hunt's lines into |dir| (evals.jsonl,
// report.txt, the findings' scenarios and plots) and prints it on |out|
// unless null. Returns 0, or 1 (output) / 2 (input) with |error|.
int WriteHuntReport(const std::vector<std::string> &lines, const std::vector<std::string> &where,
                    const std::string &dir, FILE *out, std::string *error);

// True when |line| is a hunt's line (zcal-fleet report merges hunts too).
bool IsHuntLine(const std::string &line);

int HuntMain(int argc, char **argv);

}  // namespace hunt
