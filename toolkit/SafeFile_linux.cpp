#include "toolkit/SafeFile.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace juce
{
namespace
{
String reasonFor (int error)
{
    return String (std::system_category().message (error));
}

Result failure (const File& target, const String& what, int error)
{
    return Result::fail ("cannot " + what + " " + target.getFullPathName() + ": " + reasonFor (error));
}

// A name nobody else uses at the moment: the temporary file is created exclusively, so two
// writers (or a leftover from a killed one) never share it.
String temporaryNameFor (const File& target)
{
    static std::atomic<uint32> counter { 0 };
    return "." + target.getFileName() + ".tmp-" + String ((int) ::getpid()) + "-" + String (++counter) + "-"
           + String::toHexString (Random::getSystemRandom().nextInt());
}

bool writeAll (int fd, const void* data, size_t size, int& error)
{
    auto* bytes = static_cast<const char*> (data);

    while (size > 0)
    {
        const auto written = ::write (fd, bytes, size);

        if (written < 0)
        {
            if (errno == EINTR)
                continue;

            error = errno;
            return false;
        }

        // A write that takes nothing without an error would loop for ever.
        if (written == 0)
        {
            error = EIO;
            return false;
        }

        bytes += written;
        size -= (size_t) written;
    }

    return true;
}

void syncFolder (const File& folder)
{
    // Makes the rename itself survive a power cut. The new content is complete either way,
    // so a folder that cannot be synced is not a failed write.
    const auto fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (fd >= 0)
    {
        (void) ::fsync (fd);
        (void) ::close (fd);
    }
}

// A temporary file in the target's folder, created exclusively with `mode` (after the umask,
// or exactly when `exactMode`), that holds what `produce` wrote, flushed to the disk and
// closed; removed again on failure. What is then done with it (renamed over the target,
// linked to it) is the caller's.
Result writeTemporary (const File& target, mode_t mode, bool exactMode,
                       const std::function<String (const WritePiece&)>& produce, File& temporary)
{
    int fd = -1;

    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        temporary = target.getParentDirectory().getChildFile (temporaryNameFor (target));
        fd = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);

        if (fd < 0 && errno != EEXIST)
            break;
    }

    if (fd < 0)
        return failure (target, "write", errno);

    int error = 0;
    // The umask may only take permissions away; an explicit mode states the intent, and a
    // replacement keeps the permissions of the file it replaces.
    bool written = ! exactMode || ::fchmod (fd, mode) == 0 || (error = errno, false);
    String refusal;

    if (written)
    {
        refusal =
            produce ([&] (const void* data, size_t size) { return error == 0 && writeAll (fd, data, size, error); });
        written = error == 0 && refusal.isEmpty();
    }

    // A file system that has no sync at all (EINVAL) holds the bytes as well as it can.
    written = written && (::fsync (fd) == 0 || errno == EINVAL || (error = errno, false));
    // close can report a write-back failure that fsync did not (on network file systems).
    written = (::close (fd) == 0 || (error = errno, false)) && written;

    if (written)
        return Result::ok();

    (void) ::unlink (temporary.getFullPathName().toRawUTF8());
    return error == 0 ? Result::fail (refusal) : failure (target, "write", error);
}
Result createExclusively (const File& target, const void* data, size_t size)
{
    const auto targetPath = target.getFullPathName();
    const int fd = ::open (targetPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);

    if (fd < 0)
    {
        const auto error = errno;
        return error == EEXIST ? Result::fail ("cannot write " + targetPath + ": it exists and is not overwritten")
                               : failure (target, "write", error);
    }

    int error = 0;
    bool written = writeAll (fd, data, size, error);
    written = written && (::fsync (fd) == 0 || errno == EINVAL || (error = errno, false));
    written = (::close (fd) == 0 || (error = errno, false)) && written;

    if (! written)
    {
        (void) ::unlink (targetPath.toRawUTF8());
        return failure (target, "write", error);
    }

    syncFolder (target.getParentDirectory());
    return Result::ok();
}
} // namespace

Result replaceFileAtomically (const File& target, const PieceSource& source)
{
    const auto targetPath = target.getFullPathName();

    if (targetPath.isEmpty())
        return Result::fail ("no file to write");

    const auto folder = target.getParentDirectory();
    struct stat existing;
    const bool replacesFile = ::stat (targetPath.toRawUTF8(), &existing) == 0 && S_ISREG (existing.st_mode);
    const auto mode = replacesFile ? (mode_t) (existing.st_mode & 07777) : (mode_t) 0666;

    File temporary;

    if (const auto written = writeTemporary (target, mode, replacesFile, source.produce, temporary); written.failed())
        return written;

    const auto temporaryPath = temporary.getFullPathName();

    if (source.confirm != nullptr)
        if (const auto refusal = source.confirm (temporary); refusal.isNotEmpty())
        {
            (void) ::unlink (temporaryPath.toRawUTF8());
            return Result::fail (refusal);
        }

    auto renamed = ::rename (temporaryPath.toRawUTF8(), targetPath.toRawUTF8()) == 0;

    // A file never replaces a folder by rename; an empty one is removed first, as a file that
    // was deleted and written again would be. A folder with content stays and the write fails.
    if (! renamed && errno == EISDIR && ::rmdir (targetPath.toRawUTF8()) == 0)
        renamed = ::rename (temporaryPath.toRawUTF8(), targetPath.toRawUTF8()) == 0;

    if (! renamed)
    {
        const auto error = errno;
        (void) ::unlink (temporaryPath.toRawUTF8());
        return failure (target, "replace", error);
    }

    syncFolder (folder);
    return Result::ok();
}

Result createFileAtomically (const File& target, const void* data, size_t size)
{
    const auto targetPath = target.getFullPathName();

    if (targetPath.isEmpty())
        return Result::fail ("no file to write");

    // Refused before anything is written; the link below settles a race with another writer.
    if (target.exists())
        return Result::fail ("cannot write " + targetPath + ": it exists and is not overwritten");

    File temporary;
    const auto written = writeTemporary (target, 0600, true, contentInMemory (data, size).produce, temporary);

    if (written.failed())
        return written;

    const auto temporaryPath = temporary.getFullPathName();
    const auto linked = ::link (temporaryPath.toRawUTF8(), targetPath.toRawUTF8()) == 0;
    const auto error = errno;
    (void) ::unlink (temporaryPath.toRawUTF8());

    // A file system without hard links (FAT and exFAT, as on a USB stick): the file is created
    // exclusively instead, written and flushed, and removed again when any of that fails.
    if (! linked && (error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK))
        return createExclusively (target, data, size);

    if (! linked)
        return error == EEXIST ? Result::fail ("cannot write " + targetPath + ": it exists and is not overwritten")
                               : failure (target, "write", error);

    syncFolder (target.getParentDirectory());
    return Result::ok();
}
} // namespace juce
