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
} // namespace

Result replaceFileAtomically (const File& target, const void* data, size_t size)
{
    const auto targetPath = target.getFullPathName();

    if (targetPath.isEmpty())
        return Result::fail ("no file to write");

    const auto folder = target.getParentDirectory();
    struct stat existing;
    const bool replacesFile = ::stat (targetPath.toRawUTF8(), &existing) == 0 && S_ISREG (existing.st_mode);

    File temporary;
    int fd = -1;

    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        temporary = folder.getChildFile (temporaryNameFor (target));
        fd = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

        if (fd < 0 && errno != EEXIST)
            break;
    }

    if (fd < 0)
        return failure (target, "write", errno);

    const auto abandon = [&] (const String& what, int error)
    {
        if (fd >= 0)
            (void) ::close (fd);

        (void) ::unlink (temporary.getFullPathName().toRawUTF8());
        return failure (target, what, error);
    };

    int error = 0;

    if (replacesFile && ::fchmod (fd, existing.st_mode & 07777) != 0)
        return abandon ("write", errno);

    if (! writeAll (fd, data, size, error))
        return abandon ("write", error);

    // A file system that has no sync at all (EINVAL) holds the bytes as well as it can.
    if (::fsync (fd) != 0 && errno != EINVAL)
        return abandon ("write", errno);

    // close can report a write-back failure that fsync did not (on network file systems).
    const auto closed = ::close (fd);
    fd = -1;

    if (closed != 0)
        return abandon ("write", errno);

    const auto temporaryPath = temporary.getFullPathName();
    auto renamed = ::rename (temporaryPath.toRawUTF8(), targetPath.toRawUTF8()) == 0;

    // A file never replaces a folder by rename; an empty one is removed first, as a file that
    // was deleted and written again would be. A folder with content stays and the write fails.
    if (! renamed && errno == EISDIR && ::rmdir (targetPath.toRawUTF8()) == 0)
        renamed = ::rename (temporaryPath.toRawUTF8(), targetPath.toRawUTF8()) == 0;

    if (! renamed)
        return abandon ("replace", errno);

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
    int fd = -1;

    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        temporary = target.getParentDirectory().getChildFile (temporaryNameFor (target));
        fd = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);

        if (fd < 0 && errno != EEXIST)
            break;
    }

    if (fd < 0)
        return failure (target, "write", errno);

    const auto temporaryPath = temporary.getFullPathName();
    int error = 0;
    // The umask may only take permissions away, but an explicit mode states the intent.
    bool written = ::fchmod (fd, 0600) == 0 || (error = errno, false);
    written = written && (writeAll (fd, data, size, error));
    written = written && (::fsync (fd) == 0 || errno == EINVAL || (error = errno, false));
    written = (::close (fd) == 0 || (error = errno, false)) && written;
    written = written && (::link (temporaryPath.toRawUTF8(), targetPath.toRawUTF8()) == 0 || (error = errno, false));
    (void) ::unlink (temporaryPath.toRawUTF8());

    if (! written)
        return error == EEXIST ? Result::fail ("cannot write " + targetPath + ": it exists and is not overwritten")
                               : failure (target, "write", error);

    syncFolder (target.getParentDirectory());
    return Result::ok();
}
} // namespace juce
