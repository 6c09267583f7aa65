// The Z-offset calibration engine's public calls over its one state record.
// The stages are inline functions of acccali_internal.h. The system headers
// come first, so that the pragma below covers only the engine's own code.
#include <float.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "acccali/acccali.h"
#include "platform/log_texts.h"
#include "platform/platform.h"

// GCC's straight-line vectoriser packs scattered float operations into
// vectors with shuffles that cost more instructions than they save here (the
// window sums are vectorised by hand). The arithmetic is the same either way.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-slp-vectorize")
#endif

#include "acccali/acccali_internal.h"

namespace {

// Constant-initialised: valid before any other start-up code runs.
AccCaliState g_acc_cali = acccali::ProcessStartState();

}  // namespace

AccCaliState &AccCaliInstance(void) {
    return g_acc_cali;
}

int32_t AccCaliUpdate(const AccSample *sample, AccCaliResult *result) {
    AccCaliCall call;
    return acccali::Update(g_acc_cali, sample, result, &call);
}

void AccCaliRestart(void) {
    AccCaliState &s = g_acc_cali;
    if (s.cali_banner_pending) {
        s.cali_banner_pending = false;
        PlatLog(ZCAL_LOG_CALI_BANNER);
    }
    PlatLog(ZCAL_LOG_ACC_RESTART);
    s.reset_pending = true;
}

int32_t SetDefaultFaceUp(int32_t value) {
    g_acc_cali.default_face_up = value;
    return 1;
}

void AccCaliResetForNewProcess(void) {
    g_acc_cali = acccali::ProcessStartState();
}
