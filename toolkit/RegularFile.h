#pragma once

#include <juce_core/juce_core.h>

namespace juce
{
/** True when file names a regular file (symbolic links followed). Folders, named pipes,
    sockets and device nodes are not: opening one to read can block until another process
    writes to it, or deliver bytes without end. */
bool isRegularFile (const File& file);
} // namespace juce
