// Platform calls that raise (Objective-C exceptions on a Mac), scripted on
// the fake backend under the same audio engine and task code the mac port
// runs: while the listener starts, a raise is the engine failure it
// reports; during a restart it is a failed attempt that is tried again; an
// append that raises loses that buffer only; a task that cannot be started
// is a session that failed.
#include "listener_fixture.h"

#include <ostream>

namespace hotword::testing {
namespace {

struct RaiseCase {
    const char* call;
};

void PrintTo(const RaiseCase& c, std::ostream* os) { *os << c.call; }

class RaisedAtStart : public ListenerTest, public ::testing::WithParamInterface<RaiseCase> {};

TEST_P(RaisedAtStart, IsTheEngineFailure) {
    speech().setRecognizer("en-US", {});
    speech().raise(GetParam().call);
    makeListener("en-US");
    listener->start();
    EXPECT_EQ(lines(), std::vector<std::string>{"status:error"});
    EXPECT_EQ(speech().tasksMade(), 0);
    EXPECT_FALSE(engine().deviceRunning());
    mainQueue().advance(60);
    EXPECT_EQ(lines(), std::vector<std::string>{"status:error"}) << "nothing retries";

    listener->stop();
    EXPECT_FALSE(engine().tapInstalled());
}

INSTANTIATE_TEST_SUITE_P(Calls, RaisedAtStart,
                         ::testing::Values(RaiseCase{"inputFormat"}, RaiseCase{"installTap"}, RaiseCase{"prepare"},
                                           RaiseCase{"start"}));

class RaisedInARestart : public ListenerTest, public ::testing::WithParamInterface<RaiseCase> {};

TEST_P(RaisedInARestart, IsAFailedAttemptTriedAgainLater) {
    startListening();
    speech().raise(GetParam().call);
    engine().configurationChange({24000, 1});
    mainQueue().runDue();
    EXPECT_FALSE(engine().deviceRunning());
    EXPECT_TRUE(engine().recovering());

    mainQueue().advance(platform::EngineRecovery::firstRetryDelay);
    EXPECT_TRUE(engine().deviceRunning());
    EXPECT_FALSE(engine().recovering());
    EXPECT_EQ(counts().converters.live(), 1) << "the failed attempt's converter is gone";
    EXPECT_TRUE(engine().capture());
    EXPECT_EQ(speech().lastRequest()->appendedInAnotherFormat(), 0);
    EXPECT_EQ(lines(), std::vector<std::string>{"status:listening:en-US"});
}

INSTANTIATE_TEST_SUITE_P(Calls, RaisedInARestart,
                         ::testing::Values(RaiseCase{"inputFormat"}, RaiseCase{"installTap"}, RaiseCase{"converter"},
                                           RaiseCase{"prepare"}, RaiseCase{"start"}));

TEST_F(ListenerTest, RebuildThatRaisesIsAFailedAttemptTriedAgainLater) {
    // The engine is rebuilt only for an input node left on a device that is
    // gone.
    speech().setInputFollowsDevice(false);
    startListening();
    speech().raise("rebuild");
    engine().configurationChange({24000, 1});
    // 0 and 0.25 s: no input; 0.75 s: the rebuild raises; 1.75 s: rebuilt
    // (a rebuild that failed is the next attempt's first step again).
    mainQueue().advance(1.5);
    EXPECT_FALSE(engine().deviceRunning());
    mainQueue().advance(0.25);
    EXPECT_TRUE(engine().deviceRunning());
    EXPECT_EQ(counts().deviceEngines.live(), 1);
    EXPECT_EQ(lines(), std::vector<std::string>{"status:listening:en-US"});
}

TEST_F(ListenerTest, AppendThatRaisesDropsThatBufferOnly) {
    startListening();
    speech().raise("appendAudio");
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(engine().capture());
    const auto request = speech().lastRequest();
    EXPECT_EQ(request->raisedAppends.load(), 1);
    EXPECT_EQ(request->appendedBuffers.load(), 2);
    mainQueue().advance(10);
    EXPECT_EQ(speech().tasksMade(), 1) << "the session goes on";
    EXPECT_EQ(lines(), std::vector<std::string>{"status:listening:en-US"});
}

TEST_F(ListenerTest, ConversionThatFailsDropsThatBufferOnly) {
    startListening();
    engine().configurationChange({16000, 1});
    mainQueue().runDue();
    ASSERT_TRUE(engine().tapConvertsTo());
    const long before = speech().lastRequest()->appendedBuffers.load();
    speech().raise("convert");
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(engine().capture());
    EXPECT_EQ(speech().lastRequest()->appendedBuffers.load(), before + 2);
    EXPECT_EQ(speech().lastRequest()->appendedInAnotherFormat(), 0);
    EXPECT_TRUE(engine().deviceRunning());
}

TEST_F(ListenerTest, TaskThatCannotStartIsASessionThatFailed) {
    speech().setRecognizer("en-US", {});
    speech().raise("recognitionTask");
    makeListener("en-US");
    listener->start();
    EXPECT_EQ(lines(), std::vector<std::string>{"status:listening:en-US"});
    const int requests = speech().requestsMade();
    EXPECT_EQ(speech().tasksMade(), 0);
    mainQueue().runDue();  // the error of the task that never started
    mainQueue().advance(WakeWordListener::restartDelaySeconds);
    EXPECT_EQ(speech().requestsMade(), requests + 1);
    EXPECT_EQ(speech().tasksMade(), 1);
    EXPECT_EQ(lines(), std::vector<std::string>{"status:listening:en-US"});
}

TEST_F(ListenerTest, TaskThatNeverStartsIsRetriedEveryQuarterSecondWithoutLeaking) {
    speech().setRecognizer("en-US", {});
    speech().raise("recognitionTask", -1);
    makeListener("en-US");
    listener->start();
    mainQueue().advance(10);
    // One session at start, then one every 0.25 s.
    EXPECT_NEAR(speech().requestsMade(), 1 + 10 / WakeWordListener::restartDelaySeconds, 1);
    EXPECT_LE(counts().recognitionRequests.live(), 2);
    EXPECT_LE(mainQueue().pendingCount(), 2u);
    EXPECT_EQ(lines(), std::vector<std::string>{"status:listening:en-US"});
}

}  // namespace
}  // namespace hotword::testing
