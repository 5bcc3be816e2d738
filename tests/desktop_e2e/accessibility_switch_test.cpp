// The desktop's accessibility switch (IsEnabled on the accessibility bus),
// which keychord-probe and keychord-agent turn on while they run: after
// every way they end, the switch, and the user's setting that the bus
// launcher keeps for it (GSettings, stored by dconf), are as they were.
// Runs inside a private desktop (scripts/desktop-session.sh) of its own.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

#include "accessibility_status.h"
#include "child_process.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::accessibilityStatus;
using testsupport::accessibilityStatusBecomes;
using testsupport::setAccessibilityStatus;

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The user's stored settings behind the two properties.
std::string userSettings() {
    const auto enabled =
        testsupport::runToEnd({"/usr/bin/gsettings", "get", "org.gnome.desktop.interface", "toolkit-accessibility"});
    const auto reader = testsupport::runToEnd(
        {"/usr/bin/gsettings", "get", "org.gnome.desktop.a11y.applications", "screen-reader-enabled"});
    return "toolkit-accessibility " + trimmed(enabled.output) + ", screen-reader-enabled " + trimmed(reader.output);
}

bool processGone(pid_t pid, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (::kill(pid, 0) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

enum class Ending { inputEnds, sigterm, hostClosesOutput, parentKilled };

struct SwitchCase {
    const char* name;
    Ending ending;
    bool onBefore;               // the switch as the user had it
    bool screenReaderMeanwhile;  // a screen reader turned on while the probe runs
};

class AccessibilitySwitch : public ::testing::TestWithParam<SwitchCase> {
protected:
    void SetUp() override {
        setAccessibilityStatus("ScreenReaderEnabled", false);
        setAccessibilityStatus("IsEnabled", GetParam().onBefore);
        ASSERT_EQ(accessibilityStatus("IsEnabled"), GetParam().onBefore ? "true" : "false");
    }
    void TearDown() override {
        setAccessibilityStatus("ScreenReaderEnabled", false);
        setAccessibilityStatus("IsEnabled", false);
    }
};

TEST_P(AccessibilitySwitch, IsAsTheUserHadItAfterTheProbeEnds) {
    const SwitchCase& c = GetParam();
    const std::string settingsBefore = userSettings();

    // The parent-killed case needs a parent between the test and the probe.
    std::optional<ChildProcess> probe;
    pid_t probePid = 0;
    if (c.ending == Ending::parentKilled) {
        // The probe reads from a pipe that stays open (standard input that
        // ends would end it too).
        probe.emplace(std::vector<std::string>{
            "/bin/sh", "-c", std::string("sleep 1000 | ") + KEYCHORD_PROBE_PATH + " & echo $!; exec sleep 1000"});
        const auto line = probe->readLine(10s);
        ASSERT_TRUE(line);
        probePid = static_cast<pid_t>(std::stol(*line));
    } else {
        probe.emplace(std::vector<std::string>{KEYCHORD_PROBE_PATH});
        probePid = probe->pid();
        // Its first line: it has started (and handles SIGTERM).
        probe->writeInput("\n");
        ASSERT_TRUE(probe->readLine(10s));
    }
    ASSERT_TRUE(accessibilityStatusBecomes("IsEnabled", "true", 10s));
    if (c.screenReaderMeanwhile) setAccessibilityStatus("ScreenReaderEnabled", true);

    switch (c.ending) {
    case Ending::inputEnds: probe->closeInput(); break;
    case Ending::sigterm: probe->sendSignal(SIGTERM); break;
    case Ending::hostClosesOutput: probe->closeOutput(); break;
    case Ending::parentKilled: probe->sendSignal(SIGKILL); break;
    }
    if (c.ending == Ending::parentKilled) {
        EXPECT_TRUE(processGone(probePid, 10s));
    } else {
        EXPECT_EQ(probe->waitForExit(10s), 0);
    }

    const bool onAfter = c.onBefore || c.screenReaderMeanwhile;
    EXPECT_EQ(accessibilityStatus("IsEnabled"), onAfter ? "true" : "false");
    if (!c.screenReaderMeanwhile) {
        // The launcher stores what it is told in the user's settings.
        std::string settingsAfter = userSettings();
        for (int i = 0; i < 20 && settingsAfter != settingsBefore; ++i) {
            std::this_thread::sleep_for(100ms);
            settingsAfter = userSettings();
        }
        EXPECT_EQ(settingsAfter, settingsBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, AccessibilitySwitch,
    ::testing::Values(SwitchCase{"inputEnds", Ending::inputEnds, false, false},
                      SwitchCase{"sigterm", Ending::sigterm, false, false},
                      SwitchCase{"hostClosesOutput", Ending::hostClosesOutput, false, false},
                      SwitchCase{"parentKilled", Ending::parentKilled, false, false},
                      SwitchCase{"alreadyOnStaysOn", Ending::sigterm, true, false},
                      SwitchCase{"screenReaderTurnedOnMeanwhile", Ending::inputEnds, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// keychord-agent itself: it exits with status 2 where it cannot take the
// keyboards (no uinput here), else it runs until SIGTERM, which it answers
// with status 0. Either way the switch is put back.
TEST(AgentAccessibilitySwitch, IsPutBackWhateverWayTheAgentEnds) {
    setAccessibilityStatus("IsEnabled", false);
    const std::string settingsBefore = userSettings();
    ChildProcess agent({KEYCHORD_AGENT_PATH});
    const auto ready = agent.readLine(10s);
    if (ready == "ready") {
        ASSERT_TRUE(accessibilityStatusBecomes("IsEnabled", "true", 10s));
        agent.sendSignal(SIGTERM);
    }
    EXPECT_EQ(agent.waitForExit(10s), ready == "ready" ? 0 : 2) << agent.standardError();
    EXPECT_EQ(accessibilityStatus("IsEnabled"), "false");
    std::string settingsAfter = userSettings();
    for (int i = 0; i < 20 && settingsAfter != settingsBefore; ++i) {
        std::this_thread::sleep_for(100ms);
        settingsAfter = userSettings();
    }
    EXPECT_EQ(settingsAfter, settingsBefore);
}

}  // namespace
