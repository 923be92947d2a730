#include "trust/TrustFile.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace orv::firmware
{
TrustFileRead readTrustFile (const juce::File& file, juce::int64 largest)
{
    TrustFileRead result;
    const auto path = file.getFullPathName();

    if (path.isEmpty())
        return result;

    // The device namespace holds pipes and devices, never a policy or a key.
    if (path.startsWith ("\\\\.\\") || path.startsWith ("\\\\?\\"))
        return TrustFileRead::refusal ("is not a regular file");

    // A folder cannot be opened as a file at all: its type is told from its attributes.
    const auto attributes = GetFileAttributesW (path.toWideCharPointer());

    if (attributes == INVALID_FILE_ATTRIBUTES)
    {
        const auto error = GetLastError();

        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return result;

        return TrustFileRead::refusal ("cannot be read (Windows error " + juce::String ((int) error) + ")");
    }

    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
        return TrustFileRead::refusal ("is not a regular file");

    const auto handle = CreateFileW (path.toWideCharPointer(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);

    if (handle == INVALID_HANDLE_VALUE)
    {
        const auto error = GetLastError();

        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return result;

        return TrustFileRead::refusal ("cannot be read (Windows error " + juce::String ((int) error) + ")");
    }

    struct Closer
    {
        HANDLE handle;
        ~Closer() { CloseHandle (handle); }
    } closer { handle };

    BY_HANDLE_FILE_INFORMATION info {};
    LARGE_INTEGER size {};

    if (GetFileType (handle) != FILE_TYPE_DISK || ! GetFileInformationByHandle (handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || ! GetFileSizeEx (handle, &size))
        return TrustFileRead::refusal ("is not a regular file");

    if (size.QuadPart > largest)
        return TrustFileRead::refusal ("is larger than " + juce::String (largest) + " bytes");

    result.bytes.setSize ((size_t) largest + 1);
    auto* data = static_cast<char*> (result.bytes.getData());
    size_t done = 0;

    while (done < result.bytes.getSize())
    {
        DWORD got = 0;

        if (! ReadFile (handle, data + done, (DWORD) (result.bytes.getSize() - done), &got, nullptr))
            return TrustFileRead::refusal ("cannot be read (Windows error " + juce::String ((int) GetLastError()) + ")");

        if (got == 0)
            break;

        done += got;
    }

    if ((juce::int64) done > largest)
        return TrustFileRead::refusal ("is larger than " + juce::String (largest) + " bytes");

    result.bytes.setSize (done);
    result.state = TrustFileRead::State::read;
    return result;
}

juce::String untrustedFolderReason (const juce::File&)
{
    // The installer gives the program's folder its permissions; who may write there is not
    // judged from the file's access list yet.
    return {};
}
} // namespace orv::firmware
