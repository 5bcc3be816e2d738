// Both agents when the host that started them goes away: it closes its end
// of their standard output, or it is killed. hotword-agent also when the
// host ends it with SIGTERM although it started it with SIGTERM blocked (exec
// keeps the mask); keychord-agent ends by SIGTERM's default action, so it has
// no such case. Each time the agent exits with status 0, by itself, and
// prints nothing more.
//
// hotword-agent is the real one (it needs no sound server to start);
// keychord-agent runs over the fake backend (keychord-agent-fake).
#include <gtest/gtest.h>

#include <signal.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::ChildProcess;

// Generous bounds: the agents end well within a second, but the tests also
// run under the sanitizers on a busy machine.
constexpr auto lineTimeout = 20s;
constexpr auto exitBound = 10s;

enum class Agent { hotword, keychord };
enum class Way { closesOutput, isKilled, blocksSigterm };

struct HostGoneCase {
    const char* name;
    Agent agent;
    Way way;
};

void PrintTo(const HostGoneCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> agentCommand(Agent agent) {
    if (agent == Agent::hotword) return {HOTWORD_AGENT_PATH};
    return {KEYCHORD_AGENT_FAKE_PATH};
}

// The command that starts the agent as `way` needs it.
std::vector<std::string> hostCommand(Agent agent, Way way) {
    std::vector<std::string> argv;
    switch (way) {
    case Way::closesOutput:
        break;
    case Way::isKilled:
        // A shell stands in for the host: it starts the agent and waits.
        // The agent's process first prints its own pid (`exec` keeps it), so
        // that the test can wait for it once the shell is gone.
        argv = {"/bin/sh", "-c", "\"$@\" & wait", "sh", "/bin/sh", "-c", "echo \"$$\"; exec \"$@\"", "sh"};
        break;
    case Way::blocksSigterm:
        argv = {testsupport::programPath("python3"), "-c",
                "import os, signal, sys\n"
                "signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})\n"
                "os.execv(sys.argv[1], sys.argv[1:])\n"};
        break;
    }
    const std::vector<std::string> agentArgv = agentCommand(agent);
    argv.insert(argv.end(), agentArgv.begin(), agentArgv.end());
    return argv;
}

// Reads the agent's start-up, up to where it idles: hotword-agent's pid,
// permission request and a status line (no sound server is needed); the
// fake keychord-agent's "ready".
::testing::AssertionResult readsStartUp(ChildProcess& host, Agent agent, pid_t agentPid) {
    std::vector<std::string> lines;
    const std::size_t count = agent == Agent::hotword ? 3 : 1;
    while (lines.size() < count) {
        const auto line = host.readLine(lineTimeout);
        if (!line) {
            return ::testing::AssertionFailure() << "start-up ended after " << lines.size() << " lines\n"
                                                 << host.standardError();
        }
        lines.push_back(*line);
    }
    if (agent == Agent::keychord) {
        if (lines[0] == "ready") return ::testing::AssertionSuccess();
    } else if (lines[0] == "status:pid:" + std::to_string(agentPid) && lines[1] == "status:requesting-permission" &&
               lines[2].rfind("status:", 0) == 0) {
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure() << "start-up lines:";
    for (const auto& line : lines) failure << "\n  " << line;
    return failure;
}

// The exit status of `pid`, a child of this process, or nothing if it is
// still running when `bound` passes (then it is killed).
std::optional<int> reap(pid_t pid, std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    if (done != pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return std::nullopt;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// While it lives, orphans among this process's descendants become its
// children, so that an agent whose parent was killed can be waited for.
// Linux only: elsewhere the cases that need it are skipped.
#if defined(__linux__)
constexpr bool subreaperAvailable = true;
#else
constexpr bool subreaperAvailable = false;
#endif
struct Subreaper {
#if defined(__linux__)
    Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
#else
    Subreaper() = default;
#endif
    Subreaper(const Subreaper&) = delete;
    Subreaper& operator=(const Subreaper&) = delete;
};

class HostGone : public ::testing::TestWithParam<HostGoneCase> {};

TEST_P(HostGone, AgentExitsWithStatus0AndPrintsNothingMore) {
    const HostGoneCase& c = GetParam();
    if (c.way == Way::isKilled && !subreaperAvailable) {
        GTEST_SKIP() << "this system has no child subreaper: the agent of a killed host is reparented to the "
                        "system's first process, and its exit status cannot be waited for here";
    }
    std::optional<Subreaper> subreaper;
    if (c.way == Way::isKilled) subreaper.emplace();
    ChildProcess host(hostCommand(c.agent, c.way));
    if (c.agent == Agent::keychord) host.writeInput("run\n");  // the fake's script: no events

    pid_t agentPid = host.pid();
    if (c.way == Way::isKilled) {
        const auto pidLine = host.readLine(lineTimeout);
        ASSERT_TRUE(pidLine.has_value()) << host.standardError();
        agentPid = static_cast<pid_t>(std::stol(*pidLine));
    }
    ASSERT_TRUE(readsStartUp(host, c.agent, agentPid));

    const auto begin = Clock::now();
    std::optional<int> status;
    switch (c.way) {
    case Way::closesOutput:
        host.closeOutput();
        status = host.waitForExit(exitBound);
        break;
    case Way::isKilled:
        host.sendSignal(SIGKILL);
        ASSERT_EQ(host.waitForExit(lineTimeout), -SIGKILL);
        status = reap(agentPid, exitBound);
        break;
    case Way::blocksSigterm:
        host.sendSignal(SIGTERM);
        status = host.waitForExit(exitBound);
        break;
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
    if (!status) {
        ADD_FAILURE() << "the agent still ran " << exitBound.count() << " s after its host went\n"
                      << host.threadStacks();
        return;  // ~ChildProcess kills it
    }
    EXPECT_EQ(status, 0);
    RecordProperty("exit_ms", static_cast<int>(took.count()));

    // A host that closed its end reads nothing more; otherwise the pipe ends
    // with the agent.
    if (c.way != Way::closesOutput) {
        EXPECT_EQ(host.readRemainingOutput(lineTimeout), "");
    }
    EXPECT_EQ(host.standardError(), "");  // a sanitizer build reports here
}

INSTANTIATE_TEST_SUITE_P(
    Ways, HostGone,
    ::testing::Values(HostGoneCase{"hotwordAgentHostClosesOutput", Agent::hotword, Way::closesOutput},
                      HostGoneCase{"hotwordAgentParentKilled", Agent::hotword, Way::isKilled},
                      HostGoneCase{"hotwordAgentSigtermBlockedByParent", Agent::hotword, Way::blocksSigterm},
                      HostGoneCase{"keychordAgentHostClosesOutput", Agent::keychord, Way::closesOutput},
                      HostGoneCase{"keychordAgentParentKilled", Agent::keychord, Way::isKilled}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
