// zcal-log: what zcald did, from a logcat or a bug report.
//
//   zcal-log [--json] [--plot DIR] FILE|-
//
// Reads logcat in the threadtime or brief format, a bug report (its logcat
// sections), zcald's liblog lines on stderr, or zcal-sim's daemon.log.
// Prints a table of zcald's processes, restored trims, settled offsets
// (programmed, refused, failed, rolled back), saves and what needs a look;
// --json prints one JSON object instead; --plot DIR draws the trim field and
// the chip temperature over time into DIR/zcal-log.png.
//
// Exit status: 0 when nothing needs a look, 1 when something does, 2 when
// the file cannot be read or the arguments are wrong. Lines that are no log
// line are reported with their numbers; they never stop the reading.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <string>

#include "tools/log/log_lines.h"
#include "tools/log/report.h"
#include "tools/log/story.h"

namespace {

int Usage() {
    fprintf(stderr, "usage: zcal-log [--json] [--plot DIR] FILE|-\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    bool json = false;
    std::string plot_dir, file;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--json") {
            json = true;
        } else if (a == "--plot" && i + 1 < argc) {
            plot_dir = argv[++i];
        } else if (a.compare(0, 7, "--plot=") == 0) {
            plot_dir = a.substr(7);
        } else if (a == "-h" || a == "--help") {
            Usage();
            return 0;
        } else if ((a.empty() || a[0] != '-' || a == "-") && file.empty()) {
            file = a;
        } else {
            return Usage();
        }
    }
    if (file.empty()) {
        return Usage();
    }
    zlog::ReadLog log;
    if (file == "-") {
        log = zlog::ReadLogLines(std::cin);
    } else {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            fprintf(stderr, "zcal-log: cannot read %s: %s\n", file.c_str(), strerror(errno));
            return 2;
        }
        log = zlog::ReadLogLines(in);
    }
    zlog::Story story = zlog::BuildStory(log);
    if (json) {
        zlog::PrintJson(stdout, file, log, story);
    } else {
        zlog::PrintTable(stdout, file, log, story);
    }
    if (!plot_dir.empty()) {
        if (mkdir(plot_dir.c_str(), 0777) != 0 && errno != EEXIST) {
            fprintf(stderr, "zcal-log: cannot make %s: %s\n", plot_dir.c_str(), strerror(errno));
            return 2;
        }
        std::string message;
        bool ok = zlog::DrawPlot(plot_dir, story, &message);
        fprintf(stderr, "zcal-log: %s\n", message.c_str());
        if (!ok) {
            return 2;
        }
    }
    return story.flags.empty() ? 0 : 1;
}
