#include "board/probe_sim.h"

#include "device/player.h"
#include "device/seam.h"
#include "probe/probe.h"

namespace board {

int ProbeOnSimulator(const char *scenario, const char *data_dir, FILE *out, std::string *error) {
    device::Device d;
    device::Player player;
    if (!device::PlayerLoad(&player, &d, scenario, error)) {
        return 2;
    }
    d.files.host_dir = data_dir;
    // Each command takes a little time, as it would over a bus, so that the
    // probe's pacing has something to measure; the scenario plays meanwhile.
    d.clock.command_us = 100;
    d.watch.command = [&](int, int, void *) { device::PlayTo(&player, &d, d.clock.now_us); };
    device::Plug(&d);
    int rc = ProbeRun(out);
    device::Unplug();
    return rc;
}

}  // namespace board
