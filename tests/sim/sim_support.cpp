/*
 * Gives the simulator tests a throwaway directory and helpers around it. TempDir makes a fresh
 * directory under /tmp and deletes it, with its contents, when destroyed. RunText parses scenario
 * text and runs it with that directory as its data directory and with log capture on.
 */
#include "sim_support.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace sim {
namespace test {

namespace {

// Deletes children before their directory, since rmdir fails on a directory that is not empty;
// anything that will not open as a directory is unlinked.
void RemoveTree(const std::string &path) {
    DIR *d = opendir(path.c_str());
    if (d) {
        while (struct dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") {
                RemoveTree(path + "/" + n);
            }
        }
        closedir(d);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

}  // namespace

TempDir::TempDir() {
    // mkdtemp rewrites the XXXXXX in place, so this must be a writable array; on failure path
    // stays empty and the destructor deletes nothing.
    char buf[] = "/tmp/zcal-sim-test-XXXXXX";
    if (mkdtemp(buf) != nullptr) {
        path = buf;
    }
}

TempDir::~TempDir() {
    if (!path.empty()) {
        RemoveTree(path);
    }
}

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

RunResult RunText(const std::string &text, const TempDir &dir, RunOptions opt) {
    Scenario sc;
    std::string err;
    RunResult res;
    EXPECT_TRUE(ParseScenario(text, "test.zsc", &sc, &err)) << err;
    // opt is a copy, so these overrides never reach the caller; parse or run failures count
    // against the test, and res is returned either way.
    opt.data_dir = dir.path;
    opt.capture_log = true;
    EXPECT_TRUE(RunScenario(sc, opt, &res, &err)) << err;
    return res;
}

}  // namespace test
}  // namespace sim
