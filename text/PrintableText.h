#pragma once

#include <juce_core/juce_core.h>

namespace orv
{
/** The text with everything that could take over a terminal or hide text written as an
    escape: C0 and C1 controls and DEL as a backslash, x and two hex digits, invisible format
    characters (bidirectional overrides and isolates, zero-width characters, byte order mark)
    as a backslash, u and four hex digits, and the backslash itself doubled, so that no text
    can pass for an escape. Line breaks are escaped too: split a text into lines first to keep
    them. Every text from outside the program (a file's fields, a device's strings, a key's
    name, a refusal quoting them) goes through this before it is printed or shown. */
juce::String printable (const juce::String& text);

/** printable() for a path a user may copy (a Windows path, a device interface path): its
    backslashes stay single, so that the path printed is the path to type. */
juce::String printablePath (const juce::String& path);
} // namespace orv
