// Scripted engine and AOZ stand-ins for the polling-loop tests.
#pragma once

#include <string>
#include <vector>

#include "acccali/acccali.h"

namespace doubles {

struct Script {
    // AccCaliUpdate: returns codes[i] for its i-th call (last one repeats),
    // and stores results[i] unless store[i] is false.
    std::vector<int> codes = {1};
    std::vector<AccCaliResult> results = {{0.0f, 0.0f, 1.0f}};
    std::vector<bool> store = {true};
    int start_sensor_result = -1;
    int aoz_result = 0;

    // What was called, in order: "StartSensor(fd)", "Restart", "Update",
    // "AozHandle(tmpr,offset)".
    std::vector<std::string> trace;
    std::vector<AccSample> samples;
    std::vector<float> aoz_tmpr;
    int updates = 0;

    int Count(const std::string &what) const;
};

Script &Get();
void Reset();

}  // namespace doubles
