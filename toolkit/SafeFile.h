#pragma once

#include <juce_core/juce_core.h>

#include "toolkit/RegularFile.h"

// Opening and replacing files without the two ways plain file calls go wrong: an open that
// never returns (a named pipe, a device), and a replacement that leaves a cut-off file behind
// when the disk fills up.
namespace juce
{
/** Replaces the whole content of target with size bytes, so that the target holds either its
    old content or all of the new one, even when a write fails half-way: the bytes go to a new
    temporary file in the target's folder, every write and the flush to the disk (fsync) are
    checked, and only then is the temporary file renamed over the target. A new file gets the
    permissions of the one it replaces (or the usual ones, after the umask); an empty folder in
    the target's place gives way. The target's folder must exist.

    On failure the target is left as it was, the temporary file is removed and the result
    names the file and the reason. */
Result replaceFileAtomically (const File& target, const void* data, size_t size);

/** Writes a new file that only its owner may read and write (mode 0600 on Linux), whole or not
    at all, and never over an existing file: the bytes go to a temporary file in the target's
    folder, are flushed to the disk, and the file then takes the target's name only if nothing
    has it (a hard link on Linux, a move that does not replace on Windows). Fails, leaving
    everything as it was, when the target exists. For secret keys. */
Result createFileAtomically (const File& target, const void* data, size_t size);
} // namespace juce
