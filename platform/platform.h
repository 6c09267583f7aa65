// The daemon's one door to the outside world.
//
// Every call that leaves zcal's own code goes through a Plat* function: the
// device node and its ioctls, the AOZ file, the wall clock, sleeping and the
// Android log. zcald is built with ZCAL_PLATFORM_REAL and these are inline
// calls of the real functions. The test and simulator build routes them through
// a table of hooks (platform_hooks.h) so that the same daemon code can run
// against a simulated chip, a virtual clock and a captured log.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>
#include <sys/types.h>

#if defined(ZCAL_PLATFORM_REAL)

#include <android/log.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

inline int PlatOpen(const char *path, int flags, unsigned mode) {
    return open(path, flags, mode);
}
inline int PlatClose(int fd) {
    return close(fd);
}
inline int PlatIoctl(int fd, uint32_t cmd, void *arg) {
    return ioctl(fd, cmd, arg);
}
inline ssize_t PlatRead(int fd, void *buf, size_t n) {
    return read(fd, buf, n);
}
inline ssize_t PlatWrite(int fd, const void *buf, size_t n) {
    return write(fd, buf, n);
}
inline int PlatFsync(int fd) {
    return fsync(fd);
}
inline int PlatRename(const char *from, const char *to) {
    return rename(from, to);
}
inline int PlatRemove(const char *path) {
    return remove(path);
}
inline int PlatGettimeofday(struct timeval *tv) {
    return gettimeofday(tv, nullptr);
}
inline int PlatUsleep(uint32_t us) {
    return usleep(us);
}

// Every message goes out at error priority with no tag, whatever its weight.
#define PlatLog(...) __android_log_print(ANDROID_LOG_ERROR, nullptr, __VA_ARGS__)

#else  // hooked build for tests and the simulator

int PlatOpen(const char *path, int flags, unsigned mode);
int PlatClose(int fd);
int PlatIoctl(int fd, uint32_t cmd, void *arg);
ssize_t PlatRead(int fd, void *buf, size_t n);
ssize_t PlatWrite(int fd, const void *buf, size_t n);
int PlatFsync(int fd);
int PlatRename(const char *from, const char *to);
int PlatRemove(const char *path);
int PlatGettimeofday(struct timeval *tv);
int PlatUsleep(uint32_t us);
void PlatLog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#endif
