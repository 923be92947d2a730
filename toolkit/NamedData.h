#pragma once

#include <juce_core/juce_core.h>

// Named data files: one block of bytes stored under a name, in a small self-describing file.
// Layout, all integers 32-bit little-endian:
//   totalLength (= file size) | nameLength | name (UTF-8, no terminator) | dataLength | data
namespace juce
{
/** Replaces filePath (the data folder path when empty) with name and size bytes of data,
    creating missing folders. The file is replaced whole or not at all (see
    replaceFileAtomically): false when it could not be written and keeps its old content. */
bool writeNamedData (const String& name, const void* data, int size, const String& filePath);

/** Reads the data stored under name in filePath (the data folder path when empty).
    With size <= 0 returns the stored data length and reads nothing; otherwise reads up to
    size bytes (never beyond the end of the file) into buffer and returns the count read.
    -1 when the file is missing or not a regular file (a folder, a named pipe, a device), its
    length field differs from its size, the stored name is longer than 255 bytes or is not
    exactly name. */
int readNamedData (const String& name, void* buffer, int size, const String& filePath);

/** writeNamedData for the file fileName inside the data folder. */
bool writeNamedDataFile (const String& name, const void* data, int size, const String& fileName);

/** readNamedData for the file fileName inside the data folder. */
int readNamedDataFile (const String& name, void* buffer, int size, const String& fileName);
} // namespace juce
