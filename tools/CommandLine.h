#pragma once

#include <cstdint>
#include <optional>

#include <juce_core/juce_core.h>

// Values of command-line options, shared by orv-fwtool and orv-flash. Each returns nothing
// for text that is not entirely the value asked for, so a typo is reported, never half-read.
namespace orv::tools
{
/** A 16-bit USB id in hex, with or without "0x": "9527", "0xC157". */
std::optional<uint16_t> parseHexId (const juce::String& text);

/** A decimal integer that fits in 32 signed bits. */
std::optional<int32_t> parseInt32 (const juce::String& text);

/** A non-negative number of seconds, decimal, a fraction allowed ("2", "0.5"). */
std::optional<double> parseSeconds (const juce::String& text);
} // namespace orv::tools
