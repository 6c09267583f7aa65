/*
 * Runs gnuplot on a script the desk tools wrote. RunGnuplot checks PATH itself and forks. The
 * child changes into the plot folder, sends both output streams to a log file and execs gnuplot.
 * DrawPng removes the earlier picture, runs plot.gp that way and turns gnuplot's exit status into
 * a message.
 */
#include "desk/plot.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace desk {

namespace {

// True when an executable |name| is in one of PATH's folders.
bool OnPath(const char *name) {
    const char *path = getenv("PATH");
    if (path == nullptr) {
        return false;
    }
    std::string dirs = path;
    size_t start = 0;
    // Using <= rather than < lets a trailing colon give one last empty entry: with PATH "/bin:",
    // the folders tried are "/bin" and then "" taken as ".".
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        std::string dir = dirs.substr(start, end - start);
        std::string file = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (access(file.c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

int RunGnuplot(const std::string &dir, const char *script, const char *log_name) {
    // Looked up first, so a machine without gnuplot never forks for nothing.
    if (!OnPath("gnuplot")) {
        return 127;
    }
    // Flushing every stdio stream before the fork puts the parent's buffered output ahead of
    // anything gnuplot writes to shared descriptors.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) {
            _exit(126);
        }
        // gnuplot's chatter goes to its log, not into the summary.
        int log = open(log_name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (log >= 0) {
            dup2(log, STDERR_FILENO);
            dup2(log, STDOUT_FILENO);
            close(log);
        }
        execlp("gnuplot", "gnuplot", script, static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    // Retried on EINTR so that a signal during the wait does not lose the child's status.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    // A gnuplot ended by a signal gives -1, which DrawPng reports as a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool DrawPng(const std::string &dir, const std::string &png, const std::string &drawn,
             const std::string &failure_note, std::string *message) {
    const std::string path = dir + "/" + png;
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        *message = "cannot replace " + path + ": " + strerror(errno);
        return false;
    }
    int rc = RunGnuplot(dir, "plot.gp", "plot.log");
    // Status 127 comes from the PATH lookup and also from a failed execlp in the child; both are
    // reported as not installed, with a true result.
    if (rc == 127) {
        *message =
            "gnuplot is not installed, so no PNG: install it (apt-get install gnuplot-nox) "
            "and run: cd " +
            dir + " && gnuplot plot.gp";
        return true;
    }
    if (rc != 0) {
        *message =
            "gnuplot failed on " + dir + "/plot.gp (see " + dir + "/plot.log)" + failure_note;
        return false;
    }
    *message = drawn;
    return true;
}

}  // namespace desk
