#include "toolkit/SafeFile.h"

#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>
#include <sddl.h>

#include <atomic>
#include <memory>
#include <vector>

namespace juce
{
namespace
{
String reasonFor (DWORD error)
{
    wchar_t* text = nullptr;
    const auto length = FormatMessageW (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t*> (&text), 0, nullptr);
    String reason;

    if (length > 0 && text != nullptr)
        reason = String (text, (size_t) length).trim();

    if (text != nullptr)
        LocalFree (text);

    return reason.isNotEmpty() ? reason : "error " + String ((int64) error);
}

Result failure (const File& target, const String& what, DWORD error)
{
    return Result::fail ("cannot " + what + " " + target.getFullPathName() + ": " + reasonFor (error));
}

// A name nobody else uses at the moment: the temporary file is created exclusively, so two
// writers (or a leftover from a killed one) never share it.
String temporaryNameFor (const File& target)
{
    static std::atomic<uint32> counter { 0 };
    return "." + target.getFileName() + ".tmp-" + String ((int64) GetCurrentProcessId()) + "-" + String (++counter)
           + "-" + String::toHexString (Random::getSystemRandom().nextInt());
}

bool writeAll (HANDLE handle, const void* data, size_t size, DWORD& error)
{
    auto* bytes = static_cast<const char*> (data);

    while (size > 0)
    {
        // WriteFile takes a 32-bit count.
        const auto chunk = (DWORD) jmin<size_t> (size, (size_t) 1 << 30);
        DWORD written = 0;

        if (! WriteFile (handle, bytes, chunk, &written, nullptr))
        {
            error = GetLastError();
            return false;
        }

        // A write that takes nothing without an error would loop for ever.
        if (written == 0)
        {
            error = ERROR_WRITE_FAULT;
            return false;
        }

        bytes += written;
        size -= written;
    }

    return true;
}

/** A security descriptor whose access list lets only the user running the program in (and no
    one inherits into it): what a secret key gets, as mode 0600 does on Linux. Null when it
    cannot be made; the key is then not written. */
std::unique_ptr<void, decltype (&LocalFree)> ownerOnlyDescriptor()
{
    std::unique_ptr<void, decltype (&LocalFree)> none { nullptr, &LocalFree };
    HANDLE token = nullptr;

    if (! OpenProcessToken (GetCurrentProcess(), TOKEN_QUERY, &token))
        return none;

    DWORD size = 0;
    GetTokenInformation (token, TokenUser, nullptr, 0, &size);
    std::vector<uint8_t> user (size);
    wchar_t* sidText = nullptr;
    const bool known = size > 0 && GetTokenInformation (token, TokenUser, user.data(), size, &size) &&
                       ConvertSidToStringSidW (reinterpret_cast<TOKEN_USER*> (user.data())->User.Sid, &sidText);
    CloseHandle (token);

    if (! known)
        return none;

    // P: protected, so that nothing the folder grants is inherited; FA: all access.
    const auto sddl = String ("D:P(A;;FA;;;") + String (sidText) + ")";
    LocalFree (sidText);
    PSECURITY_DESCRIPTOR descriptor = nullptr;

    if (! ConvertStringSecurityDescriptorToSecurityDescriptorW (sddl.toWideCharPointer(), SDDL_REVISION_1, &descriptor,
                                                                nullptr))
        return none;

    return { descriptor, &LocalFree };
}

// A temporary file in the target's folder, created exclusively, that holds what `produce`
// wrote, flushed to the disk and closed; removed again on failure. What is then done with it
// (moved over the target, or to a name nothing has) is the caller's.
Result writeTemporary (const File& target, const std::function<String (const WritePiece&)>& produce, File& temporary,
                       PSECURITY_DESCRIPTOR descriptor = nullptr)
{
    SECURITY_ATTRIBUTES attributes { sizeof (SECURITY_ATTRIBUTES), descriptor, FALSE };
    auto handle = INVALID_HANDLE_VALUE;
    DWORD error = 0;

    for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt)
    {
        temporary = target.getParentDirectory().getChildFile (temporaryNameFor (target));
        handle =
            CreateFileW (temporary.getFullPathName().toWideCharPointer(), GENERIC_WRITE, 0,
                         descriptor != nullptr ? &attributes : nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        error = GetLastError();

        if (handle == INVALID_HANDLE_VALUE && error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            break;
    }

    if (handle == INVALID_HANDLE_VALUE)
        return failure (target, "write", error);

    error = 0;
    const auto refusal =
        produce ([&] (const void* data, size_t size) { return error == 0 && writeAll (handle, data, size, error); });
    bool written = error == 0 && refusal.isEmpty();
    written = written && (FlushFileBuffers (handle) || (error = GetLastError(), false));
    written = (CloseHandle (handle) || (error = GetLastError(), false)) && written;

    if (written)
        return Result::ok();

    DeleteFileW (temporary.getFullPathName().toWideCharPointer());
    return error == 0 ? Result::fail (refusal) : failure (target, "write", error);
}
} // namespace

Result replaceFileAtomically (const File& target, const PieceSource& source)
{
    const auto targetPath = target.getFullPathName();

    if (targetPath.isEmpty())
        return Result::fail ("no file to write");

    File temporary;

    if (const auto written = writeTemporary (target, source.produce, temporary); written.failed())
        return written;

    const auto temporaryPath = temporary.getFullPathName();

    if (source.confirm != nullptr)
        if (const auto refusal = source.confirm (temporary); refusal.isNotEmpty())
        {
            DeleteFileW (temporaryPath.toWideCharPointer());
            return Result::fail (refusal);
        }

    // WRITE_THROUGH: the call returns once the new name is on the disk, as the folder's sync
    // makes sure on Linux.
    const auto move = [&]
    {
        return MoveFileExW (temporaryPath.toWideCharPointer(), targetPath.toWideCharPointer(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               != 0;
    };
    auto renamed = move();
    auto error = renamed ? 0 : GetLastError();

    // A file never replaces a folder by a move; an empty one is removed first, as a file that
    // was deleted and written again would be. A folder with content stays and the write fails.
    if (! renamed && target.isDirectory() && RemoveDirectoryW (targetPath.toWideCharPointer()))
    {
        renamed = move();
        error = renamed ? 0 : GetLastError();
    }

    if (! renamed)
    {
        DeleteFileW (temporaryPath.toWideCharPointer());
        return failure (target, "replace", error);
    }

    return Result::ok();
}

Result createFileAtomically (const File& target, const void* data, size_t size)
{
    const auto targetPath = target.getFullPathName();

    if (targetPath.isEmpty())
        return Result::fail ("no file to write");

    if (target.exists())
        return Result::fail ("cannot write " + targetPath + ": it exists and is not overwritten");

    // Only its owner may read a secret key: the access list is given when the file is made,
    // so the key is never readable by the folder's other users, not even for a moment. A move
    // within the folder keeps it.
    const auto ownerOnly = ownerOnlyDescriptor();

    if (ownerOnly == nullptr)
        return failure (target, "write", GetLastError());

    File temporary;
    const auto written = writeTemporary (target, contentInMemory (data, size).produce, temporary, ownerOnly.get());

    if (written.failed())
        return written;

    // Without MOVEFILE_REPLACE_EXISTING the move fails when the target appeared meanwhile.
    if (! MoveFileExW (temporary.getFullPathName().toWideCharPointer(), targetPath.toWideCharPointer(),
                       MOVEFILE_WRITE_THROUGH))
    {
        const auto error = GetLastError();
        DeleteFileW (temporary.getFullPathName().toWideCharPointer());
        return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS
                   ? Result::fail ("cannot write " + targetPath + ": it exists and is not overwritten")
                   : failure (target, "write", error);
    }

    return Result::ok();
}
} // namespace juce
