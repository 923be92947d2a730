#include "toolkit/Utilities.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

namespace juce
{
namespace
{
String printNumber (const char* format, double value)
{
    char text[512] = {};
    std::snprintf (text, sizeof (text), format, value);
    return String (text);
}

String groupedByThousands (double value)
{
    StringArray groups;

    while (value >= 1000.0)
    {
        const auto remainder = std::fmod (value, 1000.0);
        groups.insert (0, printNumber ("%03.0f", remainder));
        value = (value - remainder) / 1000.0;
    }

    if (value > 0.0)
        groups.insert (0, printNumber ("%.0f", value));

    return groups.joinIntoString (",");
}

String sizeWithUnit (double value)
{
    static const char* const units[] = { "B", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB", "BB" };

    if (value < 1024.0)
        return printNumber ("%.0f ", value) + units[0];

    const auto exponent = (int) (std::log (value) / std::log (1024.0));

    if (exponent >= (int) std::size (units))
        return "too large";

    const auto mantissa = value / std::pow (1024.0, exponent);
    const char* format = mantissa > 100.0 ? "%.1f " : (mantissa > 10.0 ? "%.2f " : "%.3f ");
    return printNumber (format, mantissa) + units[exponent];
}
} // namespace

String formatSize (double value, bool groupThousands)
{
    // Both forms end in a conversion to an integer (the unit's index) or print digit groups,
    // neither of which means anything for these: not a number is no size, infinity is beyond
    // every unit.
    if (std::isnan (value) || value == -std::numeric_limits<double>::infinity())
        return {};

    if (value == std::numeric_limits<double>::infinity())
        return "too large";

    return (groupThousands ? groupedByThousands (value) : sizeWithUnit (value)).trim();
}

String toBinaryString (uint32 value, int numBits)
{
    String text;

    for (int bit = numBits - 1, written = 1; bit >= 0; --bit, ++written)
    {
        // Positions above bit 31 read as 0 instead of shifting a 32-bit value too far.
        const bool set = bit < 32 && ((value >> bit) & 1u) != 0;
        text << (set ? "1" : "0");

        if (written % 4 == 0)
            text << " ";
    }

    return text.trim();
}

String toLegalPath (const String& path)
{
    // "/" stands for the system's separator (a backslash on Windows), which
    // createLegalPathName keeps: every element of the path loses the characters that are
    // illegal in file names while the structure stays.
    return File::createLegalPathName (path.replace ("/", File::getSeparatorString()));
}

String appDataPath (const String& relativePath)
{
    // Only the caller's part is made legal: the folder the system reports is already a
    // real path and removing characters from it would point somewhere else.
    const auto base = File::getSpecialLocation (File::userApplicationDataDirectory).getFullPathName();
    return (base + File::getSeparatorString() + toLegalPath (relativePath)).substring (0, 1024);
}

double millisecondsInMinute()
{
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<milliseconds> (system_clock::now().time_since_epoch()).count();
    return (double) (sinceEpoch % 60000);
}
} // namespace juce
