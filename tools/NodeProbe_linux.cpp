#include "tools/FlashSession.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace orv::tools
{
NodeProbe probeDeviceNode (const juce::String& devicePath)
{
    NodeProbe probe;
    probe.found = devicePath.isNotEmpty();
    probe.path = devicePath;

    if (! probe.found)
        return probe;

    // Opened as hidapi opens it; hidapi itself keeps only an error text, not the errno.
    const int fd = ::open (probe.path.toRawUTF8(), O_RDWR | O_CLOEXEC);

    if (fd < 0)
        probe.error = errno;
    else
        ::close (fd);

    return probe;
}
} // namespace orv::tools
