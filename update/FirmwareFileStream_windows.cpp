#include "update/FirmwareFile.h"

#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

namespace orv::firmware
{
namespace
{
bool isOrdinaryFile (DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES
           && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// Pipes, consoles and devices are reached through the device namespace ("\\?\pipe\name",
// "\\?\GLOBALROOT\Device\Null"), which holds no files; Windows does not always tell their
// type without opening them, and opening a pipe connects to its server. Only a drive ("\\?\C:\")
// or a network share ("\\?\UNC\") there names a file.
bool isInDeviceNamespace (const juce::String& path)
{
    if (path.startsWith ("\\\\.\\"))
        return true;

    if (! path.startsWith ("\\\\?\\"))
        return false;

    const auto rest = path.substring (4);
    const bool drive = rest.length() >= 3 && juce::CharacterFunctions::isLetter (rest[0]) && rest[1] == ':'
                       && rest[2] == '\\';
    return ! drive && ! rest.startsWithIgnoreCase ("UNC\\");
}
} // namespace

FirmwareFileStream::FirmwareFileStream (const juce::File& file)
{
    const auto path = file.getFullPathName();

    if (isInDeviceNamespace (path))
    {
        failure = { Refusal::notRegularFile, "not a regular file" };
        return;
    }

    // The wide-character calls: a user name outside the ANSI code page is part of the path.
    // The type is looked at before the open, which would connect to a named pipe's server or
    // have effects on a device, and again on what was opened, in case the path changed in
    // between.
    if (path.isEmpty() || ! isOrdinaryFile (GetFileAttributesW (path.toWideCharPointer())))
    {
        failure = describeOpenFailure (file);
        return;
    }

    // Others may read the file meanwhile but not change it: the length taken here stays true
    // for the whole transfer. The handle is not inherited by programs started meanwhile.
    const auto handle = CreateFileW (path.toWideCharPointer(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);

    if (handle == INVALID_HANDLE_VALUE)
    {
        failure = { Refusal::cannotBeRead, "cannot be read" };
        return;
    }

    BY_HANDLE_FILE_INFORMATION info {};
    LARGE_INTEGER size {};

    if (GetFileType (handle) != FILE_TYPE_DISK || ! GetFileInformationByHandle (handle, &info)
        || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || ! GetFileSizeEx (handle, &size))
    {
        CloseHandle (handle);
        failure = { Refusal::notRegularFile, "not a regular file" };
        return;
    }

    fd = _open_osfhandle ((intptr_t) handle, _O_RDONLY | _O_BINARY);

    if (fd < 0)
    {
        CloseHandle (handle);
        failure = { Refusal::cannotBeRead, "cannot be read" };
        return;
    }

    length = (juce::int64) size.QuadPart;
}

FirmwareFileStream::~FirmwareFileStream()
{
    if (fd >= 0)
        _close (fd);   // closes the handle too
}

int FirmwareFileStream::read (void* destBuffer, int maxBytesToRead)
{
    if (fd < 0 || maxBytesToRead <= 0)
        return 0;

    // A read at an offset of its own, as pread does: the stream's position is its own, never
    // the handle's.
    OVERLAPPED at {};
    at.Offset = (DWORD) ((juce::uint64) position & 0xffffffffu);
    at.OffsetHigh = (DWORD) ((juce::uint64) position >> 32);
    DWORD got = 0;

    if (! ReadFile ((HANDLE) _get_osfhandle (fd), destBuffer, (DWORD) maxBytesToRead, &got, &at) || got == 0)
        return 0;

    position += (juce::int64) got;
    return (int) got;
}
} // namespace orv::firmware
