#pragma once

#include <functional>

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

/** Appends bytes to the file being written; false once a write failed (the writer then stops). */
using WritePiece = std::function<bool (const void* data, size_t size)>;

/** New content that is not in memory whole: `produce` writes all of it through the WritePiece
    it is given and returns an empty text, or the reason it could not. `confirm`, when set, is
    shown the complete temporary file (flushed and closed) before it takes the target's name,
    and may refuse it with a reason; a source that can change while it is copied is checked
    there. */
struct PieceSource
{
    std::function<String (const WritePiece& write)> produce;
    std::function<String (const File& written)> confirm;
};

/** replaceFileAtomically for content written in pieces: the same guarantees. A reason returned
    by the source's produce or confirm is the result's message as it stands. */
Result replaceFileAtomically (const File& target, const PieceSource& source);

/** A source that writes `size` bytes of memory in one piece; they must outlive the source. */
PieceSource contentInMemory (const void* data, size_t size);

/** Writes a new file that only its owner may read and write (mode 0600 on Linux; on Windows an
    access list, not inherited, that names only the user running the program), whole or not
    at all, and never over an existing file: the bytes go to a temporary file in the target's
    folder, are flushed to the disk, and the file then takes the target's name only if nothing
    has it (a hard link on Linux, a move that does not replace on Windows). Fails, leaving
    everything as it was, when the target exists. For secret keys. */
Result createFileAtomically (const File& target, const void* data, size_t size);
} // namespace juce
