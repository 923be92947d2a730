#pragma once

#include <cstddef>
#include <cstdint>

#include <juce_core/juce_core.h>

// How ids and bytes are written for people and scripts: lower-case hexadecimal, fixed width.
namespace orv
{
/** Four digits, no prefix: 0x9527 gives "9527", 0x0a gives "000a". */
juce::String hexId (uint16_t id);

/** Two digits a byte, `separator` between them (none after the last); empty for no bytes. */
juce::String hexBytes (const uint8_t* bytes, size_t count, const char* separator = " ");
} // namespace orv
