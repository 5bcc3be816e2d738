#include "phrase_model.h"

#include <bit>

// Defined by phrase_model_data.S, which holds the weights file as it is.
extern "C" const float wakeword_phrase_model[];

namespace wakeword::phrase_model {

static_assert(std::endian::native == std::endian::little, "the weights file is little-endian");

std::span<const float> weights() { return {wakeword_phrase_model, WAKEWORD_MODEL_FLOATS}; }

std::span<const std::byte> bytes() { return std::as_bytes(weights()); }

}  // namespace wakeword::phrase_model
