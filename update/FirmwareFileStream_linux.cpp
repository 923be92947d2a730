#include "update/FirmwareFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::firmware
{
FirmwareFileStream::FirmwareFileStream (const juce::File& file)
{
    const auto path = file.getFullPathName();
    struct stat info {};

    // The type is looked at before the open, which could block on a pipe or have effects on a
    // device node, and again on what was opened, in case the path changed in between.
    if (path.isEmpty() || ::stat (path.toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
    {
        failure = describeOpenFailure (file);
        return;
    }

    fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0 || ::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        failure = fd < 0 ? Rejection { Refusal::cannotBeRead, "cannot be read" }
                         : Rejection { Refusal::notRegularFile, "not a regular file" };

        if (fd >= 0)
            ::close (fd);

        fd = -1;
        return;
    }

    length = (juce::int64) info.st_size;
}

FirmwareFileStream::~FirmwareFileStream()
{
    if (fd >= 0)
        ::close (fd);
}

int FirmwareFileStream::read (void* destBuffer, int maxBytesToRead)
{
    if (fd < 0 || maxBytesToRead <= 0)
        return 0;

    ssize_t got;

    do
        got = ::pread (fd, destBuffer, (size_t) maxBytesToRead, (off_t) position);
    while (got < 0 && errno == EINTR);

    if (got <= 0)
        return 0;

    position += got;
    return (int) got;
}
} // namespace orv::firmware
