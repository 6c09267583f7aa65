// Shared by the tests of scenario runs: a run of a scenario text in a scratch
// folder, and small file helpers.
#pragma once

#include <string>

#include "device/run.h"
#include "support/scratch_dir.h"

namespace device {
namespace test {

// Reads a whole file; empty when it can't.
std::string ReadFile(const std::string &path);
bool FileExists(const std::string &path);

// Parses |text| and runs it with the log captured and the data folder in
// |dir|. Fails the test on a parse or set-up error.
RunResult RunText(const std::string &text, const support::ScratchDir &dir,
                  RunOptions opt = RunOptions());

}  // namespace test
}  // namespace device
