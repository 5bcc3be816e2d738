// keychord-probe against real GTK3, GTK 4 and Qt windows, under a headless
// desktop (scripts/desktop-session.sh): every rectangle is compared with
// where the window really is (xwininfo) and where the toolkit draws its text.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "accessibility_status.h"
#include "child_process.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

struct Frame {
    double x = 0, y = 0, width = 0, height = 0;
};

// The frame named `name` in a shortcut line, if it is there.
std::optional<Frame> frameIn(const std::string& line, const std::string& name) {
    const std::size_t at = line.find("\"" + name + "\":{");
    if (at == std::string::npos) return std::nullopt;
    Frame frame;
    int consumed = 0;
    if (std::sscanf(line.c_str() + at + name.size() + 4, "\"x\":%lf,\"y\":%lf,\"width\":%lf,\"height\":%lf}%n",
                    &frame.x, &frame.y, &frame.width, &frame.height, &consumed) != 4 ||
        consumed == 0) {
        return std::nullopt;
    }
    return frame;
}

// The number after `label` in `text`.
std::optional<int> numberAfter(const std::string& text, const std::string& label) {
    const std::size_t at = text.find(label);
    if (at == std::string::npos) return std::nullopt;
    return std::atoi(text.c_str() + at + label.size());
}

// The title of the window the GTK3 window tests drive.
constexpr const char* e2eTitle = "keychord e2e";

// The upper-left corner on the screen of the window with this title, from
// the X server.
std::pair<int, int> windowOrigin(const std::string& title = e2eTitle) {
    const auto result = testsupport::runToEnd({"/usr/bin/xwininfo", "-name", title});
    const auto x = numberAfter(result.output, "Absolute upper-left X:");
    const auto y = numberAfter(result.output, "Absolute upper-left Y:");
    if (!x || !y) {
        ADD_FAILURE() << "xwininfo: " << result.output << result.error;
        return {0, 0};
    }
    return {*x, *y};
}

bool windowUnmapped() {
    const auto result = testsupport::runToEnd({"/usr/bin/xwininfo", "-name", e2eTitle});
    return result.output.find("IsUnMapped") != std::string::npos;
}

// A test window has started once it says "ready".
::testing::AssertionResult isReady(ChildProcess& window) {
    const auto ready = window.readLine(20s);
    if (ready && ready->rfind("ready ", 0) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the window did not start: " << window.standardError();
}

// The next four numbers of a test window's answer as a rectangle.
std::optional<Frame> readFrame(std::istream& in) {
    Frame frame;
    if (!(in >> frame.x >> frame.y >> frame.width >> frame.height)) return std::nullopt;
    return frame;
}

// Focuses a widget of a test window; its rectangles in window coordinates
// as the toolkit has them: the input, and the caret if it has one.
std::pair<Frame, std::optional<Frame>> focus(ChildProcess& window, const std::string& widget) {
    window.writeInput("focus " + widget + "\n");
    const auto answer = window.readLine(10s);
    EXPECT_TRUE(answer) << "the window did not focus " << widget << ": " << window.standardError();
    std::istringstream in(answer.value_or(""));
    std::string word;
    in >> word >> word >> word;  // focused <widget> input
    const Frame input = readFrame(in).value_or(Frame{});
    if (!(in >> word) || word != "caret") return {input, std::nullopt};
    return {input, readFrame(in)};
}

// One press of the shortcut: the probe's line.
std::string press(ChildProcess& probe, std::chrono::milliseconds timeout = 5s) {
    probe.writeInput("\n");
    const auto line = probe.readLine(timeout);
    EXPECT_TRUE(line) << "no shortcut line; probe error: " << probe.standardError();
    return line.value_or("");
}

// How far a shortcut line's frames may be from the toolkit's rectangles,
// in pixels.
struct Tolerance {
    double input = 0;
    double caretX = 0;
    double caretY = 0;
    double caretHeight = 0;
};

// The shortcut line has the input's and the caret's frames on the screen:
// the toolkit's rectangles (window coordinates) moved by the window's
// corner. A caret is an empty range, one point wide.
void expectFramesOnScreen(const std::string& line, std::pair<int, int> origin, const Frame& input,
                          const Frame& caret, const Tolerance& tolerance) {
    ASSERT_EQ(line.rfind("fn-space\t{", 0), 0u) << line;
    const auto [originX, originY] = origin;

    const auto inputFrame = frameIn(line, "inputFrame");
    ASSERT_TRUE(inputFrame) << line;
    EXPECT_NEAR(inputFrame->x, originX + input.x, tolerance.input) << line;
    EXPECT_NEAR(inputFrame->y, originY + input.y, tolerance.input) << line;
    EXPECT_NEAR(inputFrame->width, input.width, tolerance.input) << line;
    EXPECT_NEAR(inputFrame->height, input.height, tolerance.input) << line;

    const auto caretFrame = frameIn(line, "caretFrame");
    ASSERT_TRUE(caretFrame) << line;
    EXPECT_NEAR(caretFrame->x, originX + caret.x, tolerance.caretX) << line;
    EXPECT_NEAR(caretFrame->y, originY + caret.y, tolerance.caretY) << line;
    EXPECT_EQ(caretFrame->width, 1) << line;
    EXPECT_NEAR(caretFrame->height, caret.height, tolerance.caretHeight) << line;
}

// A process id the desktop session exported, or 0.
pid_t sessionPid(const char* name) {
    const char* value = std::getenv(name);
    return value ? static_cast<pid_t>(std::atol(value)) : 0;
}

// Resident memory of a process, in kB (0 when unknown).
long residentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

// The accessibility bus daemon: the launcher's dbus-daemon child.
pid_t accessibilityBusPid() {
    const pid_t launcher = sessionPid("DESKTOP_ATSPI_LAUNCHER_PID");
    pid_t found = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    while (const dirent* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos || text.find("(dbus-daemon)") == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        long parent = 0;
        rest >> state >> parent;
        if (parent == launcher) {
            found = pid;
            break;
        }
        // A launcher that daemonised hands its bus to another parent; the bus
        // is still known by its configuration.
        std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
        const std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        if (args.find("accessibility.conf") != std::string::npos) found = pid;
    }
    ::closedir(proc);
    return found;
}

long long millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

class DesktopE2e : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        window_ = new ChildProcess({GTK_TEST_WINDOW_PATH});
        ASSERT_TRUE(isReady(*window_));
        probe_ = new ChildProcess({KEYCHORD_PROBE_PATH});
    }
    static void TearDownTestSuite() {
        delete probe_;
        delete window_;
        probe_ = nullptr;
        window_ = nullptr;
    }

    static std::pair<Frame, std::optional<Frame>> focus(const std::string& widget) {
        return ::focus(*window_, widget);
    }

    static std::string press(std::chrono::milliseconds timeout = 5s) { return ::press(*probe_, timeout); }

    static ChildProcess* window_;
    static ChildProcess* probe_;
};

ChildProcess* DesktopE2e::window_ = nullptr;
ChildProcess* DesktopE2e::probe_ = nullptr;

struct InputCase {
    const char* widget;
};

class DesktopTextInputs : public DesktopE2e, public ::testing::WithParamInterface<InputCase> {};

TEST_P(DesktopTextInputs, FramesAreWhereTheWidgetAndItsCaretAreOnScreen) {
    const auto [input, caret] = focus(GetParam().widget);
    ASSERT_TRUE(caret);
    const auto origin = windowOrigin();
    // Exact, but for the pixel rounding of the text layout across the line.
    expectFramesOnScreen(press(), origin, input, *caret, {.input = 0, .caretX = 1, .caretY = 0, .caretHeight = 0});
}

INSTANTIATE_TEST_SUITE_P(Widgets, DesktopTextInputs,
                         ::testing::Values(InputCase{"filled"}, InputCase{"empty"}, InputCase{"password"},
                                           InputCase{"text"}),
                         [](const auto& info) { return std::string(info.param.widget); });

TEST_F(DesktopE2e, FocusedButtonGivesNeitherFrame) {
    const auto [input, caret] = focus("button");
    EXPECT_FALSE(caret);
    EXPECT_EQ(press(), "fn-space\t{}");
}

TEST_F(DesktopE2e, NoActiveWindowGivesNeitherFrame) {
    window_->writeInput("hide\n");
    ASSERT_EQ(window_->readLine(10s), "hidden");
    for (int i = 0; i < 100 && !windowUnmapped(); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(windowUnmapped());
    EXPECT_EQ(press(), "fn-space\t{}");
    window_->writeInput("show\n");
    EXPECT_EQ(window_->readLine(10s), "shown");
}

TEST_F(DesktopE2e, StoppedApplicationCostsAboutHalfASecond) {
    focus("filled");
    EXPECT_TRUE(frameIn(press(), "caretFrame"));

    window_->sendSignal(SIGSTOP);
    for (int round = 0; round < 2; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const std::string line = press(10s);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(line.rfind("fn-space", 0), 0u) << line;
        EXPECT_LT(took, 700ms) << "round " << round;
        RecordProperty("stopped_press_ms_" + std::to_string(round),
                       std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    }
    window_->sendSignal(SIGCONT);

    // Once it answers again, so do the frames.
    focus("filled");
    EXPECT_TRUE(frameIn(press(), "inputFrame"));
}

// Ctrl+Z and background reads and writes from a terminal stop nothing: the
// keyboard would go with the process.
TEST_F(DesktopE2e, JobControlSignalsDoNotStopTheProbe) {
    for (int signalNumber : {SIGTSTP, SIGTTIN, SIGTTOU}) probe_->sendSignal(signalNumber);
    focus("filled");
    EXPECT_TRUE(frameIn(press(), "inputFrame"));
}

// Another application moves the focus very many times: the probe follows
// the events as they come, so neither it nor the accessibility bus keeps a
// backlog, and the next press answers as usual. The number of moves is
// KEYCHORD_FOCUS_FLOOD_MOVES (default 20000); the figures are recorded.
TEST_F(DesktopE2e, FocusFloodFromAnotherWindowKeepsMemoryBounded) {
    const char* wanted = std::getenv("KEYCHORD_FOCUS_FLOOD_MOVES");
    const int moves = wanted ? std::atoi(wanted) : 20000;
    focus("filled");
    for (int i = 0; i < 5; ++i) press();
    // The launcher may still be starting the accessibility bus on a busy machine.
    pid_t bus = accessibilityBusPid();
    for (int i = 0; i < 100 && bus <= 0; ++i) {
        std::this_thread::sleep_for(100ms);
        bus = accessibilityBusPid();
    }
    ASSERT_GT(bus, 0);
    const long probeBefore = residentKb(probe_->pid());
    const long busBefore = residentKb(bus);

    ChildProcess flood({GTK_TEST_WINDOW_PATH, "keychord flood"});
    ASSERT_TRUE(isReady(flood));
    const auto floodStart = std::chrono::steady_clock::now();
    flood.writeInput("flood " + std::to_string(moves) + "\n");
    ASSERT_EQ(flood.readLine(600s), "flooded " + std::to_string(moves));
    const long long floodMs = millisecondsSince(floodStart);

    focus("filled");
    const auto pressStart = std::chrono::steady_clock::now();
    std::string line = press();
    const long long pressMs = millisecondsSince(pressStart);
    // The window reports its focus as soon as GTK has it; the last of the
    // flood's events may still be on their way over the bus then, and the
    // probe follows them in order. It has to catch up within seconds.
    int presses = 1;
    for (; !frameIn(line, "inputFrame") && millisecondsSince(pressStart) < 5000; ++presses) {
        std::this_thread::sleep_for(100ms);
        line = press();
    }
    EXPECT_TRUE(frameIn(line, "inputFrame")) << line;
    std::this_thread::sleep_for(1s);
    const long probeAfter = residentKb(probe_->pid());
    const long busAfter = residentKb(bus);

    std::printf("focus flood: %d moves in %lld ms; probe RSS %ld -> %ld kB; accessibility bus RSS %ld -> %ld kB; "
                "next press %lld ms; presses until the input's frame %d\n",
                moves, floodMs, probeBefore, probeAfter, busBefore, busAfter, pressMs, presses);
    RecordProperty("moves", moves);
    RecordProperty("probe_rss_kb_before", static_cast<int>(probeBefore));
    RecordProperty("probe_rss_kb_after", static_cast<int>(probeAfter));
    RecordProperty("bus_rss_kb_before", static_cast<int>(busBefore));
    RecordProperty("bus_rss_kb_after", static_cast<int>(busAfter));
    RecordProperty("next_press_ms", static_cast<int>(pressMs));
    // Wide margins: the figures themselves are the measurement.
    EXPECT_LT(probeAfter - probeBefore, 20 * 1024);
    EXPECT_LT(busAfter - busBefore, 20 * 1024);
    EXPECT_LT(pressMs, 2000);
}

// The toolkits' windows typed into with real keystrokes (xdotool, through
// the X server), as a user does, in the table: window × which of it and the
// probe starts first × input × where the caret ends up.
struct ToolkitWindow {
    const char* name;
    const char* path;  // null when the toolkit's packages were missing at build time
    const char* singleLine;
    const char* multiLine;
    // Whether a window started while the accessibility switch was off joins
    // the accessibility tree once the probe turns the switch on. Qt 6.4
    // reads the switch only when it starts.
    bool joinsWhenSwitchedOn;
    // Why the toolkit's bridge cannot place the single-line input's caret,
    // or null when it can.
    const char* singleLineCaretFault;
};

#ifndef GTK4_TEST_WINDOW_PATH
#define GTK4_TEST_WINDOW_PATH nullptr
#endif
#ifndef QT_TEST_WINDOW_PATH
#define QT_TEST_WINDOW_PATH nullptr
#endif

const ToolkitWindow toolkitWindows[] = {
    {"Gtk3", GTK_TEST_WINDOW_PATH, "empty", "text", true, nullptr},
    {"Gtk4", GTK4_TEST_WINDOW_PATH, "line", "text", true,
     "GTK 4.8 refuses character extents on an entry's text (and gives the text area inside the entry's border)"},
    {"Qt", QT_TEST_WINDOW_PATH, "line", "text", false,
     "Qt 6.4 gives a QLineEdit's characters at the input's top edge, 10 px above the drawn text"},
};

struct Typing {
    const char* name;
    bool multiLine;
    std::vector<std::vector<std::string>> keys;  // xdotool commands, in order
    int length;                                  // characters in the input then
    int caret;                                   // the caret's offset then
};

const Typing typings[] = {
    {"SingleLineTypedText", false, {{"type", "hello caret"}}, 11, 11},
    {"MultiLineTypedText", true, {{"type", "hello caret"}}, 11, 11},
    // The caret alone on a new last line, which holds no character yet.
    {"MultiLineNewEmptyLastLine", true, {{"type", "hello caret"}, {"key", "Return"}}, 12, 12},
    // Back up to the end of the middle line of three.
    {"MultiLineEndOfSecondLine",
     true,
     {{"type", "first line"},
      {"key", "Return"},
      {"type", "second line"},
      {"key", "Return"},
      {"type", "third line"},
      {"key", "Up", "End"}},
     33,
     22},
};

// Which starts first: the window (a desktop's application that runs before
// the agent, with the accessibility switch still off) or the probe (the
// window then starts with whatever the probe did to the switch).
struct StartOrder {
    const char* name;
    bool probeFirst;
};

const StartOrder startOrders[] = {{"WindowFirst", false}, {"ProbeFirst", true}};

// A row's names in gtest's messages.
void PrintTo(const ToolkitWindow& window, std::ostream* out) { *out << window.name; }
void PrintTo(const StartOrder& order, std::ostream* out) { *out << order.name; }
void PrintTo(const Typing& typing, std::ostream* out) { *out << typing.name; }

// This environment without the variables that turn a toolkit's
// accessibility on or off: the windows find the accessibility bus, and the
// switch on it, as a desktop's applications do.
std::vector<std::string> plainToolkitEnvironment() {
    static const char* const prefixes[] = {"QT_", "GTK_", "NO_AT_BRIDGE=", "GNOME_ACCESSIBILITY=",
                                           "ACCESSIBILITY_ENABLED="};
    std::vector<std::string> kept;
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable = *entry;
        bool toolkit = false;
        for (const char* prefix : prefixes) toolkit = toolkit || variable.rfind(prefix, 0) == 0;
        if (!toolkit) kept.push_back(variable);
    }
    return kept;
}

class TypedCarets : public ::testing::TestWithParam<std::tuple<ToolkitWindow, StartOrder, Typing>> {
protected:
    static void TearDownTestSuite() { stop(); }

    static std::string title(const ToolkitWindow& window) { return std::string("keychord typing ") + window.name; }

    // The probe ends as when its host closes its input, which puts the
    // accessibility switch back as it was.
    static void stop() {
        if (probe_) {
            probe_->closeInput();
            probe_->waitForExit(5s);
        }
        delete probe_;
        delete window_;
        probe_ = nullptr;
        window_ = nullptr;
        started_.clear();
    }

    // The window and the probe of this row, started in its order unless the
    // row before had the same.
    static ::testing::AssertionResult start(const ToolkitWindow& window, const StartOrder& order) {
        const std::string wanted = std::string(window.name) + order.name;
        if (started_ == wanted) return ::testing::AssertionSuccess();
        stop();
        // Nothing has turned accessibility on yet: a probe killed earlier in
        // this session may have left the switch on.
        for (const char* property : {"IsEnabled", "ScreenReaderEnabled"}) {
            if (testsupport::accessibilityStatus(property) != "false") {
                testsupport::setAccessibilityStatus(property, false);
            }
        }
        if (order.probeFirst) {
            probe_ = new ChildProcess({KEYCHORD_PROBE_PATH});
            press(*probe_);  // it has started
        }
        window_ = new ChildProcess({window.path, title(window)}, plainToolkitEnvironment());
        if (auto ready = isReady(*window_); !ready) return ready;
        if (!order.probeFirst) probe_ = new ChildProcess({KEYCHORD_PROBE_PATH});
        started_ = wanted;
        return ::testing::AssertionSuccess();
    }

    static ChildProcess* window_;
    static ChildProcess* probe_;
    static std::string started_;
};

ChildProcess* TypedCarets::window_ = nullptr;
ChildProcess* TypedCarets::probe_ = nullptr;
std::string TypedCarets::started_;

TEST_P(TypedCarets, FramesFollowTheTypedCaret) {
    const auto& [window, order, typing] = GetParam();
    if (!window.path) GTEST_SKIP() << "no " << window.name << " window: its packages were missing at build time";
    if (!typing.multiLine && window.singleLineCaretFault && (order.probeFirst || window.joinsWhenSwitchedOn)) {
        GTEST_SKIP() << window.singleLineCaretFault;
    }
    ASSERT_TRUE(start(window, order));
    const auto [input, caretAtFocus] = focus(*window_, typing.multiLine ? window.multiLine : window.singleLine);
    ASSERT_TRUE(caretAtFocus);
    window_->writeInput("clear\n");
    ASSERT_EQ(window_->readLine(10s), "cleared");

    for (const auto& keys : typing.keys) {
        std::vector<std::string> command{testsupport::programPath("xdotool")};
        command.insert(command.end(), keys.begin(), keys.end());
        const auto result = testsupport::runToEnd(command);
        ASSERT_EQ(result.status, 0) << result.error;
    }
    window_->writeInput("where " + std::to_string(typing.length) + " " + std::to_string(typing.caret) + "\n");
    const auto where = window_->readLine(10s);
    ASSERT_TRUE(where && where->rfind("caret ", 0) == 0)
        << "the typed keys did not all arrive: " << where.value_or("(no answer)") << window_->standardError();
    std::istringstream in(where->substr(6));
    const auto caret = readFrame(in);
    ASSERT_TRUE(caret) << *where;

    if (!order.probeFirst && !window.joinsWhenSwitchedOn) {
        // Outside the accessibility tree: no frames, rather than another
        // element's.
        EXPECT_EQ(press(*probe_), "fn-space\t{}");
        return;
    }
    const auto origin = windowOrigin(title(window));
    // The toolkits round their layouts apart from their accessibility
    // bridges: a pixel on the input, three on the caret.
    expectFramesOnScreen(press(*probe_), origin, input, *caret,
                         {.input = 1, .caretX = 3, .caretY = 3, .caretHeight = 3});
}

INSTANTIATE_TEST_SUITE_P(Toolkits, TypedCarets,
                         ::testing::Combine(::testing::ValuesIn(toolkitWindows), ::testing::ValuesIn(startOrders),
                                            ::testing::ValuesIn(typings)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name +
                                    "_" + std::get<2>(info.param).name;
                         });

// Faults of the desktop's services; each runs in a desktop session of its
// own (they break it).
class DesktopFaults : public ::testing::Test {
protected:
    // Stopped for the test, continued whatever happens.
    struct StoppedProcess {
        explicit StoppedProcess(pid_t pid) : pid(pid) { ::kill(pid, SIGSTOP); }
        ~StoppedProcess() { ::kill(pid, SIGCONT); }
        pid_t pid;
    };

    static std::pair<std::string, long long> timedPress(ChildProcess& probe) {
        probe.writeInput("\n");
        const auto start = std::chrono::steady_clock::now();
        const auto line = probe.readLine(20s);
        return {line.value_or("(no line) " + probe.standardError()), millisecondsSince(start)};
    }
};

// The session bus does not answer from the start: the agent's start-up and
// its exit statuses never wait on it, and a press still gets its line
// within half a second.
TEST_F(DesktopFaults, StoppedSessionBusAtStart) {
    const pid_t bus = sessionPid("DESKTOP_SESSION_BUS_PID");
    ASSERT_GT(bus, 0);
    StoppedProcess stopped(bus);

    if (::access("/dev/uinput", W_OK) != 0) {
        // No keyboards to take here: the agent exits with status 2.
        const auto start = std::chrono::steady_clock::now();
        const auto result = testsupport::runToEnd({KEYCHORD_AGENT_PATH}, 20s);
        const long long took = millisecondsSince(start);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.error, "accessibility-permission-required\n");
        EXPECT_LT(took, 500);
        RecordProperty("exit_2_ms", static_cast<int>(took));
    }

    ChildProcess probe({KEYCHORD_PROBE_PATH});
    for (int round = 0; round < 3; ++round) {
        const auto [line, took] = timedPress(probe);
        EXPECT_EQ(line.rfind("fn-space", 0), 0u) << line;
        EXPECT_LT(took, 500) << "round " << round;
        RecordProperty("press_ms_" + std::to_string(round), static_cast<int>(took));
    }
}

// The X server goes away: the probe lives on and answers without frames.
TEST_F(DesktopFaults, KilledXServer) {
    ChildProcess window({GTK_TEST_WINDOW_PATH});
    ASSERT_TRUE(isReady(window));
    ChildProcess probe({KEYCHORD_PROBE_PATH});
    const auto [before, beforeMs] = timedPress(probe);
    EXPECT_TRUE(frameIn(before, "inputFrame")) << before;

    const pid_t xvfb = sessionPid("DESKTOP_XVFB_PID");
    ASSERT_GT(xvfb, 0);
    ::kill(xvfb, SIGKILL);
    std::this_thread::sleep_for(300ms);
    for (int round = 0; round < 2; ++round) {
        const auto [line, took] = timedPress(probe);
        EXPECT_EQ(line, "fn-space\t{}") << "round " << round;
        EXPECT_LT(took, 1000) << "round " << round;
    }
    EXPECT_FALSE(probe.waitForExit(0ms).has_value()) << probe.standardError();
    EXPECT_EQ(probe.standardError(), "");
}

}  // namespace
