#include "tools/CommandLine.h"

#include <cmath>
#include <limits>

namespace orv::tools
{
std::optional<uint16_t> parseHexId (const juce::String& text)
{
    auto digits = text.trim();

    if (digits.startsWithIgnoreCase ("0x"))
        digits = digits.substring (2);

    if (digits.isEmpty() || digits.length() > 4 || ! digits.containsOnly ("0123456789abcdefABCDEF"))
        return std::nullopt;

    return (uint16_t) digits.getHexValue32();
}

std::optional<int32_t> parseInt32 (const juce::String& text)
{
    const auto trimmed = text.trim();
    const auto digits = trimmed.startsWithChar ('-') || trimmed.startsWithChar ('+') ? trimmed.substring (1) : trimmed;

    // More than ten digits cannot fit, and getLargeIntValue would overflow on very long input.
    if (digits.isEmpty() || digits.length() > 10 || ! digits.containsOnly ("0123456789"))
        return std::nullopt;

    const auto value = trimmed.getLargeIntValue();

    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        return std::nullopt;

    return (int32_t) value;
}

std::optional<double> parseSeconds (const juce::String& text)
{
    const auto trimmed = text.trim();

    const auto digits = trimmed.removeCharacters (".");

    if (digits.isEmpty() || ! digits.containsOnly ("0123456789") || trimmed.length() - digits.length() > 1)
        return std::nullopt;

    const auto value = trimmed.getDoubleValue();

    // A day is far beyond any sensible wait and keeps the millisecond count inside an int.
    if (! std::isfinite (value) || value > 86400.0)
        return std::nullopt;

    return value;
}
} // namespace orv::tools
