#pragma once

#include <juce_core/juce_core.h>

namespace juce
{
/** True when file names a regular file: not a folder, and not a pipe or device node, whose
    opening could block until someone wrote to it. */
bool isRegularFile (const File& file);
} // namespace juce
