#include "phrase_spotter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <sstream>
#include <utility>

#include "phrase_model.h"

namespace wakeword {

namespace {

constexpr int sampleRate = 16000;
constexpr int frameLength = phraseFrameSamples;
constexpr int hop = phraseHopSamples;
constexpr int fftSize = 512;
constexpr int fftBins = fftSize / 2 + 1;
constexpr double lowHz = 60, highHz = 7600;
constexpr float logFloor = 1e-8f;

double mel(double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); }

// Twiddle factors of the FFT: cos and -sin of 2 pi k / fftSize.
struct Twiddles {
    std::array<float, fftSize / 2> re{}, im{};
    Twiddles() {
        for (int k = 0; k < fftSize / 2; ++k) {
            re[k] = static_cast<float>(std::cos(2 * std::numbers::pi * k / fftSize));
            im[k] = static_cast<float>(-std::sin(2 * std::numbers::pi * k / fftSize));
        }
    }
};

// In-place radix-2 FFT of fftSize points.
void fft(std::vector<float>& re, std::vector<float>& im) {
    static const Twiddles twiddles;
    const int n = fftSize;
    for (int i = 1, j = 0; i < n; ++i) {
        int bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    for (int length = 2; length <= n; length <<= 1) {
        const int stride = n / length;  // the twiddle of k is that of k * stride in the whole FFT
        for (int k = 0; k < length / 2; ++k) {
            const float wr = twiddles.re[static_cast<std::size_t>(k * stride)];
            const float wi = twiddles.im[static_cast<std::size_t>(k * stride)];
            for (int i = k; i < n; i += length) {
                const int j = i + length / 2;
                const float xr = re[j] * wr - im[j] * wi;
                const float xi = re[j] * wi + im[j] * wr;
                re[j] = re[i] - xr;
                im[j] = im[i] - xi;
                re[i] += xr;
                im[i] += xi;
            }
        }
    }
}

// The network's shape: four strided 1-D convolutions over time, then two
// dense layers. The weights file holds, in this order, each convolution's
// weights (taps x in x out) and bias, then each dense layer's weights and bias.
struct Shape {
    int in, out, taps, stride;
};
constexpr Shape convolutionShapes[] = {
    {phraseBands, 48, 5, 2},
    {48, 48, 5, 2},
    {48, 64, 5, 2},
    {64, 64, 3, 2},
};
constexpr int hidden = 64;

constexpr int stepsAfterConvolutions() {
    int steps = phraseWindowFrames;
    for (const Shape& shape : convolutionShapes) steps = (steps + 2 * (shape.taps / 2) - shape.taps) / shape.stride + 1;
    return steps;
}
constexpr int denseInputs = stepsAfterConvolutions() * convolutionShapes[3].out;

constexpr std::size_t modelFloats() {
    std::size_t count = 0;
    for (const Shape& shape : convolutionShapes) count += std::size_t(shape.taps) * shape.in * shape.out + shape.out;
    return count + std::size_t(denseInputs) * hidden + hidden + hidden + 1;
}
static_assert(modelFloats() == WAKEWORD_MODEL_FLOATS, "the weights file does not fit the network's shape");

struct Layer {
    Shape shape;
    const float* weights;  // taps x in x out
    const float* bias;
};

struct Network {
    Layer convolutions[std::size(convolutionShapes)];
    const float* dense0Weights;  // denseInputs x hidden
    const float* dense0Bias;
    const float* dense1Weights;  // hidden
    const float* dense1Bias;
};

const Network& network() {
    static const Network net = [] {
        Network n{};
        const float* at = phrase_model::weights().data();
        auto take = [&](std::size_t count) { return std::exchange(at, at + count); };
        for (std::size_t i = 0; i < std::size(convolutionShapes); ++i) {
            const Shape& shape = convolutionShapes[i];
            n.convolutions[i].shape = shape;
            n.convolutions[i].weights = take(std::size_t(shape.taps) * shape.in * shape.out);
            n.convolutions[i].bias = take(std::size_t(shape.out));
        }
        n.dense0Weights = take(std::size_t(denseInputs) * hidden);
        n.dense0Bias = take(hidden);
        n.dense1Weights = take(hidden);
        n.dense1Bias = take(1);
        return n;
    }();
    return net;
}

// One strided convolution over time (zero padding of taps / 2 on each side),
// then ReLU. Input and output are time-major.
std::vector<float> convolve(const Layer& layer, const std::vector<float>& input, int steps, int& outSteps) {
    const Shape& shape = layer.shape;
    const int pad = shape.taps / 2;
    outSteps = (steps + 2 * pad - shape.taps) / shape.stride + 1;
    std::vector<float> output(static_cast<std::size_t>(outSteps) * shape.out);
    for (int t = 0; t < outSteps; ++t) {
        float* y = &output[static_cast<std::size_t>(t) * shape.out];
        for (int o = 0; o < shape.out; ++o) y[o] = layer.bias[o];
        for (int tap = 0; tap < shape.taps; ++tap) {
            const int source = t * shape.stride + tap - pad;
            if (source < 0 || source >= steps) continue;
            const float* x = &input[static_cast<std::size_t>(source) * shape.in];
            const float* w = layer.weights + static_cast<std::size_t>(tap) * shape.in * shape.out;
            for (int i = 0; i < shape.in; ++i, w += shape.out) {
                const float xi = x[i];
                if (xi == 0) continue;  // most inputs after ReLU
                for (int o = 0; o < shape.out; ++o) y[o] += w[o] * xi;
            }
        }
        for (int o = 0; o < shape.out; ++o) y[o] = std::max(y[o], 0.0f);
    }
    return output;
}

}  // namespace

LogMelFrames::LogMelFrames() : window_(frameLength), re_(fftSize), im_(fftSize) {
    for (int i = 0; i < frameLength; ++i) {
        window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / frameLength));
    }
    const double low = mel(lowHz), high = mel(highHz);
    for (int b = 0; b < phraseBands; ++b) {
        const double lo = low + (high - low) * b / (phraseBands + 1);
        const double mid = low + (high - low) * (b + 1) / (phraseBands + 1);
        const double hi = low + (high - low) * (b + 2) / (phraseBands + 1);
        Band band;
        band.first = -1;
        for (int k = 0; k < fftBins; ++k) {
            const double m = mel(static_cast<double>(k) * sampleRate / fftSize);
            const double weight = std::max(0.0, std::min((m - lo) / (mid - lo), (hi - m) / (hi - mid)));
            if (weight <= 0) {
                if (band.first >= 0) break;
                continue;
            }
            if (band.first < 0) band.first = k;
            band.weights.push_back(static_cast<float>(weight));
        }
        if (band.first < 0) band.first = 0;
        bands_.push_back(std::move(band));
    }
}

void LogMelFrames::process(std::span<const std::int16_t> samples, std::vector<float>& out) {
    for (const std::int16_t s : samples) pending_.push_back(static_cast<float>(s) / 32768.0f);
    std::size_t at = 0;
    for (; at + frameLength <= pending_.size(); at += hop) {
        std::fill(re_.begin(), re_.end(), 0.0f);
        std::fill(im_.begin(), im_.end(), 0.0f);
        for (int i = 0; i < frameLength; ++i) re_[i] = pending_[at + i] * window_[i];
        fft(re_, im_);
        for (const Band& band : bands_) {
            float energy = 0;
            for (std::size_t j = 0; j < band.weights.size(); ++j) {
                const int k = band.first + static_cast<int>(j);
                energy += band.weights[j] * (re_[k] * re_[k] + im_[k] * im_[k]);
            }
            out.push_back(std::log(energy + logFloor));
        }
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
}

float phraseProbability(std::span<const float> window) {
    if (window.size() != static_cast<std::size_t>(phraseWindowFrames) * phraseBands) return 0;
    // Each band relative to its mean over the window.
    std::vector<float> x(window.begin(), window.end());
    for (int b = 0; b < phraseBands; ++b) {
        double mean = 0;
        for (int t = 0; t < phraseWindowFrames; ++t) mean += x[static_cast<std::size_t>(t) * phraseBands + b];
        mean /= phraseWindowFrames;
        for (int t = 0; t < phraseWindowFrames; ++t) {
            x[static_cast<std::size_t>(t) * phraseBands + b] -= static_cast<float>(mean);
        }
    }
    int steps = phraseWindowFrames;
    const Network& net = network();
    for (const Layer& layer : net.convolutions) {
        int outSteps = 0;
        x = convolve(layer, x, steps, outSteps);
        steps = outSteps;
    }
    float units[hidden];
    std::copy(net.dense0Bias, net.dense0Bias + hidden, units);
    const float* w = net.dense0Weights;
    for (std::size_t i = 0; i < x.size(); ++i, w += hidden) {
        if (x[i] == 0) continue;
        for (int h = 0; h < hidden; ++h) units[h] += w[h] * x[i];
    }
    float logit = net.dense1Bias[0];
    for (int h = 0; h < hidden; ++h) logit += net.dense1Weights[h] * std::max(units[h], 0.0f);
    return 1.0f / (1.0f + std::exp(-logit));
}

std::optional<float> phraseProbabilityAtRate(std::span<const std::int16_t> audio, double rate) {
    // The last output sample is the last input sample; each one before it
    // lies `rate` input samples earlier, linearly interpolated, so the
    // earliest sample read is ceil(span) before the last. Positions are
    // counted back from the end: the same audio gives the same window
    // wherever it starts.
    const double span = std::ceil(static_cast<double>(phraseWindowSamples - 1) * rate);
    if (rate <= 0 || audio.empty() || span > static_cast<double>(audio.size() - 1)) return std::nullopt;
    std::vector<std::int16_t> played(phraseWindowSamples);
    for (std::size_t m = 0; m < phraseWindowSamples; ++m) {
        const double back = static_cast<double>(m) * rate;
        const double whole = std::ceil(back);
        const std::size_t i = audio.size() - 1 - static_cast<std::size_t>(whole);
        const double fraction = whole - back;
        const double a = audio[i];
        const double b = i + 1 < audio.size() ? audio[i + 1] : a;
        played[phraseWindowSamples - 1 - m] = static_cast<std::int16_t>(std::lround(a + (b - a) * fraction));
    }
    LogMelFrames frames;
    std::vector<float> rows;
    frames.process(played, rows);
    return phraseProbability(rows);
}

float PhraseSpotter::score(std::size_t audioEnd) const {
    const float own = phraseProbability(history_);
    if (own < rescoreFrom_) return own;
    const auto audio = std::span(audio_).first(audioEnd);
    float sum = own;
    int count = 1;
    for (const double rate : rescoreRates) {
        if (const auto probability = phraseProbabilityAtRate(audio, rate)) {
            sum += *probability;
            ++count;
        }
    }
    return sum / static_cast<float>(count);
}

bool PhraseSpotter::process(std::span<const std::int16_t> samples) {
    // Audio for rescoring: the longest rate's window and the samples of a
    // pending frame. Trimmed in steps of a second, not on every call.
    constexpr std::size_t kept =
        static_cast<std::size_t>(phraseWindowSamples * std::ranges::max(rescoreRates)) + 1 + frameLength;
    if (audio_.size() > kept + sampleRate) {
        const std::size_t dropped = audio_.size() - kept;
        audio_.erase(audio_.begin(), audio_.begin() + static_cast<std::ptrdiff_t>(dropped));
        audioStart_ += dropped;
    }
    audio_.insert(audio_.end(), samples.begin(), samples.end());
    fresh_.clear();
    frames_.process(samples, fresh_);
    bool scored = false;
    const std::size_t windowValues = static_cast<std::size_t>(phraseWindowFrames) * phraseBands;
    for (std::size_t at = 0; at < fresh_.size(); at += phraseBands) {
        history_.insert(history_.end(), fresh_.begin() + static_cast<std::ptrdiff_t>(at),
                        fresh_.begin() + static_cast<std::ptrdiff_t>(at + phraseBands));
        if (history_.size() > windowValues) {
            history_.erase(history_.begin(), history_.begin() + phraseBands);
        }
        ++frameCount_;
        if (++framesSinceScore_ >= step && history_.size() == windowValues) {
            framesSinceScore_ = 0;
            // Where the frame just made ends, in audio_.
            const std::uint64_t frameEnd = (frameCount_ - 1) * hop + frameLength;
            peak_ = std::max(peak_, score(static_cast<std::size_t>(frameEnd - audioStart_)));
            scored = true;
        }
    }
    return scored;
}

float PhraseSpotter::takePeak() { return std::exchange(peak_, 0.0f); }

void PhraseSpotter::reset() {
    frames_ = LogMelFrames();
    history_.clear();
    framesSinceScore_ = 0;
    frameCount_ = 0;
    peak_ = 0;
    audio_.clear();
    audioStart_ = 0;
}

float heldScore(std::span<const PhraseScore> scores, std::uint64_t from, int count) {
    float held = 0;
    if (count < 1) return held;
    const auto run = static_cast<std::size_t>(count);
    for (std::size_t first = 0; first + run <= scores.size(); ++first) {
        if (scores[first].frame < from) continue;
        float lowest = scores[first].probability;
        bool consecutive = true;
        for (std::size_t i = first + 1; i < first + run && consecutive; ++i) {
            // Scores are made every `step` frames; a piece of audio may hold
            // one score or none, so the frames of two consecutive ones are
            // less than two steps apart.
            consecutive = scores[i].frame - scores[i - 1].frame < 2 * PhraseSpotter::step;
            lowest = std::min(lowest, scores[i].probability);
        }
        if (consecutive) held = std::max(held, lowest);
    }
    return held;
}

bool heardByModel(std::span<const PhraseScore> scores, std::uint64_t from, double threshold) {
    return scores.size() >= 2 && heldScore(scores.last(2), from, 2) >= threshold;
}

PhraseJudgement judgePhrase(const std::string& transcript, double score, const PhraseRule& rule) {
    std::vector<std::string> words;
    std::istringstream in(transcript);
    for (std::string word; in >> word;) words.push_back(word);
    auto endsPhrase = [&](std::size_t i) {
        return i > 0 && !rule.phrase.empty() && words[i - 1] == rule.phrase.front() &&
               std::find(rule.endings.begin(), rule.endings.end(), words[i]) != rule.endings.end();
    };
    bool searched = false;
    for (std::size_t i = 0; i < words.size(); ++i) searched = searched || endsPhrase(i);
    PhraseJudgement judgement;
    judgement.confirmed = searched && score >= rule.confirm;
    judgement.heard = score >= rule.alone || judgement.confirmed;
    if (judgement.heard == searched) {
        judgement.transcript = transcript;
        return judgement;
    }
    auto add = [&](const std::string& word) {
        if (!judgement.transcript.empty()) judgement.transcript += ' ';
        judgement.transcript += word;
    };
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (judgement.heard || !endsPhrase(i)) add(words[i]);
    }
    if (judgement.heard) {
        for (const std::string& word : rule.phrase) add(word);
    }
    return judgement;
}

}  // namespace wakeword
