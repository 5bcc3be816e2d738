// Processor time of the wake-phrase model: one second of audio (100 frames,
// ten scores) through PhraseSpotter, as it runs (noise scores low and is not
// rescored) and with every score rescored at the other rates (the most a
// second can cost), and one score alone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "phrase_spotter.h"

namespace {

std::vector<std::int16_t> noise(std::size_t count) {
    std::vector<std::int16_t> samples(count);
    std::uint32_t state = 1;
    for (auto& sample : samples) {
        state = state * 1664525u + 1013904223u;
        sample = static_cast<std::int16_t>(static_cast<int>(state >> 16) % 2001 - 1000);
    }
    return samples;
}

void BM_SpotterSecondOfAudio(benchmark::State& state) {
    const bool rescoreAll = state.range(0) != 0;
    wakeword::PhraseSpotter spotter(rescoreAll ? 0.0f : 0.5f);
    const auto warm = noise(32000);
    spotter.process(warm);
    const auto second = noise(16000);
    for (auto _ : state) {
        spotter.process(second);
        benchmark::DoNotOptimize(spotter.takePeak());
    }
    state.SetLabel(rescoreAll ? "per second of audio, every score rescored" : "per second of audio");
}
BENCHMARK(BM_SpotterSecondOfAudio)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SpotterOneScore(benchmark::State& state) {
    std::vector<float> window(std::size_t{wakeword::phraseWindowFrames} * wakeword::phraseBands);
    for (std::size_t i = 0; i < window.size(); ++i) window[i] = static_cast<float>(std::sin(0.37 * i));
    for (auto _ : state) benchmark::DoNotOptimize(wakeword::phraseProbability(window));
}
BENCHMARK(BM_SpotterOneScore)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
