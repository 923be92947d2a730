#include "toolkit/Utilities.h"

#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>

namespace juce
{
bool runCommand (const String& commandLine)
{
    if (commandLine.trim().isEmpty())
        return false;

    // WinExec takes the command line in the system's ANSI code page.
    const auto* wide = commandLine.toWideCharPointer();
    const int size = WideCharToMultiByte (CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);

    if (size <= 0)
        return false;

    HeapBlock<char> ansi ((size_t) size, true);
    WideCharToMultiByte (CP_ACP, 0, wide, -1, ansi.get(), size, nullptr, nullptr);

    // Values above 31 mean the program started; below are the failures (0: out of resources,
    // ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_BAD_FORMAT).
    return WinExec (ansi.get(), SW_SHOW) > 31;
}
} // namespace juce
