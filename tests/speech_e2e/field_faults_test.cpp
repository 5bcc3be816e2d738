// hotword-agent against what real desktops do to a listening agent: the sound
// server restarts, hangs or is gone for a while, the default source changes,
// goes away or comes back, and the host closes the pipe. Real agent, on both
// servers desktops run: a private PulseAudio, and a private PipeWire stack
// (pipewire, WirePlumber, pipewire-pulse).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "child_process.h"
#include "pulse_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using speechtest::PulseServer;
using testsupport::ChildProcess;

const std::string agentPath = HOTWORD_AGENT_PATH;

// A kind of server, and the source its microphone is.
struct Server {
    const char* name;
    const char* script;
    const char* microphone;
};

const Server pulseAudio{"PulseAudio", PRIVATE_PULSEAUDIO_SCRIPT, "virtual_speaker.monitor"};
const Server pipeWire{"PipeWire", PRIVATE_PIPEWIRE_SCRIPT, "virtual_mic"};
const auto servers = ::testing::Values(pulseAudio, pipeWire);

void PrintTo(const Server& server, std::ostream* os) { *os << server.name; }

// Reads the start-up lines up to "status:listening:en-US".
::testing::AssertionResult reachesListening(ChildProcess& agent) {
    const auto pid = agent.readLine(20s);
    if (pid != "status:pid:" + std::to_string(agent.pid())) return ::testing::AssertionFailure() << "no pid line";
    if (agent.readLine(20s) != "status:requesting-permission") {
        return ::testing::AssertionFailure() << "no permission line";
    }
    const auto listening = agent.readLine(30s);
    if (listening != "status:listening:en-US") {
        return ::testing::AssertionFailure() << "not listening: " << listening.value_or("(nothing)") << "\n"
                                             << agent.standardError();
    }
    return ::testing::AssertionSuccess();
}

double secondsSince(Clock::time_point begin) {
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

// Processor time (user + system) the process has used so far, in seconds.
double processorSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    // Fields after the command name start at 3 (state); utime is 14, stime 15.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14) user = std::stoull(field);
        if (number == 15) system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// ---------------------------------------------------------------------------
// Faults after which the agent must hear "Hey Orvane" again.

struct Fault {
    const char* name;
    // Breaks and repairs the sound path while the agent listens; the sink to
    // speak into afterwards (empty: the default one).
    std::function<std::string(const Server&, PulseServer&, ChildProcess&)> apply;
};

void PrintTo(const Fault& fault, std::ostream* os) { *os << fault.name; }

class KeepsHearing : public ::testing::TestWithParam<std::tuple<Server, Fault>> {};

TEST_P(KeepsHearing, WakesOnTheNextPhraseAfterTheFault) {
    const auto& [kind, fault] = GetParam();
    PulseServer server(kind.script);
    ASSERT_TRUE(server.running()) << server.error();
    ChildProcess agent({agentPath, "--locale", "en-US"}, server.clientEnvironment());
    ASSERT_TRUE(reachesListening(agent));
    ASSERT_TRUE(server.waitForCapture(kind.microphone, 10s));

    const std::string sink = fault.apply(kind, server, agent);
    ASSERT_FALSE(HasFailure());
    // Streams the agent gave up on are gone, not recording on the side.
    EXPECT_EQ(server.captureStreams(), 1);

    ASSERT_TRUE(server.say("slt", "Hey Orvane", sink));
    EXPECT_EQ(agent.readLine(15s), "wake");
    agent.sendSignal(SIGTERM);
    EXPECT_EQ(agent.waitForExit(20s), 0);
    EXPECT_EQ(agent.readRemainingOutput(2s), "");
    EXPECT_EQ(agent.standardError(), "");
}

// Stops the part of the stack and starts it again after half a second.
void restart(PulseServer& server, PulseServer::Part part) {
    server.stop(part);
    std::this_thread::sleep_for(500ms);
    const auto begin = Clock::now();
    EXPECT_TRUE(server.start(part)) << server.error();
    const double ready = secondsSince(begin);
    const auto capture = server.waitForCapture("", 10s);
    EXPECT_TRUE(capture) << "no capture stream on the new server";
    if (capture) {
        std::cout << "reconnect: server started and answering after " << ready
                  << " s, agent capturing again after " << ready + std::chrono::duration<double>(*capture).count()
                  << " s\n";
        ::testing::Test::RecordProperty("reconnect_ms",
                                        static_cast<int>(ready * 1000 + static_cast<double>(capture->count())));
    }
}

// The server clients talk to (pipewire-pulse alone on PipeWire).
std::string restartServer(const Server&, PulseServer& server, ChildProcess&) {
    restart(server, PulseServer::Part::pulse);
    return "";
}

std::string restartWholeStack(const Server&, PulseServer& server, ChildProcess&) {
    restart(server, PulseServer::Part::all);
    return "";
}

// A second virtual microphone in another format (48 kHz stereo) becomes the
// default source.
std::string switchDefaultSource(const Server&, PulseServer& server, ChildProcess&) {
    EXPECT_TRUE(server.pactl({"load-module", "module-null-sink", "sink_name=second_mic", "rate=48000", "channels=2"}));
    EXPECT_TRUE(server.pactl({"set-default-source", "second_mic.monitor"}));
    EXPECT_TRUE(server.waitForCapture("second_mic.monitor", 10s)) << "still capturing from the old source";
    return "second_mic";
}

// The only microphone goes away and is made again: on PulseAudio its module
// is unloaded and loaded again; on PipeWire the daemon's node is destroyed
// (which takes the loopback it belongs to, speaker and all) and a client
// makes the pair again as modules of pipewire-pulse.
std::string unloadAndReloadSource(const Server& kind, PulseServer& server, ChildProcess& agent) {
    const bool pipeWire = std::string(kind.name) == "PipeWire";
    if (pipeWire) {
        EXPECT_EQ(server.client({"pw-cli", "destroy", kind.microphone}).status, 0);
    } else {
        EXPECT_TRUE(server.pactl({"unload-module", "module-null-sink"}));
    }
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(server.pactl({"load-module", "module-null-sink", "sink_name=virtual_speaker", "rate=16000",
                              "channels=1", "format=s16le"}));
    if (pipeWire) {
        EXPECT_TRUE(server.pactl({"load-module", "module-remap-source", "master=virtual_speaker.monitor",
                                  "source_name=virtual_mic"}));
    }
    EXPECT_TRUE(server.pactl({"set-default-sink", "virtual_speaker"}));
    EXPECT_TRUE(server.pactl({"set-default-source", kind.microphone}));
    EXPECT_TRUE(server.waitForCapture(kind.microphone, 10s))
        << "capturing from " << server.captureSource().value_or("(none)") << ", the default is "
        << server.defaultSource() << "\n"
        << server.client({"pactl", "list", "short", "sources"}).output
        << server.client({"pactl", "list", "source-outputs"}).output << agent.standardError();
    return "";
}

// The server is gone for 30 s: the agent waits without spinning.
std::string noServerForHalfAMinute(const Server&, PulseServer& server, ChildProcess& agent) {
    server.stop();
    std::this_thread::sleep_for(1s);
    const double before = processorSeconds(agent.pid());
    const auto begin = Clock::now();
    std::this_thread::sleep_for(30s);
    const double share = (processorSeconds(agent.pid()) - before) / secondsSince(begin);
    std::cout << "without a server: " << share * 100 << " % of a core\n";
    EXPECT_LT(share, 0.01);
    EXPECT_EQ(agent.waitForExit(0ms), std::nullopt);
    EXPECT_TRUE(server.start()) << server.error();
    EXPECT_TRUE(server.waitForCapture("", 10s));
    return "";
}

// A USB microphone: a sink of its own to speak into (48 kHz stereo, unlike
// the built-in one) and a source made from that sink's monitor by a module,
// whose unloading removes the source's node as unplugging removes a device's.
class UsbMicrophone {
public:
    static constexpr const char* source = "usb_mic";
    static constexpr const char* sink = "usb_speaker";

    explicit UsbMicrophone(PulseServer& server) : server_(server) {
        EXPECT_TRUE(server_.pactl({"load-module", "module-null-sink", "sink_name=usb_speaker", "rate=48000",
                                   "channels=2"}));
    }
    void plug() {
        const auto loaded = server_.client(
            {"pactl", "load-module", "module-remap-source", "master=usb_speaker.monitor", "source_name=usb_mic"});
        EXPECT_EQ(loaded.status, 0) << loaded.error;
        module_ = loaded.output.substr(0, loaded.output.find('\n'));
    }
    void unplug() { EXPECT_TRUE(server_.pactl({"unload-module", module_})); }

    // Plugged in and made the default source, as the user picks it; the
    // agent records from it.
    void plugInAsDefault() {
        plug();
        EXPECT_TRUE(server_.pactl({"set-default-source", source}));
        EXPECT_TRUE(server_.waitForCapture(source, 10s)) << "never captured from the USB microphone";
    }

private:
    PulseServer& server_;
    std::string module_;
};

// The agent records from whatever the server now calls the default source.
::testing::AssertionResult followsTheDefault(const PulseServer& server, std::chrono::milliseconds timeout) {
    const auto begin = Clock::now();
    std::string current, wanted;
    while (Clock::now() - begin < timeout) {
        wanted = server.defaultSource();
        current = server.captureSource().value_or("(none)");
        if (current == wanted) return ::testing::AssertionSuccess();
        std::this_thread::sleep_for(20ms);
    }
    return ::testing::AssertionFailure() << "capturing from " << current << ", the default is " << wanted;
}

// The default microphone is unplugged and plugged in again; then a client
// makes it the default again (as a desktop's sound settings do), or the
// server does by itself, remembering the user's choice.
std::string replugMicrophone(PulseServer& server, bool clientSetsDefault) {
    UsbMicrophone microphone(server);
    microphone.plugInAsDefault();

    microphone.unplug();
    EXPECT_TRUE(followsTheDefault(server, 10s)) << "after the unplug";
    std::this_thread::sleep_for(1s);
    microphone.plug();
    if (clientSetsDefault) {
        EXPECT_TRUE(server.pactl({"set-default-source", UsbMicrophone::source}));
    }
    const auto isDefault = server.waitForDefaultSource(UsbMicrophone::source, 10s);
    EXPECT_TRUE(isDefault) << "the server never made the microphone the default again";
    const auto begin = Clock::now();
    const auto capture = server.waitForCapture(UsbMicrophone::source, 5s);
    EXPECT_TRUE(capture) << "still capturing from " << server.captureSource().value_or("(none)");
    if (capture) {
        std::cout << "reconnect: capturing from the microphone " << secondsSince(begin) * 1000
                  << " ms after the server reported it as the default\n";
    }
    return UsbMicrophone::sink;
}

std::string replugMicrophoneDefaultSetByClient(const Server&, PulseServer& server, ChildProcess&) {
    return replugMicrophone(server, true);
}

std::string replugMicrophoneDefaultRestoredByServer(const Server&, PulseServer& server, ChildProcess&) {
    return replugMicrophone(server, false);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, KeepsHearing,
    ::testing::Combine(servers,
                       ::testing::Values(Fault{"ServerRestarted", restartServer},
                                         Fault{"WholeStackRestarted", restartWholeStack},
                                         Fault{"DefaultSourceSwitched", switchDefaultSource},
                                         Fault{"SourceUnloadedAndReloaded", unloadAndReloadSource},
                                         Fault{"NoServerForHalfAMinute", noServerForHalfAMinute},
                                         Fault{"MicrophoneRepluggedDefaultSetByClient",
                                               replugMicrophoneDefaultSetByClient},
                                         Fault{"MicrophoneRepluggedDefaultRestoredByServer",
                                               replugMicrophoneDefaultRestoredByServer})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// A server that hung before the agent started is slow, not absent: the agent
// listens as soon as it answers.
class SlowServer : public ::testing::TestWithParam<Server> {};

TEST_P(SlowServer, AgentHearsOnceAServerThatHungAtStartAnswers) {
    PulseServer server(GetParam().script);
    ASSERT_TRUE(server.running()) << server.error();
    server.freeze();
    ChildProcess agent({agentPath, "--locale", "en-US"}, server.clientEnvironment());
    ASSERT_TRUE(reachesListening(agent));
    std::this_thread::sleep_for(2s);
    server.thaw();
    ASSERT_TRUE(server.waitForCapture("", 10s));
    ASSERT_TRUE(server.say("slt", "Hey Orvane"));
    EXPECT_EQ(agent.readLine(15s), "wake");
}

INSTANTIATE_TEST_SUITE_P(Servers, SlowServer, servers, [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The engine is driven by the server's events: with a stream open and nothing
// changing, it asks the server nothing, for a minute (once the looks that
// follow the last event are over). What the agent sends on
// its sockets is read with strace.

class Quiet : public ::testing::TestWithParam<Server> {};

TEST_P(Quiet, AsksTheServerNothingForAMinuteWhileNothingChanges) {
    PulseServer server(GetParam().script);
    ASSERT_TRUE(server.running()) << server.error();
    ChildProcess agent({agentPath, "--locale", "en-US"}, server.clientEnvironment());
    ASSERT_TRUE(reachesListening(agent));
    ASSERT_TRUE(server.waitForCapture(GetParam().microphone, 10s));
    // After the server's last event the agent looks at the default source a
    // few more times, for 15 s.
    std::this_thread::sleep_for(17s);

    const std::string trace = server.dir() + "/agent.strace";
    const auto traced = testsupport::runToEnd({testsupport::programPath("timeout"), "-s", "INT", "60",
                                               testsupport::programPath("strace"), "-f", "-qq", "-yy", "-o", trace,
                                               "-e", "trace=write,writev,send,sendto,sendmsg,sendmmsg", "-p",
                                               std::to_string(agent.pid())},
                                              90s);
    std::ifstream lines(trace);
    ASSERT_TRUE(lines) << "strace wrote nothing: " << traced.error;
    std::string line, sent;
    int calls = 0, toSockets = 0;
    while (std::getline(lines, line)) {
        ++calls;
        if (line.find("<UNIX") != std::string::npos || line.find("<TCP") != std::string::npos) {
            ++toSockets;
            if (sent.size() < 2000) sent += line + "\n";
        }
    }
    EXPECT_GT(calls, 0) << "strace saw no write at all: is it attached? " << traced.error;
    EXPECT_EQ(toSockets, 0) << sent;
    EXPECT_EQ(agent.waitForExit(0ms), std::nullopt);
    agent.sendSignal(SIGTERM);
    EXPECT_EQ(agent.waitForExit(20s), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, Quiet, servers, [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A hung (SIGSTOPped) server never keeps the agent from ending.

struct HungCase {
    const char* name;
    bool frozenBeforeStart;
    bool byControlFile;
};

void PrintTo(const HungCase& c, std::ostream* os) { *os << c.name; }

class HungServer : public ::testing::TestWithParam<std::tuple<Server, HungCase>> {};

TEST_P(HungServer, EndsWithinASecond) {
    const auto& [kind, hung] = GetParam();
    PulseServer server(kind.script);
    ASSERT_TRUE(server.running()) << server.error();
    const std::string controlFile = server.dir() + "/agent.ctl";
    std::ofstream(controlFile).close();
    if (hung.frozenBeforeStart) server.freeze();
    ChildProcess agent({agentPath, "--locale", "en-US", "--control-file", controlFile}, server.clientEnvironment());
    ASSERT_TRUE(reachesListening(agent));
    if (!hung.frozenBeforeStart) {
        ASSERT_TRUE(server.waitForCapture("", 10s));
        server.freeze();
    }
    std::this_thread::sleep_for(300ms);

    const auto begin = Clock::now();
    if (hung.byControlFile) {
        std::filesystem::remove(controlFile);
    } else {
        agent.sendSignal(SIGTERM);
    }
    // The control file is checked every 0.5 s: it may take that much longer.
    const auto bound = hung.byControlFile ? 1500ms : 1000ms;
    EXPECT_EQ(agent.waitForExit(bound), 0) << "after " << secondsSince(begin) << " s";
    EXPECT_EQ(agent.waitForExit(20s), 0);
    EXPECT_EQ(agent.readRemainingOutput(2s), "");
    server.thaw();
}

INSTANTIATE_TEST_SUITE_P(Ways, HungServer,
                         ::testing::Combine(servers,
                                            ::testing::Values(HungCase{"SigtermWhileListening", false, false},
                                                              HungCase{"ControlFileWhileListening", false, true},
                                                              HungCase{"SigtermFrozenBeforeStart", true, false},
                                                              HungCase{"ControlFileFrozenBeforeStart", true, true})),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// ---------------------------------------------------------------------------
// SIGTERM in the states a broken sound path leaves the agent in: exit 0
// within a second, no line, nothing on standard error.

struct BrokenState {
    const char* name;
    std::function<void(PulseServer&)> enter;
};

void PrintTo(const BrokenState& state, std::ostream* os) { *os << state.name; }

class EndsInEveryState : public ::testing::TestWithParam<std::tuple<Server, BrokenState>> {};

TEST_P(EndsInEveryState, SigtermEndsTheAgentWithinASecond) {
    const auto& [kind, state] = GetParam();
    PulseServer server(kind.script);
    ASSERT_TRUE(server.running()) << server.error();
    ChildProcess agent({agentPath, "--locale", "en-US"}, server.clientEnvironment());
    ASSERT_TRUE(reachesListening(agent));
    ASSERT_TRUE(server.waitForCapture("", 10s));
    state.enter(server);
    ASSERT_FALSE(HasFailure());

    const auto begin = Clock::now();
    agent.sendSignal(SIGTERM);
    EXPECT_EQ(agent.waitForExit(1000ms), 0) << "after " << secondsSince(begin) << " s";
    EXPECT_EQ(agent.waitForExit(20s), 0);
    EXPECT_EQ(agent.readRemainingOutput(2s), "");
    EXPECT_EQ(agent.standardError(), "");
}

INSTANTIATE_TEST_SUITE_P(
    States, EndsInEveryState,
    ::testing::Combine(
        servers,
        ::testing::Values(
            // Reconnection attempts under way, and backing off.
            BrokenState{"ServerJustStopped", [](PulseServer& server) { server.stop(PulseServer::Part::pulse); }},
            BrokenState{"NoServerForASecond",
                        [](PulseServer& server) {
                            server.stop();
                            std::this_thread::sleep_for(1s);
                        }},
            BrokenState{"MicrophoneUnplugged",
                        [](PulseServer& server) {
                            UsbMicrophone microphone(server);
                            microphone.plugInAsDefault();
                            microphone.unplug();
                            std::this_thread::sleep_for(100ms);
                        }},
            BrokenState{"MicrophoneReplugged",
                        [](PulseServer& server) {
                            UsbMicrophone microphone(server);
                            microphone.plugInAsDefault();
                            microphone.unplug();
                            std::this_thread::sleep_for(500ms);
                            microphone.plug();
                            EXPECT_TRUE(server.pactl({"set-default-source", UsbMicrophone::source}));
                        }})),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name; });

// ---------------------------------------------------------------------------
// A host that closes its end of the pipe while the agent captures: the
// microphone is released, within a second. (How each agent ends when its
// host goes, without a sound server, is in host_gone_test.cpp.)

class HostTest : public ::testing::TestWithParam<Server> {
protected:
    void SetUp() override { ASSERT_TRUE(server_.running()) << server_.error(); }
    PulseServer server_{GetParam().script};
};

TEST_P(HostTest, HostClosingThePipeReleasesTheMicrophoneWithinASecond) {
    ChildProcess agent({agentPath, "--locale", "en-US"}, server_.clientEnvironment());
    ASSERT_TRUE(reachesListening(agent));
    ASSERT_TRUE(server_.waitForCapture("", 10s));
    agent.closeOutput();
    EXPECT_EQ(agent.waitForExit(1000ms), 0);
    EXPECT_EQ(agent.waitForExit(20s), 0);
    EXPECT_EQ(server_.captureSource(), std::nullopt) << "the microphone is released";
    EXPECT_EQ(agent.standardError(), "");
}

INSTANTIATE_TEST_SUITE_P(Servers, HostTest, servers, [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Nothing on disk, nothing on standard error, whatever HOME is.

std::set<std::string> treeOf(const std::filesystem::path& root) {
    std::set<std::string> entries;
    std::error_code error;
    if (!std::filesystem::exists(root, error)) return entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
        entries.insert(entry.path().string());
    }
    return entries;
}

enum class Home { fresh, readOnly, missing };

struct HomeCase {
    const char* name;
    Home home;
};

void PrintTo(const HomeCase& c, std::ostream* os) { *os << c.name; }

class Homes : public ::testing::TestWithParam<std::tuple<Server, HomeCase>> {};

TEST_P(Homes, NoFileCreatedAndNothingOnStandardError) {
    const auto& [kind, homeCase] = GetParam();
    PulseServer server_(kind.script);
    ASSERT_TRUE(server_.running()) << server_.error();
    const std::filesystem::path home = server_.dir() + "/user-home";
    if (homeCase.home != Home::missing) std::filesystem::create_directory(home);
    std::vector<std::string> command = {agentPath, "--locale", "en-US"};
    if (homeCase.home == Home::readOnly) {
        chmod(home.c_str(), 0555);
        // The superuser writes anywhere: run the agent as nobody instead.
        if (geteuid() == 0) {
            chmod(server_.dir().c_str(), 0755);
            command.insert(command.begin(),
                           {testsupport::programPath("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
        }
    }
    std::vector<std::string> environment = server_.clientEnvironment();
    environment[2] = "HOME=" + home.string();
    environment[3] = "XDG_RUNTIME_DIR=" + home.string() + "/run";
    const auto before = treeOf(home);

    ChildProcess agent(command, environment);
    ASSERT_TRUE(reachesListening(agent));
    ASSERT_TRUE(server_.waitForCapture("", 10s));
    agent.sendSignal(SIGTERM);
    EXPECT_EQ(agent.waitForExit(20s), 0);

    EXPECT_EQ(treeOf(home), before);
    EXPECT_EQ(std::filesystem::exists(home), homeCase.home != Home::missing);
    EXPECT_EQ(agent.standardError(), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, Homes,
                         ::testing::Combine(servers, ::testing::Values(HomeCase{"Fresh", Home::fresh},
                                                                       HomeCase{"ReadOnly", Home::readOnly},
                                                                       HomeCase{"Missing", Home::missing})),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
