// Runs devices through the simulator and scores each on one JSON line; fans
// the devices out over worker processes.
//
// Workers are processes, not threads: the daemon's code keeps its state in
// process-wide records and the platform hooks are global, so one process can
// run one device at a time.
#include <dirent.h>
#include <errno.h>
#include <math.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "desk/json.h"
#include "desk/score.h"
#include "device/catalogue.h"
#include "device/run.h"
#include "fleet/fleet.h"

namespace fleet {

namespace {

// A device's JSON line, its keys in the order they are added.
struct Line {
    desk::Json j;
    void Int(const char *k, long long v) { j[k] = v; }
    void Num(const char *k, const char *fmt, double v) { j[k] = desk::Number(v, fmt); }
    void Seconds(const char *k, int64_t us) {  // -1: never
        j[k] = us < 0 ? desk::Json(nullptr) : desk::Json(us / 1000000);
    }
    void Bool(const char *k, bool v) { j[k] = v; }
    void Str(const char *k, const std::string &v) { j[k] = v; }
    std::string Done() const { return desk::Dump(j); }
};

// Writes the keys that both the failed and the scored line start with, so every line begins the
// same way. The hash is printed as 16 zero-padded hex digits, which fits the 24-byte buffer with
// its terminator, and the duration is cut to whole seconds.
void Head(Line *l, const Population &pop, uint64_t seed, int devices, const Device &dev) {
    char hash[24];
    snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(pop.hash));
    l->Int("device", dev.index);
    l->Int("of", devices);
    l->Str("population", pop.name);
    l->Str("population_hash", hash);
    l->Int("seed", static_cast<long long>(seed));
    l->Int("duration_s", pop.duration_us / 1000000);
    l->Str("usage", dev.usage);
    l->Str("temp", dev.temp);
    l->Str("fault", dev.fault);
    l->Int("layout", dev.layout);
    l->Int("agz", dev.agz);
    l->Int("field0", dev.field0);
    l->Num("bias_g", "%.4f", dev.bias_g);
    l->Num("noise_g", "%.5f", dev.noise_g);
    l->Str("face", dev.face_down ? "down" : "up");
}

// Ends every line with the command that reruns this device alone and its scenario, after whatever
// keys the run added.
void Tail(Line *l, const Device &dev) {
    l->Str("command", "zcal-sim --trace off " + DeviceFileName(dev.index));
    l->Str("scenario", dev.scenario);
}

}  // namespace

// Unlinks each entry but "." and "..". A folder that cannot be opened is left as it is, and unlink
// failures are ignored, so entries unlink cannot remove stay.
void EmptyFolder(const std::string &dir) {
    DIR *d = opendir(dir.c_str());
    if (!d) {
        return;
    }
    while (dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
            unlink((dir + "/" + e->d_name).c_str());
        }
    }
    closedir(d);
}

// Puts "ok": false and the error between the shared head and tail. Callers use it when a scenario
// cannot be read or run, when a worker dies mid-device, and when no worker can be started.
std::string FailedDeviceLine(const Population &pop, uint64_t seed, int devices, const Device &dev,
                             const std::string &why) {
    Line l;
    Head(&l, pop, seed, devices, dev);
    l.Bool("ok", false);
    l.Str("error", why);
    Tail(&l, dev);
    return l.Done();
}

std::string RunDevice(const Population &pop, uint64_t seed, int devices, const Device &dev,
                      const std::string &data_dir) {
    device::Scenario sc;
    std::string error;
    // A scenario that cannot be read fails with the reader's message, prefixed "scenario line ".
    if (!device::ReadScenario(dev.scenario, DeviceFileName(dev.index), &sc, &error)) {
        return FailedDeviceLine(pop, seed, devices, dev, "scenario line " + error);
    }
    // A worker reuses one data folder for all its devices, so it is emptied before each run to
    // keep one device's files from reaching the next.
    EmptyFolder(data_dir);
    device::RunOptions opt;
    opt.data_dir = data_dir;
    device::RunResult r;
    if (!device::RunScenario(sc, opt, &r, &error)) {
        return FailedDeviceLine(pop, seed, devices, dev, error);
    }
    const desk::Score score = desk::ScoreRun(r);
    Line l;
    Head(&l, pop, seed, devices, dev);
    l.Bool("ok", true);
    l.Num("step_g", "%.6f", r.step_g);
    l.Num("start_residual_steps", "%.4f", score.start_steps);
    l.Num("final_residual_g", "%.6f", r.final_residual_g);
    l.Num("final_residual_steps", "%.4f", score.final_steps);
    l.Bool("within_one_step", score.within_one_step);
    l.Bool("made_worse", score.made_worse);
    l.Int("final_field", r.final_field);
    // The AccAozHandle results by cause, when the trim was first programmed
    // and within a step to stay, and what the reboots did to it.
    for (const auto &[key, n] : {std::pair<const char *, int>{"programmed", score.programmed},
                                 {"refused", score.refused},
                                 {"outside_0_50C", score.outside},
                                 {"failed", score.failed}}) {
        l.Int(key, n);
    }
    // A negative time (never reached) becomes JSON null, and others are cut to whole seconds:
    // 2,500,000 us gives 2.
    l.Seconds("t_first_program_s", score.first_program_us);
    l.Seconds("t_within_s", score.within_since_us);
    for (const auto &[key, n] : {std::pair<const char *, int>{"reboots", score.reboots},
                                 {"restored", score.restored},
                                 {"lost", score.lost}}) {
        l.Int(key, n);
    }
    l.Num("wrong_sign_share", "%.6f", r.StillWrongSignShare());
    l.Seconds("still_s", r.still_all.span_us);
    l.Num("still_mean_g", "%.6f", r.still_all.Mean());
    l.Num("still_rms_g", "%.6f", r.still_all.Rms());
    l.Num("still_max_g", "%.6f", r.still_all.max_abs);
    l.Num("still_since_program_rms_g", "%.6f", r.still_since_program.Rms());
    l.Int("cycles", static_cast<long long>(r.cycles));
    l.Str("cause", score.cause);
    Tail(&l, dev);
    return l.Done();
}

namespace {

struct Worker {
    pid_t pid = -1;
    int fd = -1;
    std::vector<int> todo;
    size_t got = 0;
    std::string buf;
    std::string dir;  // its data folder, made and removed by the parent, so a crash leaves none
};

// Runs in the forked child. The plan's crash device aborts before its run, so a crash is reported
// through the parent's normal path. A failed write to the pipe ends the worker with status 4.
// _exit skips atexit handlers and stdio flushing in the child.
[[noreturn]] void WorkerMain(const Population &pop, uint64_t seed, int devices,
                             const std::vector<int> &todo, int crash_device, int fd,
                             const std::string &dir) {
    int status = 0;
    for (int i : todo) {
        Device dev = DrawDevice(pop, seed, i);
        if (i == crash_device) {
            abort();
        }
        if (!WriteAll(fd, RunDevice(pop, seed, devices, dev, dir) + "\n")) {
            status = 4;
            break;
        }
    }
    _exit(status);
}

// An empty |dir| means there is nothing to remove, so a second call does nothing. rmdir only
// succeeds once EmptyFolder has cleared the folder.
void RemoveDataFolder(Worker *w) {
    if (!w->dir.empty()) {
        EmptyFolder(w->dir);
        rmdir(w->dir.c_str());
        w->dir.clear();
    }
}

bool Spawn(const Population &pop, uint64_t seed, int devices, int crash_device,
           std::vector<Worker> *all, Worker *w) {
    const char *tmp = getenv("TMPDIR");
    // TMPDIR is used only when set and non-empty; mkdtemp replaces the XXXXXX in place, hence the
    // writable copy below.
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/zcal-fleet-XXXXXX";
    std::vector<char> path(dir.begin(), dir.end());
    path.push_back('\0');
    if (mkdtemp(path.data()) == nullptr) {
        return false;
    }
    w->dir = path.data();
    int p[2];
    if (pipe(p) != 0) {
        RemoveDataFolder(w);
        return false;
    }
    // Flushed before fork so output still buffered is not written by both processes.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        close(p[0]);
        close(p[1]);
        RemoveDataFolder(w);
        return false;
    }
    if (pid == 0) {
        close(p[0]);
        // The child inherits the read ends of the other workers' pipes and closes them, so no
        // child keeps another worker's pipe open.
        for (const Worker &o : *all) {
            if (o.fd >= 0) {
                close(o.fd);
            }
        }
        WorkerMain(pop, seed, devices, w->todo, crash_device, p[1], w->dir);
    }
    close(p[1]);
    w->pid = pid;
    w->fd = p[0];
    w->got = 0;
    w->buf.clear();
    return true;
}

// Monotonic, so wall-clock jumps do not skew the elapsed and remaining times.
double Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

// Loops over partial writes and retries on EINTR; any other error, or a write of zero bytes,
// returns false.
bool WriteAll(int fd, const std::string &s) {
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = write(fd, s.data() + off, s.size() - off);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        off += static_cast<size_t>(n);
    }
    return true;
}

// A signal death is reported with its number and name, and anything else with the exit status,
// such as the 4 a worker uses when it cannot write.
std::string ExitText(int status) {
    if (WIFSIGNALED(status)) {
        return std::string("the run crashed: signal ") + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    }
    return "the worker stopped with exit status " + std::to_string(WEXITSTATUS(status));
}

// Only non-negative descriptors are polled, and |who| maps each poll slot back to its index in
// |fds|. An interrupted poll returns true with nothing read. Each ready pipe is read once, up to
// 64 KiB, so a long output arrives over several calls. End-of-file, or a read error other than
// EINTR, marks the pipe ended.
bool ReadPipes(const std::vector<int> &fds, int timeout_ms, std::vector<std::string> *bufs,
               std::vector<char> *ended, std::string *error) {
    std::vector<pollfd> pfds;
    std::vector<size_t> who;
    for (size_t i = 0; i < fds.size(); i++) {
        if (fds[i] >= 0) {
            pfds.push_back(pollfd{fds[i], POLLIN, 0});
            who.push_back(i);
        }
    }
    if (poll(pfds.data(), pfds.size(), timeout_ms) < 0) {
        if (errno == EINTR) {
            return true;
        }
        *error = std::string("poll: ") + strerror(errno);
        return false;
    }
    for (size_t k = 0; k < pfds.size(); k++) {
        if (!(pfds[k].revents & (POLLIN | POLLHUP | POLLERR))) {
            continue;
        }
        char buf[65536];
        ssize_t got = read(pfds[k].fd, buf, sizeof buf);
        if (got > 0) {
            (*bufs)[who[k]].append(buf, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            (*ended)[who[k]] = 1;
        }
    }
    return true;
}

Progress::Progress(bool enabled) : on(enabled), start(Now()) {}

// Nothing is drawn in the first second, or within 0.2 s of the last draw. The fraction is clamped
// to 0..1; 0.5 fills 15 of the 30 cells.
void Progress::Show(double frac, const std::string &text) {
    const double now = Now();
    if (!on || now - start < 1.0 || now - drawn < 0.2) {
        return;
    }
    drawn = now;
    shown = true;
    const int width = 30;
    const int fill = static_cast<int>(std::min(1.0, std::max(0.0, frac)) * width);
    std::string bar(static_cast<size_t>(fill), '#');
    bar.append(static_cast<size_t>(width - fill), '.');
    fprintf(stderr, "\r[%s] %s ", bar.c_str(), text.c_str());
    fflush(stderr);
}

// The bar is cleared with spaces only if it was ever drawn.
void Progress::Done() {
    if (shown) {
        fprintf(stderr, "\r%90s\r", "");
        fflush(stderr);
    }
}

namespace {

// The plan's devices over the workers, and the lines that came back.
struct Pool {
    const Population &pop;
    uint64_t seed;
    int devices;
    const RunPlan &plan;
    std::vector<std::string> *lines;
    std::vector<Worker> ws;
    int done = 0;

    // Lines are indexed from the plan's first device. |done| counts failed lines too, so it
    // reaches the plan's size once every device has a line.
    void Put(int device, const std::string &line) {
        (*lines)[static_cast<size_t>(device - plan.first)] = line;
        done++;
    }
    void Failed(int device, const std::string &why) {
        Put(device, FailedDeviceLine(pop, seed, devices, DrawDevice(pop, seed, device), why));
    }
};

// Starts every worker, or none (false, |error| set).
bool StartWorkers(Pool *p, std::string *error) {
    for (Worker &w : p->ws) {
        // On any failure every worker started so far is killed, reaped and has its folder removed;
        // unstarted workers have pid -1.
        if (!Spawn(p->pop, p->seed, p->devices, p->plan.crash_device, &p->ws, &w)) {
            *error = std::string("cannot start a worker: ") + strerror(errno);
            for (Worker &o : p->ws) {
                if (o.pid > 0) {
                    kill(o.pid, SIGKILL);
                    waitpid(o.pid, nullptr, 0);
                }
                RemoveDataFolder(&o);
            }
            return false;
        }
    }
    return true;
}

// The whole lines a worker sent, each its next device's.
void TakeLines(Pool *p, Worker *w, const char *buf, size_t n) {
    // Keeps a trailing partial line in |buf| until its newline arrives. Lines beyond the worker's
    // devices are not taken.
    w->buf.append(buf, n);
    size_t nl;
    while ((nl = w->buf.find('\n')) != std::string::npos && w->got < w->todo.size()) {
        p->Put(w->todo[w->got++], w->buf.substr(0, nl));
        w->buf.erase(0, nl + 1);
    }
}

// A worker closed its pipe. When it died before its last device, the device
// it was on is reported as failed, with its command; a fresh worker takes the
// rest.
void WorkerEnded(Pool *p, Worker *w) {
    // Reaps the child and removes its folder before deciding whether devices are left.
    close(w->fd);
    w->fd = -1;
    int status = 0;
    waitpid(w->pid, &status, 0);
    RemoveDataFolder(w);
    if (w->got >= w->todo.size()) {
        return;
    }
    p->Failed(w->todo[w->got], ExitText(status));
    w->todo.erase(w->todo.begin(), w->todo.begin() + static_cast<long>(w->got) + 1);
    if (!w->todo.empty() && !Spawn(p->pop, p->seed, p->devices, p->plan.crash_device, &p->ws, w)) {
        for (int i : w->todo) {
            p->Failed(i, "no worker could be started for it");
        }
        w->todo.clear();
    }
}

// Waits for the workers' output once and takes it. False when no worker is
// left (|error| empty) or poll failed (|error| set).
bool ServeOnce(Pool *p, std::string *error) {
    // |fds| follows the order of |ws|, so index k names the same worker in the pipes' results;
    // ended workers have fd -1 and are skipped.
    std::vector<int> fds;
    for (const Worker &w : p->ws) {
        fds.push_back(w.fd);
    }
    if (std::all_of(fds.begin(), fds.end(), [](int fd) { return fd < 0; })) {
        return false;
    }
    std::vector<std::string> got(fds.size());
    std::vector<char> ended(fds.size(), 0);
    if (!ReadPipes(fds, -1, &got, &ended, error)) {
        return false;
    }
    for (size_t k = 0; k < fds.size(); k++) {
        // Lines read in the same call as end-of-file are taken first, so a worker that finished is
        // not judged as dying mid-device.
        TakeLines(p, &p->ws[k], got[k].data(), got[k].size());
        if (ended[k]) {
            WorkerEnded(p, &p->ws[k]);
        }
    }
    return true;
}

}  // namespace

bool RunDevices(const Population &pop, uint64_t seed, int devices, const RunPlan &plan,
                std::vector<std::string> *lines, std::string *error) {
    // An empty or reversed range gives no lines and succeeds without starting workers.
    int n = plan.end - plan.first;
    lines->assign(static_cast<size_t>(std::max(n, 0)), std::string());
    if (n <= 0) {
        return true;
    }
    // One to |n| workers, never more than there are devices.
    int count = std::max(1, std::min(plan.workers, n));
    Pool pool{pop, seed, devices, plan, lines, std::vector<Worker>(static_cast<size_t>(count))};
    // Interleaved slices keep the workers' loads alike; the lines go back
    // into device order whatever the slices.
    for (int i = 0; i < n; i++) {
        // With 7 devices over 3 workers, worker 0 gets the 1st, 4th and 7th, worker 1 the 2nd and
        // 5th, worker 2 the 3rd and 6th.
        pool.ws[static_cast<size_t>(i % count)].todo.push_back(plan.first + i);
    }
    if (!StartWorkers(&pool, error)) {
        return false;
    }
    Progress bar(plan.progress);
    // Cleared so an empty error after the loop means every worker ended, while a set one means
    // poll failed.
    error->clear();
    while (ServeOnce(&pool, error)) {
        const double elapsed = Now() - bar.start;
        char text[128];
        snprintf(text, sizeof text, "%d/%d devices, %d workers, %.0f s left", pool.done, n, count,
                 pool.done > 0 ? elapsed * (n - pool.done) / pool.done : 0.0);
        bar.Show(static_cast<double>(pool.done) / n, text);
    }
    bar.Done();
    return error->empty();
}

}  // namespace fleet
