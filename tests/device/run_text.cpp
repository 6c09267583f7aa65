/*
 * Runs scenario texts for the tests: RunText parses the text, sends the run's data folder to the
 * scratch directory and captures the log, then returns the result even after marking the test
 * failed.
 */
#include "tests/device/run_text.h"

#include "device/catalogue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace device {
namespace test {

std::string ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool FileExists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

RunResult RunText(const std::string &text, const support::ScratchDir &dir, RunOptions opt) {
    Scenario sc;
    std::string err;
    RunResult res;
    EXPECT_TRUE(ReadScenario(text, "test.zsc", &sc, &err)) << err;
    // Overrides any data folder or log setting the caller put in opt.
    opt.data_dir = dir.path;
    opt.capture_log = true;
    EXPECT_TRUE(RunScenario(sc, opt, &res, &err)) << err;
    return res;
}

}  // namespace test
}  // namespace device
