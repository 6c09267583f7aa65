// Placeholder engine that honours the polling loop's contract until the real
// estimator lands: restart requests are logged and deferred, the sample's Z is
// passed through and no offset is ever reported.
#include "acccali/acccali.h"

#include "platform/platform.h"

namespace {
int32_t g_banner_pending = 1;
int32_t g_reset_pending = 0;
int32_t g_default_face_up = 1;
}  // namespace

int32_t AccCaliUpdate(const AccSample *sample, AccCaliResult *result) {
    g_reset_pending = 0;
    result->offset_z = 0.0f;
    result->settled_offset = 0.0f;
    result->z_out = sample->z;
    return 0;
}

void AccCaliRestart(void) {
    if (g_banner_pending == 1) {
        g_banner_pending = 0;
        PlatLog("tavrin ---ACC_CALI Modifyed on 20161222--\n");
    }
    PlatLog("tavrin acc restart \n");
    g_reset_pending = 1;
}

int32_t SetDefaultFaceUp(int32_t value) {
    g_default_face_up = value;
    return 1;
}

void AccCaliResetForNewProcess(void) {
    g_banner_pending = 1;
    g_reset_pending = 0;
    g_default_face_up = 1;
}
