#include "trust/TrustFile.h"

#include "text/PrintableText.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::firmware
{
namespace
{
using group_t = struct group;

bool trustedOwner (uid_t owner)
{
    return owner == 0 || owner == ::geteuid();
}

juce::String errorText (int error)
{
    return juce::String (juce::CharPointer_UTF8 (std::strerror (error)));
}

/** A group that is its owner's own (Debian's user private groups: the owner's primary group,
    with no other member), so that its write permission lets no one else in. */
bool isPrivateGroup (uid_t owner, gid_t group)
{
    std::vector<char> buffer (16 * 1024);
    passwd user {};
    passwd* foundUser = nullptr;

    if (::getpwuid_r (owner, &user, buffer.data(), buffer.size(), &foundUser) != 0 || foundUser == nullptr ||
        user.pw_gid != group)
        return false;

    const std::string name = user.pw_name;
    std::vector<char> groupBuffer (16 * 1024);
    group_t entry {};
    group_t* foundGroup = nullptr;

    if (::getgrgid_r (group, &entry, groupBuffer.data(), groupBuffer.size(), &foundGroup) != 0 || foundGroup == nullptr)
        return false;

    for (auto** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member)
        if (name != *member)
            return false;

    return true;
}

/** Why others than the owner may change what `info` describes, or empty: group write
    permission counts only for a group others are in; others' write permission only where the
    sticky bit on a root-owned folder keeps them from replacing what is not theirs. */
juce::String othersMayWrite (const struct stat& info)
{
    if ((info.st_mode & S_IWOTH) != 0 &&
        ! (S_ISDIR (info.st_mode) && (info.st_mode & S_ISVTX) != 0 && info.st_uid == 0))
        return "is writable by every user";

    if ((info.st_mode & S_IWGRP) != 0 && ! isPrivateGroup (info.st_uid, info.st_gid))
        return "is writable by group " + juce::String ((int) info.st_gid);

    return {};
}

/** Why one folder on the way cannot be trusted, or empty. */
juce::String folderReason (const juce::String& path)
{
    struct stat info
    {
    };

    if (::stat (path.toRawUTF8(), &info) != 0)
        return {}; // missing: nothing in it can be read either

    if (! trustedOwner (info.st_uid))
        return "the folder " + orv::printablePath (path) + " belongs to user " + juce::String ((int) info.st_uid) +
               ", not root";

    if (const auto why = othersMayWrite (info); why.isNotEmpty())
        return "the folder " + orv::printablePath (path) + " " + why;

    return {};
}

/** Every folder from `path`'s parent up to /, as written and as resolved: a symbolic link on
    the way is only as safe as the folder it lies in and the one it leads to. */
juce::String pathReason (const juce::String& path, bool includeSelf)
{
    juce::StringArray folders;

    const auto addChain = [&folders, includeSelf] (juce::File from)
    {
        auto folder = includeSelf ? from : from.getParentDirectory();

        for (;;)
        {
            folders.addIfNotAlreadyThere (folder.getFullPathName());
            const auto parent = folder.getParentDirectory();

            if (parent == folder)
                break;

            folder = parent;
        }
    };

    addChain (juce::File (path));

    if (char resolved[PATH_MAX]; ::realpath (path.toRawUTF8(), resolved) != nullptr)
        addChain (juce::File (juce::String (juce::CharPointer_UTF8 (resolved))));

    for (const auto& folder : folders)
        if (const auto why = folderReason (folder); why.isNotEmpty())
            return why;

    return {};
}
} // namespace

TrustFileRead readTrustFile (const juce::File& file, juce::int64 largest)
{
    TrustFileRead result;
    const auto path = file.getFullPathName();

    if (path.isEmpty())
        return result;

    // O_NONBLOCK: opening a named pipe for reading would wait for a writer.
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

    if (fd < 0)
    {
        const int error = errno;

        if (error == ENOENT || error == ENOTDIR)
            return result;

        return TrustFileRead::refusal ("cannot be read (" + errorText (error) + ")");
    }

    struct Closer
    {
        int fd;
        ~Closer() { ::close (fd); }
    } closer { fd };

    struct stat info
    {
    };

    if (::fstat (fd, &info) != 0)
        return TrustFileRead::refusal ("cannot be read (" + errorText (errno) + ")");

    if (! S_ISREG (info.st_mode))
        return TrustFileRead::refusal ("is not a regular file");

    if (! trustedOwner (info.st_uid))
        return TrustFileRead::refusal ("belongs to user " + juce::String ((int) info.st_uid) + ", not root");

    if (const auto why = othersMayWrite (info); why.isNotEmpty())
        return TrustFileRead::refusal (why);

    if (const auto why = pathReason (path, false); why.isNotEmpty())
        return TrustFileRead::refusal ("lies where others may write: " + why);

    if ((juce::int64) info.st_size > largest)
        return TrustFileRead::refusal ("is larger than " + juce::String (largest) + " bytes");

    // The size was a look, not a promise: at most one byte beyond the limit is read.
    result.bytes.setSize ((size_t) largest + 1);
    auto* data = static_cast<char*> (result.bytes.getData());
    size_t done = 0;

    while (done < result.bytes.getSize())
    {
        const auto got = ::read (fd, data + done, result.bytes.getSize() - done);

        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0)
            return TrustFileRead::refusal ("cannot be read (" + errorText (errno) + ")");

        if (got == 0)
            break;

        done += (size_t) got;
    }

    if ((juce::int64) done > largest)
        return TrustFileRead::refusal ("is larger than " + juce::String (largest) + " bytes");

    result.bytes.setSize (done);
    result.state = TrustFileRead::State::read;
    return result;
}

juce::String untrustedFolderReason (const juce::File& folder)
{
    return pathReason (folder.getFullPathName(), true);
}
} // namespace orv::firmware
