// zcal-streamgen MIX [SEED]: prints a deterministic replay stream (CSV of raw
// counts) on standard output. zcal-streamgen --list names the mixes.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "streamgen.h"

namespace {

int Usage(void) {
    fputs("usage: zcal-streamgen MIX [SEED]\n       zcal-streamgen --list\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    // --list is recognised only as the sole argument; the name array ends with a null pointer,
    // which stops the loop.
    if (argc == 2 && strcmp(argv[1], "--list") == 0) {
        for (const char *const *n = StreamMixNames(); *n; ++n) {
            printf("%-11s %s\n", *n, StreamMixDescription(*n));
        }
        return 0;
    }
    if (argc < 2 || argc > 3) {
        return Usage();
    }
    // Without a SEED argument the stream is the one for seed 1.
    uint64_t seed = 1;
    if (argc == 3) {
        char *end = nullptr;
        // errno is cleared first so that an out-of-range seed, which strtoull reports with ERANGE,
        // can be told apart.
        errno = 0;
        seed = strtoull(argv[2], &end, 10);
        // strtoull would accept "-1" and wrap it to 18446744073709551615, so a leading minus is
        // refused.
        if (errno != 0 || end == argv[2] || *end != '\0' || argv[2][0] == '-') {
            fprintf(stderr, "zcal-streamgen: bad seed '%s'\n", argv[2]);
            return 2;
        }
    }
    // The mix is checked before any output, so an unknown name leaves standard output empty.
    if (StreamMixDescription(argv[1]) == nullptr) {
        fprintf(stderr, "zcal-streamgen: unknown mix '%s' (try --list)\n", argv[1]);
        return 2;
    }
    StreamWriteCsv(argv[1], seed, stdout);
    // Buffered rows are flushed here so that a write failure shows as exit status 1, apart from
    // the usage errors' 2.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "zcal-streamgen: write error\n");
        return 1;
    }
    return 0;
}
