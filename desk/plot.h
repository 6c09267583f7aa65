// The desk tools' plots: gnuplot run on a script they wrote.
#pragma once

#include <string>

namespace desk {

// Runs "gnuplot SCRIPT" in |dir| without a shell, its output to |log_name|
// there. Returns gnuplot's exit status, 127 when gnuplot is not installed
// (looked up first, so that nothing forks for nothing), -1 when it could not
// be run.
int RunGnuplot(const std::string &dir, const char *script, const char *log_name);

}  // namespace desk
