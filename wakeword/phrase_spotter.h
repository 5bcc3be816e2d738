#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// A small neural network that tells whether the last 1.6 s of audio end with
// the wake phrase ("hey orvane", with or without "x"). It looks at log-mel
// frames (25 ms every 10 ms, 40 bands from 60 Hz to 7.6 kHz), each band
// taken relative to its mean over the window, and was trained on synthesized
// voices in synthetic rooms (tools/train.py).
namespace wakeword {

inline constexpr int phraseBands = 40;
inline constexpr int phraseWindowFrames = 160;
inline constexpr int phraseFrameSamples = 400;  // 25 ms at 16 kHz
inline constexpr int phraseHopSamples = 160;    // 10 ms

// Log-mel frames of a 16 kHz stream fed in pieces of any size.
class LogMelFrames {
public:
    LogMelFrames();
    // Appends one row of `phraseBands` values per completed frame to `out`.
    void process(std::span<const std::int16_t> samples, std::vector<float>& out);

private:
    std::vector<float> pending_;  // samples of frames not complete yet
    std::vector<float> window_;
    // Each band's filter: first FFT bin and weights from there.
    struct Band {
        int first = 0;
        std::vector<float> weights;
    };
    std::vector<Band> bands_;
    std::vector<float> re_, im_;
};

// Probability (0..1) that a window of frames (time-major, `phraseWindowFrames`
// rows of `phraseBands`) ends with the wake phrase.
float phraseProbability(std::span<const float> window);

// Samples of 16 kHz audio that make one window of frames.
inline constexpr std::size_t phraseWindowSamples = (phraseWindowFrames - 1) * phraseHopSamples + phraseFrameSamples;

// The probability of the window that ends with the end of `audio`, the audio
// played `rate` times as fast (a speaker higher and quicker above 1, lower and
// slower below). Nothing (std::nullopt) when `audio` is too short for it.
std::optional<float> phraseProbabilityAtRate(std::span<const std::int16_t> audio, double rate);

// Scores the stream every `step` frames. A score that reaches `rescoreFrom`
// becomes the mean of the window's own and those of the same audio played at
// `rescoreRates`: the model was trained on voices made 0.85 to 1.15 times as
// fast, and a voice it never heard is judged more steadily as three nearby
// voices than as itself alone (with the decoder's thresholds set for it, the
// same hits and fewer near misses on voices left out of training). A score
// under `rescoreFrom` stands as it is: its mean could reach 0.83 at most, and
// only if both other rates scored 1, and rescoring costs eight times the
// processor time of the window alone.
class PhraseSpotter {
public:
    static constexpr int step = 10;  // 100 ms
    static constexpr double rescoreRates[] = {0.9, 1.1};

    explicit PhraseSpotter(float rescoreFrom = 0.5f) : rescoreFrom_(rescoreFrom) {}

    // Feeds 16 kHz mono samples; true when at least one new score was made.
    bool process(std::span<const std::int16_t> samples);
    // The highest score made since the last call of takePeak().
    float takePeak();
    // Forgets the audio so far (a new stream).
    void reset();
    // Frames seen since the start (or the last reset).
    std::uint64_t frames() const { return frameCount_; }

private:
    float score(std::size_t audioEnd) const;

    float rescoreFrom_;
    LogMelFrames frames_;
    std::vector<float> history_;  // the last window of frames, time-major
    std::vector<float> fresh_;
    std::vector<std::int16_t> audio_;  // the last samples, enough for every rate
    std::uint64_t audioStart_ = 0;     // the stream's sample at audio_[0]
    int framesSinceScore_ = 0;
    std::uint64_t frameCount_ = 0;
    float peak_ = 0;
};

// A score of the model and the frame count at which it was made.
struct PhraseScore {
    std::uint64_t frame;
    float probability;
};

// The score the model holds over `count` consecutive scores (of consecutive
// steps, made at or after frame `from`): the highest, over every such run, of
// the run's lowest score. 0 when there is no such run.
float heldScore(std::span<const PhraseScore> scores, std::uint64_t from, int count);

// The model by itself hears the phrase: its last two scores, of consecutive
// steps and made at or after frame `from`, both reach `threshold`. One high
// score alone may be a moment of other speech.
bool heardByModel(std::span<const PhraseScore> scores, std::uint64_t from, double threshold);

// How a transcript of the search and the model's score make one judgement.
// The thresholds suit the spotter's rescored scores (the mean over three
// speaking rates) and were chosen on the tuning and development corpora.
struct PhraseRule {
    std::vector<std::string> phrase;   // the spotted phrase's words: "hey" "orvane"
    std::vector<std::string> endings;  // words that may end it: "orvane", "orvanex"
    // The model's score that hears the phrase by itself: high, since nothing
    // else backs it.
    double alone = 0.98;
    // The score that confirms a phrase the search heard: lower, since the
    // search's words back it.
    double confirm = 0.8;
};

struct PhraseJudgement {
    std::string transcript;  // with the phrase added or taken out
    bool heard = false;
    bool confirmed = false;  // heard by the search, and the model's score reached `confirm`
};

// The phrase is heard when the score reaches `alone`, or `confirm` when the
// search heard it too. A phrase heard by the model only is added to the end
// of the transcript; one the search heard but the model did not confirm loses
// its last word ("hey orvane" becomes "hey").
PhraseJudgement judgePhrase(const std::string& transcript, double score, const PhraseRule& rule);

}  // namespace wakeword
