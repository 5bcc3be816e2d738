#pragma once

#include <sys/types.h>

namespace agents {

// What standard output reported to one wake-up of the host watch.
enum class OutputReport {
    nothing,      // woken for something else
    writable,     // room for a line: the reader is there
    hungUp,       // the reader closed its end (a pipe or socket), or the terminal hung up
    failed,       // an error on the descriptor
    unwatchable,  // not open, or of a kind the system cannot watch: nothing can be learnt from it
};

// Whether the host that started the process is still there, from what the
// system reports about standard output and the parent process. The watches
// of both systems feed it (poll and a process descriptor on Linux, a kqueue
// on macOS) and end when it says the host has gone; the decisions are the
// same everywhere.
class HostPresence {
public:
    // `parent` 0 or 1: no parent to watch (already reparented, or started by
    // the system).
    HostPresence(bool watchOutput, pid_t parent) : watchingOutput_(watchOutput), parent_(parent > 1 ? parent : 0) {}

    void output(OutputReport report) {
        if (!watchingOutput_) return;
        switch (report) {
            case OutputReport::nothing:
            case OutputReport::writable:
                return;
            case OutputReport::hungUp:
            case OutputReport::failed:
                gone_ = true;
                return;
            case OutputReport::unwatchable:
                watchingOutput_ = false;
                return;
        }
    }

    // The parent exited, or no process has its id any more.
    void parentExited() {
        if (parent_ != 0) gone_ = true;
    }

    // The current parent id, where the parent's exit cannot be waited for:
    // a different id means the parent exited and the process was reparented.
    void parentIs(pid_t current) {
        if (parent_ != 0 && current != parent_) gone_ = true;
    }

    bool gone() const { return gone_; }
    bool watchingOutput() const { return watchingOutput_ && !gone_; }
    bool watchingParent() const { return parent_ != 0 && !gone_; }
    // Nothing is left that could ever tell the host has gone.
    bool blind() const { return !gone_ && !watchingOutput_ && parent_ == 0; }

private:
    bool watchingOutput_;
    pid_t parent_;
    bool gone_ = false;
};

}  // namespace agents
