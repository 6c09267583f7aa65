// The path map keeps desk runs away from the host's real folders: a mapping
// that cannot be honoured must fail the file call, never fall back.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "platform/platform_hooks.h"
#include "support/scratch_dir.h"

namespace {

struct PathMap : ::testing::Test {
    void TearDown() override { PlatSetPathMap(nullptr, nullptr); }
};

TEST_F(PathMap, MapsOnlyTheGivenPrefix) {
    char buf[64];
    PlatSetPathMap("/data/misc", "/tmp/x");
    EXPECT_STREQ(PlatMapPath("/data/misc/lookupaoz.dat", buf, sizeof buf), "/tmp/x/lookupaoz.dat");
    EXPECT_STREQ(PlatMapPath("/dev/gsensor", buf, sizeof buf), "/dev/gsensor");
    PlatSetPathMap(nullptr, nullptr);
    EXPECT_STREQ(PlatMapPath("/data/misc/lookupaoz.dat", buf, sizeof buf),
                 "/data/misc/lookupaoz.dat");
}

TEST_F(PathMap, AMappedPathThatDoesNotFitIsRefusedNotPassedThrough) {
    char buf[20];
    PlatSetPathMap("/data/misc", "/tmp/a-long-scratch-folder");
    EXPECT_STREQ(PlatMapPath("/data/misc/lookupaoz.dat", buf, sizeof buf), "");
}

TEST_F(PathMap, AFolderNameTooLongToKeepDisablesEveryPath) {
    std::string to(300, 'd');
    PlatSetPathMap("/data/misc", ("/tmp/" + to).c_str());
    char buf[1024];
    EXPECT_STREQ(PlatMapPath("/data/misc/lookupaoz.dat", buf, sizeof buf), "");
    EXPECT_STREQ(PlatMapPath("/etc/hostname", buf, sizeof buf), "");
}

// The limits are exact: a folder name of 255 bytes is kept, 256 refused; a
// mapped path that needs every byte of its buffer but the NUL fits, one more
// byte does not.
TEST_F(PathMap, LimitsAreRefusedNotTruncated) {
    char buf[1024];
    PlatSetPathMap("/data/misc", ("/" + std::string(254, 'k')).c_str());
    EXPECT_STREQ(PlatMapPath("/data/misc/f", buf, sizeof buf),
                 ("/" + std::string(254, 'k') + "/f").c_str());
    PlatSetPathMap("/data/misc", ("/" + std::string(255, 'k')).c_str());
    EXPECT_STREQ(PlatMapPath("/data/misc/f", buf, sizeof buf), "");

    PlatSetPathMap("/data/misc", "/s");
    char small[6];  // "/s/ab" and its NUL
    EXPECT_STREQ(PlatMapPath("/data/misc/ab", small, sizeof small), "/s/ab");
    EXPECT_STREQ(PlatMapPath("/data/misc/abc", small, sizeof small), "");
}

// Without hooks, the real rename and remove go through the map into the
// mapped folder and nowhere else.
TEST_F(PathMap, RealRenameAndRemoveLandInTheMappedFolder) {
    PlatSetHooks(nullptr);
    support::ScratchDir scratch;
    const std::string dir = scratch.File("misc");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    PlatSetPathMap("/data/misc", dir.c_str());
    int fd = PlatOpen("/data/misc/a", O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    PlatClose(fd);
    const std::string a = dir + "/a", b = dir + "/b";
    ASSERT_EQ(access(a.c_str(), F_OK), 0);
    EXPECT_EQ(PlatRename("/data/misc/a", "/data/misc/b"), 0);
    EXPECT_NE(access(a.c_str(), F_OK), 0);
    EXPECT_EQ(access(b.c_str(), F_OK), 0);
    EXPECT_EQ(PlatRemove("/data/misc/b"), 0);
    EXPECT_NE(access(b.c_str(), F_OK), 0);
    EXPECT_EQ(rmdir(dir.c_str()), 0) << "nothing else was left in the folder";
}

TEST_F(PathMap, FileCallsThroughARefusedMapFail) {
    support::ScratchDir dir;
    std::string real = dir.File("f");
    int fd = open(real.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    close(fd);

    PlatSetPathMap(dir.path.c_str(), (std::string("/tmp/") + std::string(300, 'd')).c_str());
    errno = 0;
    EXPECT_LT(PlatOpen(real.c_str(), O_RDONLY, 0), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_NE(PlatRemove(real.c_str()), 0);
    EXPECT_NE(PlatRename(real.c_str(), (real + "2").c_str()), 0);

    PlatSetPathMap(nullptr, nullptr);
    EXPECT_EQ(access(real.c_str(), F_OK), 0) << "the refused calls must not have touched the file";
    EXPECT_EQ(PlatRemove(real.c_str()), 0);
}

}  // namespace
