// zcal-replay: runs recorded raw accelerometer samples through the engine
// exactly as the daemon would, and prints each call's result.
//
//   zcal-replay [--still] [FILE|-]
//
// Input (FILE, or standard input when absent or "-"): CSV lines "x,y,z" or
// "x,y,z,r" in raw counts (signed 32-bit); r = 1 requests AccCaliRestart
// before the sample, r = 0 does not. Blank lines and lines starting with "#"
// are ignored; the first other line may be the header "x,y,z" or
// "x,y,z,restart". All-zero samples are skipped as the daemon skips them: no
// update and no output line (a restart requested on one still happens, and
// takes effect at the next update).
//
// Output: "code,offset_z,settled_offset,z_out,z_counts", then one line per
// update with the code, the result record's three floats as %a, and the counts
// the daemon would write back. Engine messages go to the log. With --still,
// each line ends with ",still": 1 when the engine judged the window still
// on that update (its still stage ran: ten still evaluations in a row), else
// 0, so that a recording shows where motion passed the gate.
//
// Exit status: 0 on success; 2 on a malformed line (named by its number; the
// lines printed before it stay valid) or an input that cannot be opened; 1 if
// standard output cannot be written.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "acccali/acccali.h"
#include "acccali/state.h"
#include "daemon/daemon.h"

namespace {

// Parses a signed 32-bit decimal integer spanning [begin, end), allowing
// spaces or tabs around it.
bool ParseInt32(const char *begin, const char *end, int32_t *out) {
    while (begin < end && (*begin == ' ' || *begin == '\t')) {
        ++begin;
    }
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t')) {
        --end;
    }
    if (begin == end) {
        return false;
    }
    bool negative = false;
    if (*begin == '+' || *begin == '-') {
        negative = *begin == '-';
        ++begin;
    }
    if (begin == end) {
        return false;
    }
    int64_t v = 0;
    for (const char *p = begin; p < end; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        v = v * 10 + (*p - '0');
        if (v > 2147483648LL) {
            return false;
        }
    }
    if (negative) {
        v = -v;
    }
    if (v > INT32_MAX || v < INT32_MIN) {
        return false;
    }
    *out = static_cast<int32_t>(v);
    return true;
}

// Splits a line into up to 4 comma-separated integers. Returns the field
// count, or -1 when the line is not 3 or 4 integers.
int ParseFields(const char *line, int32_t fields[4]) {
    int n = 0;
    const char *p = line;
    for (;;) {
        const char *comma = strchr(p, ',');
        const char *end = comma ? comma : p + strlen(p);
        if (n == 4 || !ParseInt32(p, end, &fields[n])) {
            return -1;
        }
        ++n;
        if (!comma) {
            break;
        }
        p = comma + 1;
    }
    return n == 3 || n == 4 ? n : -1;
}

bool IsBlank(const char *line) {
    for (const char *p = line; *p; ++p) {
        if (*p != ' ' && *p != '\t') {
            return false;
        }
    }
    return true;
}

int Fail(const char *name, long line_no, const char *why) {
    fflush(stdout);
    fprintf(stderr, "zcal-replay: %s:%ld: %s\n", name, line_no, why);
    return 2;
}

// The state of a replay: one result record for the whole run, as the
// daemon keeps it.
struct Replay {
    const char *name;
    bool show_still;
    AccCaliResult result = {0.0f, 0.0f, 0.0f};
    long line_no = 0;
    bool header_allowed = true;
};

// One input line, its end already cut: the engine's output for a sample.
// Returns 0, or 2 after saying why the line is malformed.
int ReplayLine(Replay *r, const char *line) {
    if (IsBlank(line) || line[0] == '#') {
        return 0;
    }
    if (r->header_allowed) {
        r->header_allowed = false;
        if (strcmp(line, "x,y,z") == 0 || strcmp(line, "x,y,z,restart") == 0) {
            return 0;
        }
    }
    int32_t f[4] = {0, 0, 0, 0};
    const int n = ParseFields(line, f);
    if (n < 0) {
        return Fail(r->name, r->line_no, "malformed line: expected x,y,z or x,y,z,r as int32");
    }
    if (n == 4 && f[3] != 0 && f[3] != 1) {
        return Fail(r->name, r->line_no, "malformed line: restart must be 0 or 1");
    }
    if (n == 4 && f[3] == 1) {
        AccCaliRestart();
    }
    if (f[0] == 0 && f[1] == 0 && f[2] == 0) {
        return 0;
    }
    AccDataRecord raw = {f[0], f[1], f[2]};
    const AccSample sample = DaemonSampleFromRaw(raw);
    const int32_t code = AccCaliUpdate(&sample, &r->result);
    printf("%d,%a,%a,%a,%d", static_cast<int>(code), static_cast<double>(r->result.offset_z),
           static_cast<double>(r->result.settled_offset), static_cast<double>(r->result.z_out),
           static_cast<int>(DaemonZToCounts(r->result.z_out)));
    if (r->show_still) {
        printf(",%d", AccCaliInstance().still_count == kAccStillCalls ? 1 : 0);
    }
    putchar('\n');
    return 0;
}

// Every line of |in|; returns the exit status.
int ReplayStream(FILE *in, Replay *r) {
    char *line = nullptr;
    size_t cap = 0;
    int status = 0;
    ssize_t len;
    while (status == 0 && (len = getline(&line, &cap, in)) >= 0) {
        ++r->line_no;
        if (static_cast<size_t>(len) != strlen(line)) {
            status = Fail(r->name, r->line_no, "malformed line (NUL byte)");
            break;
        }
        while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) {
            line[--len] = '\0';
        }
        status = ReplayLine(r, line);
    }
    if (status == 0 && ferror(in)) {
        status = Fail(r->name, r->line_no + 1, "read error");
    }
    free(line);
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    const bool show_still = argc > 1 && strcmp(argv[1], "--still") == 0;
    if (show_still) {
        argv++;
        argc--;
    }
    if (argc > 2) {
        fprintf(stderr, "usage: zcal-replay [--still] [FILE|-]\n");
        return 2;
    }
    const bool use_stdin = argc < 2 || strcmp(argv[1], "-") == 0;
    Replay r;
    r.name = use_stdin ? "<stdin>" : argv[1];
    r.show_still = show_still;
    FILE *in = use_stdin ? stdin : fopen(argv[1], "r");
    if (!in) {
        fprintf(stderr, "zcal-replay: cannot open %s: %s\n", argv[1], strerror(errno));
        return 2;
    }
    printf("code,offset_z,settled_offset,z_out,z_counts%s\n", show_still ? ",still" : "");
    const int status = ReplayStream(in, &r);
    if (!use_stdin) {
        fclose(in);
    }
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "zcal-replay: cannot write output\n");
        return status != 0 ? status : 1;
    }
    return status;
}
