/*
 * LogLine counts each message, writes it to whichever of the file and echo streams are set
 * (stamped with device time when |stamp| is set, with a newline added if missing), and keeps it
 * unstamped when |keep| is set; Count and Text read only the kept lines.
 */
#include "device/log_sink.h"

#include <string.h>

#include "device/clock.h"

namespace device {

int LogSink::Count(const std::string &line) const {
    int n = 0;
    for (const std::string &l : lines) {
        n += l == line;
    }
    return n;
}

std::string LogSink::Text() const {
    std::string all;
    for (const std::string &l : lines) {
        all += l;
    }
    return all;
}

void LogLine(LogSink *log, const char *text, int64_t now_us) {
    log->count++;
    if (log->file || log->echo) {
        const size_t len = strlen(text);
        // Empty text has no final newline, so it is written as a bare newline.
        const bool nl = len > 0 && text[len - 1] == '\n';
        const std::string stamp = log->stamp ? "[" + FormatSimTime(now_us) + "] " : std::string();
        for (FILE *f : {log->file, log->echo}) {
            if (f) {
                fputs(stamp.c_str(), f);
                fputs(text, f);
                if (!nl) {
                    fputc('\n', f);
                }
            }
        }
    }
    if (log->keep) {
        log->lines.push_back(text);
    }
}

}  // namespace device
