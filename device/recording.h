// Recorded motion: a CSV trace of a device's true acceleration, read once when
// the scenario is read and resampled to the daemon's 50 Hz cycle, so that the
// run only interpolates.
#pragma once

#include <string>

#include "device/scenario.h"

namespace device {

// The cycle the recordings are resampled to, and the test that a recording
// moved: some axis spans more than kRecordingMoveG within 20 samples (0.4 s,
// the engine's window). That is well above what a still device's own noise
// spans there (rms 0.004 g spans about 0.02 g) and well below a hand's motion.
constexpr double kRecordingRateHz = 50.0;
constexpr double kRecordingMoveG = 0.04;

// Parses |text| (lines "x,y,z"; blank lines, "#" comments and one header line
// allowed), multiplies each value by |g_per_unit|, takes the lines as samples
// |rate_hz| apart and resamples them to 50 Hz: a straight line between the two
// samples around each cycle, or, from a faster recording, the mean of the
// samples within the cycle's 20 ms. Fills |rec|'s samples and flags. On
// error returns false with |error| as "line N: why".
bool LoadRecording(const std::string &text, double rate_hz, double g_per_unit, Recording *rec,
                   std::string *error);

// The true acceleration at |t_us| from the recording's start, interpolated
// between the 50 Hz samples; held at the ends.
void RecordingAt(const Recording &rec, int64_t t_us, double out[3]);

// The 50 Hz sample at or before |t_us|, clamped to the recording.
size_t RecordingIndex(const Recording &rec, int64_t t_us);

// The recording's length.
int64_t RecordingSpanUs(const Recording &rec);

}  // namespace device
