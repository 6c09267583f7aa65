// zcal-probe: a read-only bring-up report on the gsensor driver, for the
// engineer bringing zcald up on a new board.
#pragma once

#include <stdio.h>

// Opens "/dev/gsensor", runs each read command once, the register reads of
// the AOZ and AGZ fields, a second of samples, and reads the AOZ file; prints
// the report on |out|. Writes nothing to the chip but the access value that
// every register read needs. Returns 0 when the driver answers as zcald needs,
// 1 otherwise (the report's last line says why). Every call goes through the
// platform seam.
int ProbeRun(FILE *out);
