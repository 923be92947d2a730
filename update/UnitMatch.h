#pragma once

#include <juce_core/juce_core.h>

namespace orv::firmware
{
/** Whether a connected unit on a file's ids is the unit the file is for: the one rule that the
    window's device match, its device list, orv-flash's choice of a unit, its --device check and
    --list all follow. The strings are compared (exactly, case and all) only when the file gives
    both: a file that leaves either empty names every unit on its ids. */
bool isFilesUnit (const juce::String& fileManufacturer, const juce::String& fileProduct,
                  const juce::String& unitManufacturer, const juce::String& unitProduct);
} // namespace orv::firmware
