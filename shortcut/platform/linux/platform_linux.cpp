#include <csignal>
#include <cstdlib>
#include <memory>
#include <pthread.h>
#include <thread>

#include "linux_backends.h"
#include "platform.h"
#include "worker_queue.h"

namespace keychord::platform {

namespace {

// SIGTERM ends the process with status 0 once the desktop is as it was: it
// is blocked in every thread (set before the first one starts, so all
// inherit it) and taken by a thread of its own.
void endOnSigterm() {
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &terminate, nullptr);
    std::thread([terminate] {
        int received = 0;
        while (sigwait(&terminate, &received) != 0) {
        }
        restoreLinuxDesktop();
        std::_Exit(0);
    }).detach();
}

}  // namespace

Platform makeSystemPlatform() {
    // The agent holds the keyboards: it must never stop. Job control from a
    // terminal (Ctrl+Z, background reads and writes) is ignored, and a host
    // that closes its end of standard output ends the agent through the
    // host watch, not through SIGPIPE.
    for (int signalNumber : {SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE}) std::signal(signalNumber, SIG_IGN);
    endOnSigterm();
    auto emissionQueue = std::make_shared<WorkerQueue>();
    return Platform{makeLinuxAccessibility(), makeLinuxEventTap(), emissionQueue, restoreLinuxDesktop};
}

}  // namespace keychord::platform
