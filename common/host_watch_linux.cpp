#include "host_watch.h"

#include "host_presence.h"

#include <cerrno>
#include <memory>
#include <thread>
#include <utility>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace agents {
namespace {

// A descriptor that becomes readable when the process exits, or -1 where
// the kernel has no process descriptors (before Linux 5.3).
int openProcessDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

OutputReport outputReport(short events) {
    if (events == 0) return OutputReport::nothing;
    if (events & POLLNVAL) return OutputReport::unwatchable;
    if (events & POLLHUP) return OutputReport::hungUp;
    if (events & POLLERR) return OutputReport::failed;  // a pipe whose reader closed
    return OutputReport::writable;
}

// Polls the output descriptor for a hang-up or an error (asked for no event,
// so a writable pipe, a file or /dev/null never wakes the poll) and the
// parent's process descriptor for its exit. Without a process descriptor the
// parent id is compared every quarter second instead.
void watchLoop(int output, pid_t parent, int parentDescriptor, const std::function<void()>& onGone) {
    HostPresence presence(output >= 0, parent);
    const bool compareParentId = parent > 1 && parentDescriptor < 0;
    const int pollTimeout = compareParentId ? 250 : -1;
    while (!presence.gone()) {
        pollfd watched[2];
        nfds_t count = 0;
        int outputSlot = -1;
        int parentSlot = -1;
        if (presence.watchingOutput()) {
            outputSlot = static_cast<int>(count);
            watched[count++] = pollfd{output, 0, 0};
        }
        if (parentDescriptor >= 0) {
            parentSlot = static_cast<int>(count);
            watched[count++] = pollfd{parentDescriptor, POLLIN, 0};
        }
        if (count == 0 && pollTimeout < 0) return;

        const int ready = ::poll(watched, count, pollTimeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (compareParentId) presence.parentIs(::getppid());
        if (outputSlot >= 0) presence.output(outputReport(watched[outputSlot].revents));
        if (parentSlot >= 0 && watched[parentSlot].revents != 0) presence.parentExited();
    }
    if (parentDescriptor >= 0) ::close(parentDescriptor);
    onGone();
}

}  // namespace

namespace detail {

void watchHost(int outputDescriptor, pid_t parent, std::function<void()> onGone) {
    int parentDescriptor = -1;
    if (parent > 1) {
        parentDescriptor = openProcessDescriptor(parent);
        // The parent may have gone before its descriptor was opened; an id
        // that no longer names a process is gone as well.
        if (parentDescriptor < 0 && errno == ESRCH) {
            std::thread(std::move(onGone)).detach();
            return;
        }
    }
    std::thread(watchLoop, outputDescriptor, parent, parentDescriptor, std::move(onGone)).detach();
}

}  // namespace detail

void watchHost(std::function<void()> onGone) {
    const pid_t parent = ::getppid();
    detail::watchHost(STDOUT_FILENO, parent, std::move(onGone));
}

}  // namespace agents
