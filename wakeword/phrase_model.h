#pragma once

#include <cstddef>
#include <span>

// The wake-phrase model's trained weights, embedded into the program when it
// is built from model/hey_orvane.weights (described by model/hey_orvane.json):
// 32-bit little-endian floats, the arrays one after another. Convolutions are
// stored tap x input x output with their batch normalisation folded in; the
// first dense layer input x output, its input the last convolution's output
// time-major.
namespace wakeword::phrase_model {

// Every weight, in the file's order.
std::span<const float> weights();

// The same, as the bytes of the file.
std::span<const std::byte> bytes();

}  // namespace wakeword::phrase_model
