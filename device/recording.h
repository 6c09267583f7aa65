// Recorded motion: a CSV trace of a device's true acceleration, read once when
// the scenario is read and resampled to the daemon's 50 Hz cycle, so that the
// run only looks samples up.
#pragma once

#include <string>

#include "device/scenario.h"

namespace device {

// The cycle the recordings are resampled to, and the tests that a recording
// moved around a sample: some axis spans more than kRecordingMoveG within 20
// samples (0.4 s, the engine's window), or its standard deviation over the
// second around the sample exceeds kRecordingMoveSdG (a slow turn that the
// short window misses). Both lie well above what a still device's own noise
// gives there (rms 0.004 g spans about 0.02 g) and well below a hand's motion.
constexpr double kRecordingRateHz = 50.0;
constexpr double kRecordingMoveG = 0.04;
constexpr double kRecordingMoveSdG = 0.01;
// The median |a| a recording in its declared units must have, g.
constexpr double kRecordingNormMinG = 0.5;
constexpr double kRecordingNormMaxG = 2.0;

// How a recording's lines are to be read.
struct RecordingFormat {
    double rate_hz = 0.0;  // 0: not given (a time column gives it, else 50)
    double g_per_unit = 1.0;
    int time_column = 0;       // 1-based column of the time stamps; 0: none
    double time_unit_s = 1.0;  // one unit of the time stamps, s
};

// Parses |text| (lines "x,y,z", or with a time column four values; blank
// lines, "#" comments and one header line allowed), converts the values to g,
// and resamples them to 50 Hz: each cycle takes the recorded sample nearest
// its time (by the time stamps when there are some, else by the rate), so
// that the recording's own noise reaches the engine at its own level. Fills
// |rec|'s samples, flags, rate and resting levels. On error returns false with
// |error| saying why ("line N: ..." for a bad line; for a file whose median
// |a| is outside 0.5 to 2 g, the unit it looks like).
bool LoadRecording(const std::string &text, const RecordingFormat &format, Recording *rec,
                   std::string *error);

// The true acceleration at |t_us| from the recording's start: the 50 Hz
// sample nearest it; held at the ends.
void RecordingAt(const Recording &rec, int64_t t_us, double out[3]);

// The 50 Hz sample nearest |t_us|, clamped to the recording.
size_t RecordingIndex(const Recording &rec, int64_t t_us);

// The recording's length.
int64_t RecordingSpanUs(const Recording &rec);

// True when |norm| (g) lies within 0.01 g of a level at which the recorded
// device rested; a recording that never rests counts as resting at 1 g.
bool RecordingRestsAt(const Recording &rec, double norm);

}  // namespace device
