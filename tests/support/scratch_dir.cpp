/*
 * Gives each test its own new folder under GoogleTest's temporary folder and deletes it, contents
 * and all, when the object is destroyed.
 */
#include "support/scratch_dir.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace support {

namespace {

// Depth first, without following symbolic links out of the folder.
void RemoveTree(const std::string &path) {
    struct stat st;
    // A path that is already gone, or cannot be examined, is left alone.
    if (lstat(path.c_str(), &st) != 0) {
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        // Names are gathered and the stream closed before recursing, so nothing is removed while
        // this directory is still being read.
        std::vector<std::string> names;
        if (DIR *d = opendir(path.c_str())) {
            while (struct dirent *e = readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..") {
                    names.push_back(n);
                }
            }
            closedir(d);
        }
        for (const std::string &n : names) {
            RemoveTree(path + "/" + n);
        }
        rmdir(path.c_str());
    } else {
        // lstat reports a symbolic link as a link, so only the link is unlinked and its target
        // survives.
        unlink(path.c_str());
    }
}

}  // namespace

ScratchDir::ScratchDir() {
    std::string base = testing::TempDir();
    if (base.empty() || base.back() != '/') {
        base += '/';
    }
    std::string tmpl = base + "zcal-test-XXXXXX";
    if (mkdtemp(&tmpl[0]) == nullptr) {
        // No fallback to a shared folder: the destructor would empty it.
        fprintf(stderr, "ScratchDir: cannot create %s\n", tmpl.c_str());
        abort();
    }
    path = tmpl;
}

ScratchDir::~ScratchDir() {
    RemoveTree(path);
}

}  // namespace support
