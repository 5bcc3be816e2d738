#include "phrase_spotter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <numbers>
#include <vector>

#include <glib.h>

#include "phrase_model.h"

namespace wakeword {
namespace {

// Two seconds of a tone rising from 200 Hz over noise, sample for sample the
// signal the training code computed its reference features and score from.
std::vector<std::int16_t> referenceSignal() {
    constexpr int n = 32000;
    std::vector<std::int16_t> out(n);
    std::uint32_t state = 12345;
    for (int i = 0; i < n; ++i) {
        state = state * 1664525u + 1013904223u;
        const int noise = static_cast<int>((state >> 16) % 201) - 100;
        const double tone = 8000.0 * std::sin(2 * std::numbers::pi * (200.0 + 1500.0 * i / n) * i / 16000.0);
        out[i] = static_cast<std::int16_t>(std::lround(tone) + noise);
    }
    return out;
}

std::vector<float> framesOf(const std::vector<std::int16_t>& samples, std::size_t piece) {
    LogMelFrames frames;
    std::vector<float> out;
    for (std::size_t at = 0; at < samples.size(); at += piece) {
        const std::size_t count = std::min(piece, samples.size() - at);
        frames.process(std::span(samples).subspan(at, count), out);
    }
    return out;
}

// The model as published: model/hey_orvane.json states this checksum. A new
// model, or a change to the feature or network code, changes what follows
// and must be made on purpose, with these constants.
constexpr const char* publishedSha256 = "537d7c16a7e2e4c3981cccf16f0026d0781fdea5dc3d3097037d2071908301e4";

// Log-mel rows 0, 57 and 159 of the reference signal as the training code
// (tools/features.py) computes them.
constexpr float referenceRows[3 * phraseBands] = {
    -0.675908029, 4.64122152, 6.48981237, 5.92573881, 1.8349334, -3.82852268, -5.14258718, -7.82876778,
    -7.69248915, -6.50229311, -5.41914272, -6.38384295, -6.92498302, -6.98037767, -5.92385578, -6.33597565,
    -6.74566936, -5.60700464, -5.30406618, -5.86155462, -6.50847578, -6.82535601, -6.32196331, -6.56571245,
    -6.35053396, -6.65540695, -5.94121456, -6.02777719, -5.20697975, -5.59276485, -6.01358175, -6.04453945,
    -5.2872653, -5.56914759, -5.55418539, -5.96244049, -5.60099888, -5.16033554, -4.98487234, -5.58757114,
    -7.23267841, -8.0333786, -8.04323387, -8.57261086, -7.51033878, -7.49345541, -6.87993336, -5.9602313,
    -6.46706724, -6.34405994, -6.31146669, -5.62021494, -0.338076919, 6.27862024, 6.40853024, 0.572648108,
    -5.23882818, -7.51727104, -6.58737326, -6.28997993, -5.67148304, -6.66856861, -6.00718784, -5.1565733,
    -6.54175758, -5.96122932, -6.00146008, -6.29516172, -5.74822998, -5.52086592, -5.38542795, -6.11127996,
    -4.90567589, -4.80726528, -5.46924067, -5.65640306, -5.08570671, -5.10097408, -4.85250521, -4.61972141,
    -9.91094494, -8.83890533, -7.62135029, -7.91054106, -7.337327, -8.35677528, -8.41702938, -7.13308859,
    -6.72430897, -6.60090351, -7.6861124, -8.19343758, -8.59715176, -5.86955214, -6.01465607, -5.98280859,
    -6.10743141, -6.80912828, -5.14778233, -5.19589472, -6.17327404, -6.57461882, -5.57553434, 0.962989211,
    6.81124926, 5.45040846, -5.10199022, -5.62167549, -5.87446547, -5.67723846, -5.28621435, -5.79229259,
    -5.55731773, -5.3729248, -6.60053062, -6.18566084, -5.10340834, -4.88230324, -4.92686796, -4.75249338
};

// The model's score of the reference signal's first window as the training
// code computed it, and this code's scores of the signal as logits (a small
// score moves little in probability): its last window, and the last window
// heard at the two rescoring rates.
constexpr float referenceProbability = 0.000761995732f;
constexpr double lastWindowLogit = -8.94146539;
constexpr double slowerLogit = -8.86163234;  // rate 0.9
constexpr double fasterLogit = -6.86615900;  // rate 1.1

double logit(double p) { return std::log(p / (1 - p)); }

TEST(PhraseModel, EmbeddedWeightsAreThePublishedFile) {
    const auto bytes = phrase_model::bytes();
    gchar* sha256 = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()),
                                                bytes.size());
    const std::string actual = sha256;
    g_free(sha256);
    EXPECT_EQ(actual, publishedSha256);
    EXPECT_EQ(phrase_model::weights().size() * sizeof(float), bytes.size());
}

TEST(PhraseModel, FeaturesAndScoresOfAFixedInputArePinned) {
    const auto signal = referenceSignal();
    const auto frames = framesOf(signal, signal.size());
    ASSERT_EQ(frames.size(), std::size_t{198} * phraseBands);
    const int rows[] = {0, 57, 159};
    for (int r = 0; r < 3; ++r) {
        for (int b = 0; b < phraseBands; ++b) {
            EXPECT_NEAR(frames[static_cast<std::size_t>(rows[r]) * phraseBands + b], referenceRows[r * phraseBands + b],
                        2e-3)
                << "row " << rows[r] << " band " << b;
        }
    }
    const std::size_t n = std::size_t{phraseWindowFrames} * phraseBands;
    EXPECT_NEAR(logit(phraseProbability(std::span(frames).first(n))), logit(referenceProbability), 1e-3);
    EXPECT_NEAR(logit(phraseProbability(std::span(frames).last(n))), lastWindowLogit, 1e-3);
    EXPECT_NEAR(logit(*phraseProbabilityAtRate(signal, 0.9)), slowerLogit, 1e-3);
    EXPECT_NEAR(logit(*phraseProbabilityAtRate(signal, 1.1)), fasterLogit, 1e-3);
}

TEST(PhraseSpotter, FramesDoNotDependOnHowTheStreamIsCut) {
    const auto signal = referenceSignal();
    const auto whole = framesOf(signal, signal.size());
    for (const std::size_t piece : {1u, 159u, 160u, 441u, 1024u}) {
        const auto cut = framesOf(signal, piece);
        ASSERT_EQ(cut.size(), whole.size()) << piece;
        for (std::size_t i = 0; i < whole.size(); ++i) ASSERT_FLOAT_EQ(cut[i], whole[i]) << piece << " at " << i;
    }
}

TEST(PhraseSpotter, ScoresEveryTenthFrameOnceAWindowIsFull) {
    const auto signal = referenceSignal();
    PhraseSpotter spotter;
    // 1.6 s of frames fill the window: nothing is scored before.
    EXPECT_FALSE(spotter.process(std::span(signal).first(159 * 160 + 400 - 1)));
    EXPECT_EQ(spotter.takePeak(), 0.0f);
    EXPECT_TRUE(spotter.process(std::span(signal).subspan(159 * 160 + 400 - 1, 1)));
    EXPECT_NEAR(spotter.takePeak(), referenceProbability, 1e-4);
    EXPECT_EQ(spotter.takePeak(), 0.0f);  // taken
    EXPECT_FALSE(spotter.process(std::span(signal).subspan(159 * 160 + 400, 9 * 160)));
    EXPECT_TRUE(spotter.process(std::span(signal).subspan(159 * 160 + 400 + 9 * 160, 160)));
    spotter.reset();
    EXPECT_FALSE(spotter.process(std::span(signal).first(10 * 160)));
}

TEST(PhraseSpotter, ScoreDoesNotDependOnTheLevel) {
    auto signal = referenceSignal();
    const auto frames = framesOf(signal, signal.size());
    for (auto& s : signal) s = static_cast<std::int16_t>(s / 8);
    const auto quiet = framesOf(signal, signal.size());
    const std::size_t n = std::size_t{phraseWindowFrames} * phraseBands;
    EXPECT_NEAR(phraseProbability(std::span(quiet).first(n)), phraseProbability(std::span(frames).first(n)), 0.02);
}

TEST(PhraseSpotter, RescoringAtRateOneIsTheWindowItself) {
    const auto signal = referenceSignal();
    const auto audio = std::span(signal).first(phraseWindowSamples + 20 * 160);
    const auto frames = framesOf({audio.begin(), audio.end()}, audio.size());
    const std::size_t n = std::size_t{phraseWindowFrames} * phraseBands;
    const auto own = phraseProbability(std::span(frames).last(n));
    EXPECT_EQ(phraseProbabilityAtRate(audio, 1.0), own);
    // Other rates hear other audio; a rate above 1 needs more of it.
    EXPECT_NE(phraseProbabilityAtRate(audio, 1.1), own);
    const auto shortAudio = std::span(signal).first(phraseWindowSamples + 1000);
    EXPECT_TRUE(phraseProbabilityAtRate(shortAudio, 0.9).has_value());
    EXPECT_FALSE(phraseProbabilityAtRate(shortAudio, 1.1).has_value());
    EXPECT_FALSE(phraseProbabilityAtRate(shortAudio, 0.0).has_value());
    // Just enough audio for the rate, and one sample less: the earliest
    // sample read is ceil((window - 1) * rate) before the last.
    const auto needed = static_cast<std::size_t>(std::ceil((phraseWindowSamples - 1) * 1.1)) + 1;
    EXPECT_TRUE(phraseProbabilityAtRate(std::span(signal).first(needed), 1.1).has_value());
    EXPECT_FALSE(phraseProbabilityAtRate(std::span(signal).first(needed - 1), 1.1).has_value());
}

// Every score is the mean of its window's own and of the audio up to the
// scored frame's end at each rate that has audio enough, however the stream
// is cut and however long it runs (the kept audio is trimmed on the way).
TEST(PhraseSpotter, RescoresEveryWindowFromTheAudioItWasMadeOf) {
    const auto once = referenceSignal();
    std::vector<std::int16_t> signal;
    for (int i = 0; i < 4; ++i) signal.insert(signal.end(), once.begin(), once.end());
    const auto frames = framesOf(signal, signal.size());
    const std::size_t n = std::size_t{phraseWindowFrames} * phraseBands;
    // Pieces of fewer than ten frames' samples hold one score at most.
    for (const std::size_t piece : {441u, 1024u, 1599u}) {
        PhraseSpotter spotter(0.0f);  // rescores every window
        int scores = 0;
        for (std::size_t at = 0; at < signal.size(); at += piece) {
            const std::uint64_t before = spotter.frames();
            const std::size_t count = std::min(piece, signal.size() - at);
            if (!spotter.process(std::span(signal).subspan(at, count))) continue;
            // The last scored frame of this piece (a score every tenth frame).
            const std::uint64_t frame = spotter.frames() / PhraseSpotter::step * PhraseSpotter::step;
            ASSERT_GT(frame, before);
            const std::size_t end = static_cast<std::size_t>(frame - 1) * 160 + 400;
            const auto audio = std::span(signal).first(end);
            float sum = phraseProbability(std::span(frames).subspan(static_cast<std::size_t>(frame) * phraseBands - n, n));
            int rates = 1;
            for (const double rate : PhraseSpotter::rescoreRates) {
                if (const auto probability = phraseProbabilityAtRate(audio, rate)) {
                    sum += *probability;
                    ++rates;
                }
            }
            EXPECT_FLOAT_EQ(spotter.takePeak(), sum / static_cast<float>(rates)) << piece << " at frame " << frame;
            ++scores;
        }
        EXPECT_GT(scores, 30) << piece;
    }
}

struct JudgeCase {
    const char* transcript;
    double score;
    const char* expected;
    bool heard;
    bool confirmed;  // by both the search and the model
};

TEST(PhraseJudgement, ModelAndSearchDecideTogether) {
    const PhraseRule rule{{"hey", "orvane"}, {"orvane", "orvanex"}, 0.9, 0.5};
    const JudgeCase cases[] = {
        // The search heard the phrase: kept when the model confirms it...
        {"hey orvane", 0.6, "hey orvane", true, true},
        {"ok hey orvanex open", 0.95, "ok hey orvanex open", true, true},
        // ...and loses its last word when the model does not.
        {"hey orvane", 0.49, "hey", false, false},
        {"hey orvanex what time", 0.1, "hey what time", false, false},
        {"hey orvane hey orvane", 0.0, "hey hey", false, false},
        // The model alone: the phrase joins the transcript.
        {"they are", 0.93, "they are hey orvane", true, false},
        {"", 0.9, "hey orvane", true, false},
        {"they are", 0.89, "they are", false, false},
        // One of its words in the transcript lowers nothing: below `alone`,
        // only the search's phrase is confirmed.
        {"what hey", 0.89, "what hey", false, false},
        {"oven orvanex", 0.89, "oven orvanex", false, false},
        // Only "hey" right before the last word makes the phrase.
        {"orvane hey", 0.6, "orvane hey", false, false},
        {"hey there orvane", 0.3, "hey there orvane", false, false},
    };
    for (const JudgeCase& c : cases) {
        const PhraseJudgement judgement = judgePhrase(c.transcript, c.score, rule);
        EXPECT_EQ(judgement.transcript, c.expected) << c.transcript << " at " << c.score;
        EXPECT_EQ(judgement.heard, c.heard) << c.transcript << " at " << c.score;
        EXPECT_EQ(judgement.confirmed, c.confirmed) << c.transcript << " at " << c.score;
    }
}

TEST(PhraseJudgement, ModelHearsThePhraseOnlyOnTwoScoresInARow) {
    struct Case {
        const char* what;
        std::vector<PhraseScore> scores;
        std::uint64_t from;
        bool heard;
    };
    const Case cases[] = {
        {"two in a row", {{50, 0.2f}, {60, 0.996f}, {70, 0.999f}}, 0, true},
        {"pieces of audio cut anywhere", {{64, 0.996f}, {77, 0.999f}}, 0, true},
        {"one high score", {{60, 0.2f}, {70, 0.999f}}, 0, false},
        {"the last one low again", {{60, 0.999f}, {70, 0.5f}}, 0, false},
        {"a step without a score between", {{60, 0.999f}, {80, 0.999f}}, 0, false},
        {"the first one spent", {{60, 0.999f}, {70, 0.999f}}, 65, false},
        {"one score only", {{70, 0.999f}}, 0, false},
        {"none", {}, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(heardByModel(c.scores, c.from, 0.995), c.heard) << c.what;
    }
}

TEST(PhraseJudgement, HeldScoreIsTheBestRunOfConsecutiveScores) {
    struct Case {
        const char* what;
        std::vector<PhraseScore> scores;
        std::uint64_t from;
        int count;
        float held;
    };
    const Case cases[] = {
        {"a moment's peak counts alone", {{50, 0.2f}, {60, 0.95f}, {70, 0.3f}}, 0, 1, 0.95f},
        {"a moment's peak is not held", {{50, 0.2f}, {60, 0.95f}, {70, 0.3f}}, 0, 2, 0.3f},
        {"the best of two runs", {{50, 0.85f}, {60, 0.9f}, {70, 0.5f}, {80, 0.99f}}, 0, 2, 0.85f},
        {"pieces of audio cut anywhere", {{64, 0.9f}, {77, 0.95f}}, 0, 2, 0.9f},
        {"a step without a score between", {{60, 0.9f}, {80, 0.95f}}, 0, 2, 0.0f},
        {"a run that starts in spent frames", {{60, 0.99f}, {70, 0.9f}, {80, 0.4f}}, 65, 2, 0.4f},
        {"three in a row", {{60, 0.9f}, {70, 0.99f}, {80, 0.85f}, {90, 0.2f}}, 0, 3, 0.85f},
        {"too few scores", {{70, 0.99f}}, 0, 2, 0.0f},
        {"none", {}, 0, 1, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(heldScore(c.scores, c.from, c.count), c.held) << c.what;
    }
}

}  // namespace
}  // namespace wakeword
