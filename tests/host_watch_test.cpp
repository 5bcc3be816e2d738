#include "host_watch.h"
#include "host_presence.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child_process.h"

namespace {

using namespace std::chrono_literals;

// What the watches of both systems report, and whether the host counts as
// gone after it.
struct PresenceCase {
    const char* name;
    bool watchOutput;
    pid_t parent;
    std::vector<std::function<void(agents::HostPresence&)>> reports;
    bool gone;
    bool watchingOutput;
    bool blind;
};

void PrintTo(const PresenceCase& c, std::ostream* os) { *os << c.name; }

using agents::HostPresence;
using agents::OutputReport;
const auto report = [](OutputReport r) { return [r](HostPresence& p) { p.output(r); }; };
const auto parentExited = [](HostPresence& p) { p.parentExited(); };
const auto parentIs = [](pid_t id) { return [id](HostPresence& p) { p.parentIs(id); }; };

class HostPresenceCases : public ::testing::TestWithParam<PresenceCase> {};

TEST_P(HostPresenceCases, DecidesWhetherTheHostHasGone) {
    const PresenceCase& c = GetParam();
    HostPresence presence(c.watchOutput, c.parent);
    for (const auto& apply : c.reports) apply(presence);
    EXPECT_EQ(presence.gone(), c.gone);
    EXPECT_EQ(presence.watchingOutput(), c.watchingOutput);
    EXPECT_EQ(presence.blind(), c.blind);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, HostPresenceCases,
    ::testing::Values(
        PresenceCase{"nothing_yet", true, 500, {}, false, true, false},
        PresenceCase{"a_writable_pipe_is_a_reader_there", true, 500,
                     {report(OutputReport::writable), report(OutputReport::nothing)}, false, true, false},
        PresenceCase{"reader_closed_its_end", true, 500, {report(OutputReport::hungUp)}, true, false, false},
        PresenceCase{"an_error_on_the_output", true, 500, {report(OutputReport::failed)}, true, false, false},
        // A closed or unwatchable standard output tells nothing: the parent
        // still counts.
        PresenceCase{"output_not_open", true, 500, {report(OutputReport::unwatchable)}, false, false, false},
        PresenceCase{"output_not_open_then_parent_exits", true, 500,
                     {report(OutputReport::unwatchable), parentExited}, true, false, false},
        PresenceCase{"output_not_open_and_no_parent_is_blind", true, 1, {report(OutputReport::unwatchable)}, false,
                     false, true},
        PresenceCase{"hang_up_of_an_output_not_watched_counts_not", false, 500, {report(OutputReport::hungUp)},
                     false, false, false},
        PresenceCase{"parent_exited", true, 500, {parentExited}, true, false, false},
        PresenceCase{"reparented", true, 500, {parentIs(1)}, true, false, false},
        PresenceCase{"same_parent", true, 500, {parentIs(500)}, false, true, false},
        // Started by the system (or reparented before the watch): there is
        // no parent to lose.
        PresenceCase{"no_parent_to_watch", true, 1, {parentExited, parentIs(77)}, false, true, false},
        PresenceCase{"nothing_watched_is_blind", false, 0, {}, false, false, true}));

// Counts the calls of onGone and lets a test wait for the first.
struct GoneProbe {
    std::shared_ptr<std::promise<void>> first = std::make_shared<std::promise<void>>();
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    std::future<void> called = first->get_future();

    std::function<void()> callback() {
        return [first = first, calls = calls] {
            if (calls->fetch_add(1) == 0) first->set_value();
        };
    }
    bool calledWithin(std::chrono::milliseconds bound) { return called.wait_for(bound) == std::future_status::ready; }
};

// A child process that stands in for the host until it is killed.
struct StandInParent {
    pid_t pid = -1;
    StandInParent() {
        pid = ::fork();
        if (pid == 0) {
            testsupport::closeDescriptorsFrom(3);  // holds no end of the test's pipes
            ::pause();
            ::_exit(0);
        }
    }
    void end() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~StandInParent() { end(); }
};

struct Pipe {
    int readEnd = -1;
    int writeEnd = -1;
    Pipe() {
        int ends[2];
        if (testsupport::makePipe(ends)) {
            readEnd = ends[0];
            writeEnd = ends[1];
        }
    }
    void closeReadEnd() {
        if (readEnd >= 0) ::close(readEnd);
        readEnd = -1;
    }
    // The write end stays open: the watch thread may still poll it.
    ~Pipe() { closeReadEnd(); }
};

TEST(HostWatch, ReaderClosingStandardOutputIsTheHostGoing) {
    Pipe output;
    StandInParent parent;
    GoneProbe probe;
    agents::detail::watchHost(output.writeEnd, parent.pid, probe.callback());
    EXPECT_FALSE(probe.calledWithin(100ms));
    output.closeReadEnd();
    EXPECT_TRUE(probe.calledWithin(10s));
}

TEST(HostWatch, ParentExitIsTheHostGoing) {
    Pipe output;
    StandInParent parent;
    GoneProbe probe;
    agents::detail::watchHost(output.writeEnd, parent.pid, probe.callback());
    EXPECT_FALSE(probe.calledWithin(100ms));
    parent.end();
    EXPECT_TRUE(probe.calledWithin(10s));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(*probe.calls, 1);
}

TEST(HostWatch, OutputToAFileNeverLooksLikeAHangUp) {
    // A file (or /dev/null) on standard output is always writable and never
    // hangs up; only the parent's exit ends the watch.
    const int file = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    StandInParent parent;
    GoneProbe probe;
    agents::detail::watchHost(file, parent.pid, probe.callback());
    EXPECT_FALSE(probe.calledWithin(200ms));
    parent.end();
    EXPECT_TRUE(probe.calledWithin(10s));
}

TEST(HostWatch, ParentAlreadyGoneIsReportedAtOnce) {
    StandInParent parent;
    const pid_t gone = parent.pid;
    parent.end();  // killed and reaped: the id names no process now
    GoneProbe probe;
    agents::detail::watchHost(-1, gone, probe.callback());
    EXPECT_TRUE(probe.calledWithin(10s));
}

}  // namespace
