/*
 * Writes a 16-bit id as four lower-case hex digits, and a byte array as two-digit hex pairs joined
 * by a separator.
 */
#include "text/HexText.h"

#include <cstring>

namespace orv
{
juce::String hexId (uint16_t id)
{
    return juce::String::toHexString ((int) id).paddedLeft ('0', 4);
}

juce::String hexBytes (const uint8_t* bytes, size_t count, const char* separator)
{
    juce::String text;
    text.preallocateBytes (count * (2 + std::strlen (separator)));

    for (size_t i = 0; i < count; ++i)
    {
        if (i > 0)
            text << separator;
        // A byte of 0x0a gives "a", padded to "0a".
        text << juce::String::toHexString ((int) bytes[i]).paddedLeft ('0', 2);
    }

    return text;
}
} // namespace orv
