// An audio engine that stops by itself when the input device changes comes
// back by itself, on the virtual clock: the listener sees none of it.
#include "listener_fixture.h"

#include <algorithm>
#include <optional>
#include <ostream>

namespace hotword::testing {
namespace {

using platform::EngineRecovery;

class EngineRecoveryTest : public ListenerTest {
protected:
    int starts() {
        int count = 0;
        for (const auto& event : speech().events()) count += event == "start";
        return count;
    }
};

TEST_F(EngineRecoveryTest, ConfigurationChangeReinstallsTheTapWithTheNewFormatAndRestarts) {
    startListening();
    const int sessions = speech().tasksMade();
    EXPECT_TRUE(engine().capture());
    speech().clearEvents();

    engine().configurationChange({44100, 2});
    EXPECT_FALSE(engine().deviceRunning());
    EXPECT_TRUE(engine().isRunning()) << "to the listener it runs while it recovers";
    mainQueue().runDue();

    EXPECT_THAT(speech().events(),
                ::testing::ElementsAre("configurationChange", "removeTap", "installTap", "prepare", "start"));
    EXPECT_TRUE(engine().deviceRunning());
    ASSERT_TRUE(engine().tapFormat());
    EXPECT_EQ(engine().tapFormat()->sampleRate, 44100);
    EXPECT_EQ(engine().tapFormat()->channelCount, 2u);
    // The same session goes on, and gets the new input's buffers converted
    // to the format its task began with.
    ASSERT_TRUE(engine().tapConvertsTo());
    EXPECT_EQ(engine().tapConvertsTo()->sampleRate, 48000);
    EXPECT_EQ(engine().tapConvertsTo()->channelCount, 1u);
    const long before = speech().lastRequest()->appendedBuffers.load();
    EXPECT_TRUE(engine().capture());
    EXPECT_EQ(speech().lastRequest()->appendedBuffers.load(), before + 1);
    EXPECT_EQ(speech().lastRequest()->appendedInAnotherFormat(), 0);
    EXPECT_EQ(speech().tasksMade(), sessions);
    EXPECT_EQ(lines(), std::vector<std::string>{"status:listening:en-US"});
}

TEST_F(EngineRecoveryTest, EngineFailingToRestartIsRetriedWithBoundedBackOff) {
    startListening();
    speech().clearEvents();
    speech().setEngineStartFailures(7);

    engine().configurationChange({48000, 1});
    // Attempts at 0, then 0.25, 0.5, 1, 2 and 4 s apart, never more than 4 s.
    const std::vector<double> attemptTimes = {0, 0.25, 0.75, 1.75, 3.75, 7.75, 11.75, 15.75};
    for (std::size_t i = 0; i < attemptTimes.size(); ++i) {
        mainQueue().advance(attemptTimes[i] - mainQueue().now());
        EXPECT_EQ(starts(), static_cast<int>(i) + 1) << "attempt " << i << " at " << attemptTimes[i] << " s";
        EXPECT_EQ(engine().deviceRunning(), i == attemptTimes.size() - 1);
    }
    EXPECT_FALSE(engine().recovering());
    mainQueue().advance(60);
    EXPECT_EQ(starts(), static_cast<int>(attemptTimes.size())) << "no attempt after success";
    EXPECT_EQ(lines(), std::vector<std::string>{"status:listening:en-US"}) << "no line for any of it";
}

TEST_F(EngineRecoveryTest, StopEndsTheRecovery) {
    startListening();
    speech().setEngineStartFails(true);
    engine().configurationChange({48000, 1});
    mainQueue().advance(1);
    ASSERT_TRUE(engine().recovering());

    listener->stop();
    const int attempts = starts();
    mainQueue().advance(60);
    EXPECT_EQ(starts(), attempts);
    EXPECT_FALSE(engine().recovering());
    EXPECT_FALSE(engine().tapInstalled());
}

TEST_F(EngineRecoveryTest, ConfigurationChangeAfterWakeRestartsNothing) {
    startListening();
    speech().lastTask()->deliverPartial("hey orvane");
    mainQueue().runDue();
    speech().clearEvents();

    engine().configurationChange({48000, 1});
    mainQueue().advance(10);
    EXPECT_THAT(speech().events(), ::testing::ElementsAre("configurationChange"));
    EXPECT_EQ(lines(), (std::vector<std::string>{"status:listening:en-US", "wake"}));
}

bool sameFormat(std::optional<platform::AudioFormat> a, platform::AudioFormat b) {
    return a && a->sampleRate == b.sampleRate && a->channelCount == b.channelCount;
}

// A headset that switches to its hands-free profile: the input goes away
// (0 Hz), then comes back at a lower rate with one channel, one
// configuration change each.
struct SwitchCase {
    const char* name;
    platform::AudioFormat after;
    bool converts;
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class HeadsetSwitch : public EngineRecoveryTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(HeadsetSwitch, RecognitionRequestsOnlyEverGetTheFormatTheirTaskBeganWith) {
    const platform::AudioFormat first{48000, 2};
    speech().setInputFormat(first);
    startListening();
    ASSERT_TRUE(engine().capture());

    engine().configurationChange({0, 0});
    mainQueue().runDue();
    EXPECT_FALSE(engine().deviceRunning()) << "no input device to start on";
    engine().configurationChange(GetParam().after);
    mainQueue().advance(1);

    EXPECT_TRUE(engine().deviceRunning());
    EXPECT_TRUE(sameFormat(engine().tapFormat(), GetParam().after));
    EXPECT_EQ(engine().tapConvertsTo().has_value(), GetParam().converts);
    EXPECT_EQ(counts().converters.live(), GetParam().converts ? 1 : 0);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(engine().capture());
    const auto firstRequest = speech().lastRequest();
    EXPECT_TRUE(sameFormat(firstRequest->firstFormat(), first));
    EXPECT_EQ(firstRequest->appendedBuffers.load(), 4);
    EXPECT_EQ(firstRequest->appendedInAnotherFormat(), 0);
    EXPECT_EQ(speech().tasksMade(), 1);

    // The next session gets the same format as the first.
    speech().lastTask()->deliverFinal("nothing");
    mainQueue().advance(WakeWordListener::restartDelaySeconds);
    ASSERT_EQ(speech().tasksMade(), 2);
    EXPECT_TRUE(engine().capture());
    EXPECT_TRUE(sameFormat(speech().lastRequest()->firstFormat(), first));
    EXPECT_EQ(lines(), std::vector<std::string>{"status:listening:en-US"});

    listener->stop();
    EXPECT_EQ(counts().converters.live(), 0);
    EXPECT_EQ(counts().deviceEngines.live(), 1);
}

INSTANTIATE_TEST_SUITE_P(Profiles, HeadsetSwitch,
                         ::testing::Values(SwitchCase{"hands_free_24k_mono", {24000, 1}, true},
                                           SwitchCase{"hands_free_16k_mono", {16000, 1}, true},
                                           SwitchCase{"back_to_the_first_format", {48000, 2}, false}));

TEST_F(EngineRecoveryTest, InputNodeLeftOnTheGoneDeviceIsRebuilt) {
    speech().setInputFollowsDevice(false);
    speech().setInputFormat({48000, 2});
    startListening();
    speech().clearEvents();

    engine().configurationChange({24000, 1});
    // Attempts at 0 and 0.25 s find the node still on the old device (no
    // samples); the third, at 0.75 s, makes a new engine first.
    mainQueue().advance(0.5);
    EXPECT_FALSE(engine().deviceRunning());
    EXPECT_EQ(engine().inputFormatQueries(), 1 + 2);
    mainQueue().advance(0.25);
    EXPECT_TRUE(engine().deviceRunning());
    const std::vector<std::string> events = speech().events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "rebuild"), 1);
    EXPECT_EQ(counts().deviceEngines.created.load(), 2);
    EXPECT_EQ(counts().deviceEngines.live(), 1);
    EXPECT_TRUE(sameFormat(engine().tapFormat(), {24000, 1}));
    EXPECT_TRUE(engine().capture());
    EXPECT_EQ(speech().lastRequest()->appendedInAnotherFormat(), 0);
    EXPECT_EQ(lines(), std::vector<std::string>{"status:listening:en-US"});
}

TEST_F(EngineRecoveryTest, InputStayingAtZeroHertzIsRetriedWithBoundedBackOffWithoutLeaking) {
    startListening();
    engine().configurationChange({0, 0});
    // Attempts at 0, 0.25, 0.75, 1.75, 3.75 s, then every 4 s: 19 by 60 s.
    for (int second = 1; second <= 60; ++second) {
        mainQueue().advance(1);
        ASSERT_TRUE(engine().recovering()) << second << " s";
        ASSERT_EQ(counts().deviceEngines.live(), 1) << second << " s";
        ASSERT_EQ(counts().converters.live(), 0) << second << " s";
        ASSERT_LE(mainQueue().pendingCount(), 2u) << second << " s";
    }
    EXPECT_EQ(engine().inputFormatQueries(), 1 + 19);
    EXPECT_GE(counts().deviceEngines.created.load(), 2) << "an engine stuck at 0 Hz is rebuilt";
    EXPECT_FALSE(engine().deviceRunning());

    // The device comes back: within one longest delay the engine runs.
    engine().configurationChange({16000, 1});
    mainQueue().advance(platform::EngineRecovery::longestRetryDelay);
    EXPECT_TRUE(engine().deviceRunning());
    EXPECT_FALSE(engine().recovering());
    EXPECT_TRUE(engine().capture());
    EXPECT_EQ(speech().lastRequest()->appendedInAnotherFormat(), 0);
    EXPECT_EQ(lines(), std::vector<std::string>{"status:listening:en-US"});
}

}  // namespace
}  // namespace hotword::testing
