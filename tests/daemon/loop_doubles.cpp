/*
 * Stands in for the calibration engine, sensor start-up and AOZ entry points through one
 * process-wide Script: each call logs its name to the trace and records its inputs, and
 * AccCaliUpdate answers from the script's per-call vectors. Tests preset and read the script
 * through Get and clear it with Reset.
 */
#include "tests/daemon/loop_doubles.h"

#include <stdio.h>

#include "aoz/aoz.h"

namespace doubles {

namespace {
Script g_script;

template <typename T>
T Pick(const std::vector<T> &v, size_t i) {
    // Indexes past the end repeat the last element: with codes {0, 1, 2}, the fifth call gets 2.
    return v[i < v.size() ? i : v.size() - 1];
}
}  // namespace

Script &Get() {
    return g_script;
}
void Reset() {
    g_script = Script();
}

int Script::Count(const std::string &what) const {
    int n = 0;
    for (const std::string &t : trace) {
        n += t == what;
    }
    return n;
}

}  // namespace doubles

using doubles::g_script;

int32_t AccCaliUpdate(const AccSample *sample, AccCaliResult *result) {
    // The index is taken before the increment, so the first call uses element 0.
    size_t i = static_cast<size_t>(g_script.updates++);
    g_script.trace.push_back("Update");
    g_script.samples.push_back(*sample);
    // When store is false the result is left untouched, so the caller keeps whatever it held
    // before.
    if (doubles::Pick(g_script.store, i)) {
        *result = doubles::Pick(g_script.results, i);
    }
    return doubles::Pick(g_script.codes, i);
}

void AccCaliRestart(void) {
    g_script.trace.push_back("Restart");
}
int32_t SetDefaultFaceUp(int32_t) {
    return 1;
}
void AccCaliResetForNewProcess(void) {}

int32_t StartSensor(int32_t fd) {
    g_script.trace.push_back("StartSensor(" + std::to_string(fd) + ")");
    return g_script.start_sensor_result;
}

int32_t AccAozHandle(float tmpr, float offset) {
    char buf[64];
    snprintf(buf, sizeof buf, "AozHandle(%g,%g)", tmpr, offset);
    g_script.trace.push_back(buf);
    g_script.aoz_tmpr.push_back(tmpr);
    return g_script.aoz_result;
}

void AccAozResetForNewProcess(void) {}
