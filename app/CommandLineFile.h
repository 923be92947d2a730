#pragma once

#include <optional>

#include <juce_core/juce_core.h>

/** The firmware file a start of the program names on its command line, as a desktop passes it
    (`orv-device-updater FILE.bin`, `Exec=... %f`): the first argument that is not an option.
    The program has no options; an argument that starts with "-" is one it does not know and is
    ignored, never taken as a file, unless it follows "--". A relative path is taken from the
    working directory. Nothing when no argument names a file. */
std::optional<juce::File> fileFromCommandLine (const juce::StringArray& arguments);

/** The argument fileFromCommandLine takes for the file, as written (relative or not). */
std::optional<juce::String> fileArgument (const juce::StringArray& arguments);
