#include "update/UnitLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace orv
{
UnitLock::UnitLock (const juce::String& devicePath)
{
    if (devicePath.isEmpty())
    {
        current = State::unopenable;
        return;
    }

    // Opened with the flags hidapi-hidraw uses, so that a node this cannot open is one the
    // library cannot open either. O_NOCTTY: a node may be a terminal in a test bed. The lock
    // sits on the node's inode, which every open of the node shares, whoever opens it.
    int fd;

    do
        fd = ::open (devicePath.toRawUTF8(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);

    if (fd < 0)
    {
        // Only a node that is gone lets the open go ahead (it fails there too); any other
        // error opens nothing, so that no unit is ever opened without its lock.
        current = errno == ENOENT || errno == ENXIO || errno == ENODEV ? State::unopenable : State::failed;
        return;
    }

    int result;

    do
        result = ::flock (fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);

    if (result == 0)
    {
        native = fd;
        current = State::held;
        return;
    }

    current = errno == EWOULDBLOCK ? State::busy : State::failed;
    ::close (fd);
}

void UnitLock::release() noexcept
{
    // Closing the descriptor drops the lock; the kernel does the same when the holder dies.
    if (native >= 0)
        ::close ((int) native);

    native = -1;
    current = State::none;
}

} // namespace orv
