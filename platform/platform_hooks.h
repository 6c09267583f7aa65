// Replaceable platform calls for the test and simulator build of the daemon.
//
// PlatSetHooks() installs a table; a null entry means "the real function".
// The log hook receives each message fully formatted (as __android_log_print
// would format it); without a hook the message goes to the real Android log.
#pragma once

#include "platform/platform.h"

#if defined(ZCAL_PLATFORM_REAL)
#error "platform_hooks.h belongs to the hooked build only"
#endif

struct PlatHooks {
    int (*open)(const char *path, int flags, unsigned mode);
    int (*close)(int fd);
    int (*ioctl)(int fd, uint32_t cmd, void *arg);
    ssize_t (*read)(int fd, void *buf, size_t n);
    ssize_t (*write)(int fd, const void *buf, size_t n);
    int (*fsync)(int fd);
    int (*rename)(const char *from, const char *to);
    int (*remove)(const char *path);
    int (*gettimeofday)(struct timeval *tv);
    int (*usleep)(uint32_t us);
    void (*log)(const char *text);
};

// Installs |hooks| (copied); nullptr restores the real functions everywhere.
void PlatSetHooks(const PlatHooks *hooks);

// Redirects file paths that start with |from| to start with |to| instead, for
// the real file calls (open, rename, remove). Lets a desk run keep the AOZ
// file in a scratch folder in place of "/data/misc". nullptr clears it. A
// |from| or |to| of 256 bytes or more makes every path map to "", so that
// nothing reaches a real folder by accident.
void PlatSetPathMap(const char *from, const char *to);

// Applies the path map to |path|; returns |path| itself when nothing matches.
// The result points into |buf| when mapped, and is "" (which every file call
// refuses) when the mapped path does not fit in |size|.
const char *PlatMapPath(const char *path, char *buf, size_t size);

// What PlatOpen does without an open hook: the real open, through the path
// map. For hooks that answer some paths themselves and pass the rest on.
int PlatUnhookedOpen(const char *path, int flags, unsigned mode);

// Longest formatted log message, as liblog truncates it.
enum { kPlatLogMax = 1024 };
