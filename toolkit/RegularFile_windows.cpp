#include "toolkit/RegularFile.h"

#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>

namespace juce
{
bool isRegularFile (const File& file)
{
    // The wide-character call: a user name outside the ANSI code page is part of the path.
    const auto attributes = GetFileAttributesW (file.getFullPathName().toWideCharPointer());

    return attributes != INVALID_FILE_ATTRIBUTES
           && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}
} // namespace juce
