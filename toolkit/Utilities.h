#pragma once

#include <juce_core/juce_core.h>

// Small text, path, clock and process helpers shared by applications built on the toolkit.
namespace juce
{
/** With groupThousands: the integer part grouped by thousands with "," (1234567 gives
    "1,234,567"; 0 or below gives ""). Without: a size with a binary unit, "512 B",
    "1.000 KB", "100.00 KB", "1024.0 KB", or "too large" beyond the last unit. In both forms
    infinity gives "too large", and not-a-number and minus infinity give "". */
String formatSize (double value, bool groupThousands);

/** The lowest numBits bits of value, highest first, with a space after every fourth
    digit and the result trimmed: (0xA5, 8) gives "1010 0101"; 0 or fewer bits give "". */
String toBinaryString (uint32 value, int numBits);

/** path with every element made legal as a file name (illegal characters removed), "/"
    kept as the separator, cut to 1024 characters. */
String toLegalPath (const String& path);

/** toLegalPath of <user application data folder>/<relativePath>. */
String appDataPath (const String& relativePath);

/** Milliseconds since the start of the current UTC minute (0 to 59999). */
double millisecondsInMinute();

/** Starts commandLine as a new process without waiting for it. True when it was started. */
bool runCommand (const String& commandLine);
} // namespace juce
