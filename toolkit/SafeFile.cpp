#include "toolkit/SafeFile.h"

namespace juce
{
PieceSource contentInMemory (const void* data, size_t size)
{
    // The write's own error replaces this text in the result.
    return { [data, size] (const WritePiece& write)
             { return write (data, size) ? String() : String ("the content could not be written"); },
             {} };
}

Result replaceFileAtomically (const File& target, const void* data, size_t size)
{
    return replaceFileAtomically (target, contentInMemory (data, size));
}
} // namespace juce
