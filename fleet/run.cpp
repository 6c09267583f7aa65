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

#include "device/run.h"
#include "fleet/fleet.h"
#include "sim/report.h"

namespace fleet {

namespace {

struct Line {
    std::string s = "{";
    void Key(const char *k) {
        if (s.size() > 1) {
            s += ',';
        }
        s += '"';
        s += k;
        s += "\":";
    }
    void Int(const char *k, long long v) {
        Key(k);
        s += std::to_string(v);
    }
    void Num(const char *k, const char *fmt, double v) {
        Key(k);
        if (!std::isfinite(v)) {
            s += "null";
            return;
        }
        char b[64];
        snprintf(b, sizeof b, fmt, v);
        s += b;
    }
    void Seconds(const char *k, int64_t us) {  // -1: never
        Key(k);
        s += us < 0 ? std::string("null") : std::to_string(us / 1000000);
    }
    void Bool(const char *k, bool v) {
        Key(k);
        s += v ? "true" : "false";
    }
    void Str(const char *k, const std::string &v) {
        Key(k);
        s += JsonString(v);
    }
    std::string Done() { return s + "}"; }
};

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

void Tail(Line *l, const Device &dev) {
    l->Str("command", "zcal-sim --trace off " + DeviceFileName(dev.index));
    l->Str("scenario", dev.scenario);
}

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

bool Within(double residual_g, double step_g) {
    return step_g > 0.0 && fabs(residual_g / step_g) <= 1.0;
}

// When the residual last came within one step and stayed there to the end
// (-1: not within at the end). The field changes at programmings, at
// reboots (power-on values) and at restores.
int64_t WithinSince(const device::RunResult &r) {
    struct Change {
        int64_t t;
        int field;
    };
    std::vector<Change> ch;
    for (const device::ProcessStart &ps : r.starts) {
        // A reboot's power-on trim counts only when no first sample (and so
        // no restore) followed: otherwise it lasted less than a cycle.
        if (ps.first_sample) {
            ch.push_back({ps.first_sample_t_us, ps.field_after});
        } else if (strcmp(ps.kind, "reboot") == 0) {
            ch.push_back({ps.t_us, ps.field_power_on});
        }
    }
    for (const device::AozCall &c : r.aoz_calls) {
        ch.push_back({c.t_us, c.field_after});
    }
    std::stable_sort(ch.begin(), ch.end(),
                     [](const Change &a, const Change &b) { return a.t < b.t; });
    auto residual = [&](int field) {
        return r.bias_start_g + r.sensor_dir * (field - r.power_on_field) * r.step_g;
    };
    int64_t since = Within(residual(r.power_on_field), r.step_g) ? 0 : -1;
    for (const Change &c : ch) {
        bool in = Within(residual(c.field), r.step_g);
        if (!in) {
            since = -1;
        } else if (since < 0) {
            since = c.t;
        }
    }
    if (!Within(r.final_residual_g, r.step_g)) {
        return -1;
    }
    return since < 0 ? r.duration_us : since;
}

// Why a device did not end within one step, from the daemon's side: the
// design's limits first, then what the injected faults did.
const char *MissCause(const device::RunResult &r, int lost) {
    if (Within(r.final_residual_g, r.step_g)) {
        return "";
    }
    if (r.final_field <= -256 || r.final_field >= 255) {
        return "trim-field-end";
    }
    if (lost > 0) {
        return "lost-at-reboot";
    }
    int outside = 0;
    for (const device::AozCall &c : r.aoz_calls) {
        if (c.tmpr < 0.0f || c.tmpr > 50.0f) {
            outside++;
        }
    }
    if (r.programmed == 0 && outside > 0) {
        return "outside-0-50C";
    }
    if (r.aoz_calls.empty()) {
        return "never-settled";  // never turned over or tilted enough to settle an offset
    }
    if (r.programmed == 0 && r.failed > 0) {
        return "programming-failed";
    }
    if (r.refused > 0 && r.programmed == 0) {
        return "refused-temperature";
    }
    return "other";
}

}  // namespace

std::string JsonString(const std::string &s) {
    std::string o = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                o += "\\\"";
                break;
            case '\\':
                o += "\\\\";
                break;
            case '\n':
                o += "\\n";
                break;
            case '\t':
                o += "\\t";
                break;
            case '\r':
                o += "\\r";
                break;
            default:
                if (c < 0x20) {
                    char b[8];
                    snprintf(b, sizeof b, "\\u%04x", c);
                    o += b;
                } else {
                    o += static_cast<char>(c);
                }
        }
    }
    return o + "\"";
}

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
    if (!device::ParseScenario(dev.scenario, DeviceFileName(dev.index), &sc, &error)) {
        return FailedDeviceLine(pop, seed, devices, dev, "scenario line " + error);
    }
    EmptyFolder(data_dir);
    device::RunOptions opt;
    opt.data_dir = data_dir;
    device::RunResult r;
    if (!device::RunScenario(sc, opt, &r, &error)) {
        return FailedDeviceLine(pop, seed, devices, dev, error);
    }
    int reboots = 0;
    int restored = 0;
    int lost = 0;
    for (const device::ProcessStart &ps : r.starts) {
        if (strcmp(ps.kind, "reboot") != 0) {
            continue;
        }
        reboots++;
        if (sim::StartRestoredTrim(ps)) {
            restored++;
        } else if (ps.has_expected && ps.field_expected != ps.field_power_on) {
            lost++;  // a programmed trim the reboot took away
        }
    }
    int64_t first_program = -1;
    for (const device::AozCall &c : r.aoz_calls) {
        if (c.result == 1) {
            first_program = c.t_us;
            break;
        }
    }
    double steps0 = r.bias_start_g / r.step_g;
    double steps = r.final_residual_g / r.step_g;
    Line l;
    Head(&l, pop, seed, devices, dev);
    l.Bool("ok", true);
    l.Num("step_g", "%.6f", r.step_g);
    l.Num("start_residual_steps", "%.4f", steps0);
    l.Num("final_residual_g", "%.6f", r.final_residual_g);
    l.Num("final_residual_steps", "%.4f", steps);
    l.Bool("within_one_step", fabs(steps) <= 1.0);
    l.Bool("made_worse", fabs(r.final_residual_g) > fabs(r.bias_start_g) + 1e-9);
    l.Int("final_field", r.final_field);
    l.Int("programmed", r.programmed);
    l.Int("refused", r.refused);
    l.Int("failed", r.failed);
    l.Seconds("t_first_program_s", first_program);
    l.Seconds("t_within_s", WithinSince(r));
    l.Int("reboots", reboots);
    l.Int("restored", restored);
    l.Int("lost", lost);
    l.Num("wrong_sign_share", "%.6f", r.StillWrongSignShare());
    l.Seconds("still_s", r.still_all.span_us);
    l.Num("still_mean_g", "%.6f", r.still_all.Mean());
    l.Num("still_rms_g", "%.6f", r.still_all.Rms());
    l.Num("still_max_g", "%.6f", r.still_all.max_abs);
    l.Num("still_since_program_rms_g", "%.6f", r.still_since_program.Rms());
    l.Int("cycles", static_cast<long long>(r.cycles));
    l.Str("cause", MissCause(r, lost));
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

std::string ExitText(int status) {
    if (WIFSIGNALED(status)) {
        return std::string("the run crashed: signal ") + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    }
    return "the worker stopped with exit status " + std::to_string(WEXITSTATUS(status));
}

double Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

bool RunDevices(const Population &pop, uint64_t seed, int devices, const RunPlan &plan,
                std::vector<std::string> *lines, std::string *error) {
    int n = plan.end - plan.first;
    lines->assign(static_cast<size_t>(std::max(n, 0)), std::string());
    if (n <= 0) {
        return true;
    }
    int count = std::max(1, std::min(plan.workers, n));
    // Interleaved slices keep the workers' loads alike; the lines go back
    // into device order whatever the slices.
    std::vector<Worker> ws(static_cast<size_t>(count));
    for (int i = 0; i < n; i++) {
        ws[static_cast<size_t>(i % count)].todo.push_back(plan.first + i);
    }
    for (Worker &w : ws) {
        if (!Spawn(pop, seed, devices, plan.crash_device, &ws, &w)) {
            *error = std::string("cannot start a worker: ") + strerror(errno);
            for (Worker &o : ws) {
                if (o.pid > 0) {
                    kill(o.pid, SIGKILL);
                    waitpid(o.pid, nullptr, 0);
                }
                RemoveDataFolder(&o);
            }
            return false;
        }
    }
    int done = 0;
    double start = Now();
    double drawn = 0.0;
    bool shown = false;
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<Worker *> who;
        for (Worker &w : ws) {
            if (w.fd >= 0) {
                fds.push_back(pollfd{w.fd, POLLIN, 0});
                who.push_back(&w);
            }
        }
        if (fds.empty()) {
            break;
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            *error = std::string("poll: ") + strerror(errno);
            return false;
        }
        for (size_t k = 0; k < fds.size(); k++) {
            if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            Worker &w = *who[k];
            char buf[65536];
            ssize_t got = read(w.fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got > 0) {
                w.buf.append(buf, static_cast<size_t>(got));
                size_t nl;
                while ((nl = w.buf.find('\n')) != std::string::npos && w.got < w.todo.size()) {
                    (*lines)[static_cast<size_t>(w.todo[w.got++] - plan.first)] =
                        w.buf.substr(0, nl);
                    w.buf.erase(0, nl + 1);
                    done++;
                }
                continue;
            }
            close(w.fd);
            w.fd = -1;
            int status = 0;
            waitpid(w.pid, &status, 0);
            RemoveDataFolder(&w);
            if (w.got < w.todo.size()) {
                // The device the worker was on is reported as failed, with
                // its command; a fresh worker takes the rest.
                int bad = w.todo[w.got];
                (*lines)[static_cast<size_t>(bad - plan.first)] = FailedDeviceLine(
                    pop, seed, devices, DrawDevice(pop, seed, bad), ExitText(status));
                done++;
                w.todo.erase(w.todo.begin(), w.todo.begin() + static_cast<long>(w.got) + 1);
                if (!w.todo.empty() && !Spawn(pop, seed, devices, plan.crash_device, &ws, &w)) {
                    for (int i : w.todo) {
                        (*lines)[static_cast<size_t>(i - plan.first)] =
                            FailedDeviceLine(pop, seed, devices, DrawDevice(pop, seed, i),
                                             "no worker could be started for it");
                        done++;
                    }
                    w.todo.clear();
                }
            }
        }
        double now = Now();
        if (plan.progress && now - start >= 1.0 && now - drawn >= 0.2) {
            drawn = now;
            shown = true;
            int width = 30;
            int fill = done * width / n;
            std::string bar(static_cast<size_t>(fill), '#');
            bar.append(static_cast<size_t>(width - fill), '.');
            double left = done > 0 ? (now - start) * (n - done) / done : 0.0;
            fprintf(stderr, "\r[%s] %d/%d devices, %d workers, %.0f s left ", bar.c_str(), done, n,
                    count, left);
            fflush(stderr);
        }
    }
    if (shown) {
        fprintf(stderr, "\r%75s\r", "");
        fflush(stderr);
    }
    return true;
}

}  // namespace fleet
