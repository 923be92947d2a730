#pragma once

#include <optional>

#include <juce_core/juce_core.h>

/** The file a drop onto the window chooses: exactly one, and not a folder. Several files, or a
    folder, choose nothing (the window then says that what it was given is no firmware file). */
std::optional<juce::File> droppedFirmwareFile (const juce::StringArray& paths);
