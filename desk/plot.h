// The desk tools' plots: gnuplot run on a script they wrote.
#pragma once

#include <string>

namespace desk {

// Runs "gnuplot SCRIPT" in |dir| without a shell, its output to |log_name|
// there. Returns gnuplot's exit status, 127 when gnuplot is not installed
// (looked up first, so that nothing forks for nothing), -1 when it could not
// be run.
int RunGnuplot(const std::string &dir, const char *script, const char *log_name);

// Draws |png| in |dir| from "plot.gp" there (gnuplot's output to "plot.log"),
// first removing the picture of an earlier run so that it cannot pass for
// this one's. True with |drawn| in |message| when drawn, or with how to draw
// it later when gnuplot is not installed; false with the reason
// (|failure_note| appended when gnuplot itself failed).
bool DrawPng(const std::string &dir, const std::string &png, const std::string &drawn,
             const std::string &failure_note, std::string *message);

}  // namespace desk
