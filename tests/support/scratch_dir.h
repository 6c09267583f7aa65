// A fresh folder for one test's files, removed with everything in it at the
// end. It lives under GoogleTest's testing::TempDir() (TEST_TMPDIR when set):
// /tmp on a desk, /data/local/tmp on a device, where /tmp may not exist.
#pragma once

#include <string>

namespace support {

struct ScratchDir {
    std::string path;
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    std::string File(const std::string &name) const { return path + "/" + name; }
};

}  // namespace support
