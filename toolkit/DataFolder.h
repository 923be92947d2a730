#pragma once

#include <juce_core/juce_core.h>

// One process-wide data folder below the user's documents folder, and whole-file reads
// and writes of small files inside it. Set the folder on the message thread before use.
namespace juce
{
/** Makes <documents>/<subFolder>/ (each "/" becomes the platform separator), creates it
    if missing, and sets the data folder path to it followed by fileName. */
void setDataFolder (const String& subFolder, const String& fileName);

/** Creates fullPath as a folder and makes it the data folder path unchanged. */
void setDataFolderPath (const String& fullPath);

/** The current data folder path (empty until one of the setters ran). */
String getDataFolderPath();

/** Reads up to size bytes of <data folder>/<fileName>. Returns the count read; with size
    <= 0 the file's size; -1 when no such file exists (a folder counts as missing). */
int readFile (void* buffer, int size, const String& fileName);

/** Replaces the whole content of <data folder>/<fileName> with size bytes (creating the
    file and its folders when missing); size 0 (or less) leaves no file. The file is replaced
    whole or not at all (see replaceFileAtomically): true when it holds the new bytes (or, for
    size 0, is gone), false when the write failed and the old content, if any, is still there. */
bool writeFile (const void* data, int size, const String& fileName);

/** The file that readFile/writeFile use for fileName. */
File dataFolderFile (const String& fileName);
} // namespace juce
