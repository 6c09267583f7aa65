// zcal-fleet: a population of simulated devices, each run through the
// simulator (device/run.h) with the daemon's own code, scored one JSON line a
// device, and summed up in a report. fleet/README.md documents the
// population format, the JSON fields and the report.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

namespace fleet {

// ---- Population -----------------------------------------------------------

enum DistKind { kFixed, kUniform, kNormal, kLogUniform, kChoice };

// One component of a parameter's mixture: |share| of the devices draw from it.
struct Dist {
    double share = 1.0;
    DistKind kind = kFixed;
    std::vector<double> v;  // fixed: v0; uniform/loguniform: lo hi; normal: mean sd; choice: all
};

// A named class (temperature profile, usage class, fault kind) with its share.
struct ClassShare {
    double share = 1.0;
    std::string name;
};

struct Population {
    std::string name = "population";
    std::string about;
    std::string origin;  // file path or "built-in"
    uint64_t hash = 0;   // of the text: shards of different populations never merge
    int devices = 100;
    uint64_t seed = 1;
    int64_t duration_us = 3LL * 3600 * 1000000;
    std::vector<Dist> bias;    // true Z bias with the power-on trim, g
    std::vector<Dist> agz;     // AGZ gain field, -16..15
    std::vector<Dist> layout;  // layout code, 0..7
    std::vector<Dist> field;   // AOZ field at power-on, -256..255
    std::vector<Dist> noise;   // sensor noise, g
    std::vector<ClassShare> temp;
    std::vector<ClassShare> usage;
    std::vector<ClassShare> fault;
};

// Parses a population. On error returns false with |error| = "LINE: message".
bool ParsePopulation(const std::string &text, const std::string &origin, Population *out,
                     std::string *error);
// The shipped default population (fleet/default.zpop).
const char *DefaultPopulationText();

// |v| as printf's |f| writes it.
std::string Fmt(const char *f, double v);

// ---- Devices --------------------------------------------------------------

// Deterministic generator: a device's draws depend only on the population,
// the seed and the device's index.
struct Rng {
    uint64_t s;
    uint64_t Next();
    double Uniform();  // [0, 1)
    double Uniform(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
    int Int(int lo, int hi);  // inclusive
};
Rng DeviceRng(uint64_t seed, int index);

struct Device {
    int index = 0;
    double bias_g = 0.0;
    int agz = 0;
    int layout = 0;
    int field0 = 0;
    double noise_g = 0.0;
    bool face_down = false;  // the face it lies on at the start
    std::string temp;
    std::string usage;
    std::string fault;
    uint64_t sim_seed = 1;
    std::string scenario;  // the zcal-sim scenario file, whole
};

Device DrawDevice(const Population &pop, uint64_t seed, int index);

// The class names each of temp, usage and fault may take (fleet/classes.cpp).
const std::vector<std::string> &TempProfiles();
const std::vector<std::string> &UsageClasses();
const std::vector<std::string> &FaultKinds();

// Scenario lines for a class, for a device of |duration_us|, drawing from
// |rng|. The one place where a class becomes scenario commands.
void TempLines(const std::string &profile, int64_t duration_us, Rng *rng, std::string *out);
void UsageLines(const std::string &usage, int64_t duration_us, bool face_down, Rng *rng,
                std::string *out);
void FaultLines(const std::string &fault, int64_t duration_us, Rng *rng, std::string *out);

// ---- Runs -----------------------------------------------------------------

// The file name a device's scenario is written to in the report folder.
std::string DeviceFileName(int index);

// Runs one device through the simulator in this process (data folder
// |data_dir|, emptied first) and returns its JSON line, without the newline.
std::string RunDevice(const Population &pop, uint64_t seed, int devices, const Device &dev,
                      const std::string &data_dir);

// A JSON line for a device whose run did not finish (the worker died).
std::string FailedDeviceLine(const Population &pop, uint64_t seed, int devices, const Device &dev,
                             const std::string &why);

struct RunPlan {
    int first = 0;  // devices [first, end)
    int end = 0;
    int workers = 1;
    bool progress = false;
    int crash_device = -1;  // test hook: this device's worker aborts on it
};

// Helpers of the worker processes, shared with the hunt: empty a data folder
// (its files only), write a whole string to a pipe, say how a child ended.
void EmptyFolder(const std::string &dir);
bool WriteAll(int fd, const std::string &s);
std::string ExitText(int status);

// One round over the workers' pipes: waits up to |timeout_ms| (-1: until one
// is ready) for any of |fds| (entries below 0 are left out), appends what
// can be read from fds[i] to (*bufs)[i] and sets (*ended)[i] at a pipe's end.
// Returns false with |error| when poll fails.
bool ReadPipes(const std::vector<int> &fds, int timeout_ms, std::vector<std::string> *bufs,
               std::vector<char> *ended, std::string *error);

// A progress bar on standard error, once a run has taken a second, redrawn a
// few times a second: the bar for |frac| done, then |text|.
struct Progress {
    bool on = false;
    double start = 0.0;
    double drawn = 0.0;
    bool shown = false;
    explicit Progress(bool enabled);
    void Show(double frac, const std::string &text);
    void Done();
};

// Runs the plan's devices on |workers| forked processes and returns their
// lines in device order. Returns false with |error| when no worker could be
// started.
bool RunDevices(const Population &pop, uint64_t seed, int devices, const RunPlan &plan,
                std::vector<std::string> *lines, std::string *error);

// ---- Report ---------------------------------------------------------------

// Writes the report of |lines| (any order, one a device, all devices of one
// population and seed) into |dir|: devices.jsonl, report.txt, the worst
// devices' scenarios, the plot data, script and PNGs. Prints report.txt on
// |out| when it is not null. Returns 0, or 1 (output) / 2 (input) with |error|.
int WriteReport(const std::vector<std::string> &lines, const std::vector<std::string> &where,
                const std::string &dir, FILE *out, std::string *error);

// Report files: write one whole, make a folder (one that is there will do).
bool WriteFile(const std::string &path, const std::string &text, std::string *error);
bool MakeDir(const std::string &dir, std::string *error);

// Command-line helpers: a decimal whole number within lo..hi; the cores this
// process may use.
bool WholeNumber(const std::string &s, long long lo, long long hi, long long *v);
int Cores();

// One option of a command line, argv[*i]: its name, and its value when it was
// written "--name=value"; Take() gets the value, from the next argument when
// there was none ("--name value", "-n value"), false when there is none.
struct Option {
    std::string name;
    std::string value;
    bool has_value = false;
    int argc;
    char **argv;
    int *i;
    Option(int argc_, char **argv_, int *i_);
    bool Take();
};

// "K/N" with 0 <= K < N <= 1000000.
bool ParseShard(const std::string &s, int *k, int *n);

// The JSON lines' output: standard output for "-", else the file, opened
// before the run so that an unwritable path fails at once. WriteLines writes
// them all and closes the file; false with |error| when any of it failed.
bool OpenLines(const std::string &path, FILE **out, std::string *error);
bool WriteLines(FILE *out, const std::string &path, const std::vector<std::string> &lines,
                std::string *error);

int FleetMain(int argc, char **argv);

}  // namespace fleet
