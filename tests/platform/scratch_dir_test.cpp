// The tests' scratch folder: under TEST_TMPDIR when that is set, and its
// removal stays inside it.
#include "support/scratch_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// Uses lstat so a symlink counts as existing by itself, whether or not its target does.
bool Exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A failed ASSERT here returns only from Touch; the calling test keeps running with the failure
// recorded.
void Touch(const std::string &path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0) << path;
    close(fd);
}

TEST(ScratchDir, LivesUnderTestTmpdirAndRemovesItsTreeButNotWhatALinkPointsTo) {
    support::ScratchDir outer;
    Touch(outer.File("keep"));
    const char *saved = getenv("TEST_TMPDIR");
    const std::string saved_value = saved ? saved : "";
    setenv("TEST_TMPDIR", outer.path.c_str(), 1);  // no trailing slash
    std::string inner_path;
    {
        support::ScratchDir inner;
        inner_path = inner.path;
        // The variable is put back right after construction, so only the constructor sees the
        // redirected TEST_TMPDIR and a later failed ASSERT cannot leave it changed.
        if (saved) {
            setenv("TEST_TMPDIR", saved_value.c_str(), 1);
        } else {
            unsetenv("TEST_TMPDIR");
        }
        // With no trailing slash on TEST_TMPDIR, the path must start with exactly one slash before
        // the prefix.
        EXPECT_EQ(inner_path.rfind(outer.path + "/zcal-test-", 0), 0u) << inner_path;
        ASSERT_EQ(mkdir(inner.File("sub").c_str(), 0700), 0);
        Touch(inner.File("sub/f"));
        // The link points at outer, which holds "keep", so deleting through it would remove that
        // file.
        ASSERT_EQ(symlink(outer.path.c_str(), inner.File("link").c_str()), 0);
    }
    EXPECT_FALSE(Exists(inner_path));
    EXPECT_TRUE(Exists(outer.File("keep"))) << "removal followed the link";
}

}  // namespace
