#include "host_watch.h"

#include "host_presence.h"

#include <cerrno>
#include <thread>
#include <utility>

#include <sys/event.h>
#include <unistd.h>

namespace agents {
namespace {

OutputReport outputReport(const struct kevent& event) {
    if (event.flags & EV_EOF) return OutputReport::hungUp;  // the reader closed its end, or a hang-up
    if (event.flags & EV_ERROR) return OutputReport::failed;
    return OutputReport::writable;
}

// Adds one filter to the queue; false (errno set) when the kernel refuses it.
bool addFilter(int queue, uintptr_t ident, short filter, u_int filterFlags) {
    struct kevent change;
    EV_SET(&change, ident, filter, EV_ADD | EV_CLEAR, filterFlags, 0, nullptr);
    return ::kevent(queue, &change, 1, nullptr, 0, nullptr) == 0;
}

// One kqueue on a thread of its own: the write filter of standard output,
// which reports EV_EOF once the reader of a pipe or socket has closed its
// end (EV_CLEAR: it wakes the thread only when the state changes, not for
// as long as the pipe has room), and the parent's exit.
void watchLoop(int queue, int output, pid_t parent, const std::function<void()>& onGone) {
    HostPresence presence(output >= 0, parent);
    if (output >= 0 && !addFilter(queue, static_cast<uintptr_t>(output), EVFILT_WRITE, 0)) {
        // Not open, or a kind of file the kernel cannot watch for writing.
        presence.output(OutputReport::unwatchable);
    }
    // A parent that exited before its filter was added names no process
    // any more (or, not yet reaped, reports its exit at once).
    if (presence.watchingParent() && !addFilter(queue, static_cast<uintptr_t>(parent), EVFILT_PROC, NOTE_EXIT)) {
        if (errno == ESRCH) presence.parentExited();
    }
    // The parent may have exited, and the process been reparented, before
    // the filter was armed.
    presence.parentIs(::getppid());

    while (!presence.gone() && !presence.blind()) {
        struct kevent events[2];
        const int ready = ::kevent(queue, nullptr, 0, events, 2, nullptr);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < ready; ++i) {
            if (events[i].filter == EVFILT_WRITE) presence.output(outputReport(events[i]));
            if (events[i].filter == EVFILT_PROC && (events[i].fflags & NOTE_EXIT)) presence.parentExited();
        }
    }
    ::close(queue);
    if (presence.gone()) onGone();
}

}  // namespace

namespace detail {

void watchHost(int outputDescriptor, pid_t parent, std::function<void()> onGone) {
    const int queue = ::kqueue();
    if (queue < 0) return;
    std::thread(watchLoop, queue, outputDescriptor, parent, std::move(onGone)).detach();
}

}  // namespace detail

void watchHost(std::function<void()> onGone) {
    detail::watchHost(STDOUT_FILENO, ::getppid(), std::move(onGone));
}

}  // namespace agents
