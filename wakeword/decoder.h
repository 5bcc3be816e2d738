#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "language_model.h"
#include "phrase_spotter.h"

struct ps_decoder_s;
struct SpeexPreprocessState_;

// One PocketSphinx decoder over an installed acoustic model. Used by one
// thread at a time.
namespace wakeword {

// Where an installed model of a locale lives.
struct ModelLocation {
    std::string identifier;      // the locale as the recognizer reports it, e.g. "en-US"
    std::string acousticModel;   // directory of the acoustic model
    std::string dictionary;      // pronunciation dictionary of the model
};

// The installed model for a locale identifier ("en-US", "en_us", ...), or
// nothing when the locale has none.
std::optional<ModelLocation> findModel(const std::string& modelRoot, const std::string& localeIdentifier);

// The one thing the offline bench may vary to compare detectors
// (bench/speech_decoder_bench.cpp); the agent always runs the defaults. Every
// other setting of the decoder is a constant in decoder.cpp.
struct Detector {
    // The wake-phrase model (phrase_spotter.h) judges "hey orvane" together
    // with the search; false: PocketSphinx's search alone.
    bool phraseModel = true;
    // The model's thresholds (PhraseRule): by itself, and confirming the search.
    double alone = PhraseRule{}.alone;
    double confirm = PhraseRule{}.confirm;
};

// Samples of new 16 kHz audio between two looks at the hypothesis of an
// utterance in progress: 64 ms. Unless the phrase model vouches for a look,
// two in a row must agree, so this is what such a wake waits for.
inline constexpr std::size_t lookIntervalSamples = 1024;

class Decoder {
public:
    // Loads the acoustic model with the filler vocabulary only. Nothing when
    // the model cannot be loaded.
    static std::unique_ptr<Decoder> load(const ModelLocation& model, const Detector& detector = {});
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Switches to the language model of these contextual strings (the last
    // one is kept, so the same strings cost nothing the second time).
    bool useContextualStrings(const std::vector<std::string>& strings);

    bool startUtterance();
    // Feeds 16 kHz mono samples. False on a decoder failure.
    bool process(std::span<const std::int16_t> samples);
    bool inSpeech();
    // Seconds of speech in the current utterance so far.
    double speechSeconds();
    // The wake-phrase model has a recent score from which the phrase may be
    // heard: worth a look at the hypothesis even outside speech.
    bool phraseLikely() const;
    // The wake-phrase model's scores by themselves hear the phrase
    // (heardByModel): the next hypothesis has it whatever the search's words,
    // so there is no need to wait for a second look at them to agree.
    bool phraseHeardByModel() const;
    std::string hypothesis();
    // The last hypothesis has the phrase because both the search and the
    // wake-phrase model heard it.
    bool phraseConfirmed() const { return confirmed_; }
    // What the last hypothesis was judged from, asked only after a look (for
    // the offline bench's diagnostics): the search's own words, and the
    // model's best score not yet spent.
    std::string searchWords();
    float modelScore() const;
    // Ends the utterance; the final hypothesis.
    std::string endUtterance();

private:
    Decoder(ModelLocation model, Detector detector);
    bool loadVocabulary(const DecoderVocabulary& vocabulary, bool initial);

    ModelLocation model_;
    Detector detector_;
    ps_decoder_s* decoder_ = nullptr;
    std::optional<std::vector<std::string>> contextualStrings_;
    int generation_ = 0;
    bool inUtterance_ = false;
    // Runs the front-end over whole 10 ms frames; the rest waits for more.
    void frontEnd(std::span<const std::int16_t> samples);

    SpeexPreprocessState_* preprocess_ = nullptr;
    std::vector<std::int16_t> pending_;    // samples not yet a whole frame
    std::vector<std::int16_t> processed_;  // front-end output to decode
    // The cepstral mean of the last utterance with recognised words.
    std::vector<float> speechMean_;

    // The transcript with the wake phrase as the phrase model judges it.
    std::string judged(const std::string& text);
    std::optional<PhraseSpotter> spotter_;  // when the contextual strings have the spotted phrase
    PhraseRule rule_;
    std::vector<PhraseScore> scores_;  // of the last second
    const PhraseScore* bestScore() const;  // the highest one not spent
    // Scores of windows that end before this frame are not looked at: they
    // hold a phrase already reported.
    std::uint64_t spentUntil_ = 0;
    std::optional<std::uint64_t> reportedAt_;  // frame of the score behind a reported phrase
    bool confirmed_ = false;
};

// When the hypothesis of an utterance in progress is looked at, and which
// looks are reported as partial results. The recognizer and the offline
// bench both go through it, so that the bench reports what the agent would.
class PartialLooks {
public:
    // Looks after every `lookIntervalSamples` samples of new audio while there
    // is speech (or the phrase model's scores make the phrase likely), and at
    // once when the model hears the phrase. A look is reported once two in a
    // row agree, or at once when the model heard the phrase, by itself or
    // confirming the search: a word the search alone holds for a moment only
    // is not reported.
    PartialLooks() = default;

    // After the decoder has processed `samples` more samples, with `speech`
    // its voice activity now: a new partial result to report, or nothing.
    std::optional<std::string> look(Decoder& decoder, bool speech, std::size_t samples);

private:
    std::size_t sinceLook_ = 0;
    std::string previousLook_;
    std::string lastReported_;
};

}  // namespace wakeword
