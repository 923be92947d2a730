/*
 * Keeps the station's record file open for appending and writes each line through to the disk,
 * with a small platform layer of open, write, flush and close under the class. The class owns one
 * descriptor: `open` sets it, `append` uses it under a lock so concurrent callers' lines do not
 * interleave, and the destructor closes it.
 */
#include "tools/station/StationLog.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

#if JUCE_WINDOWS
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace orv::tools::station
{
namespace
{
#if JUCE_WINDOWS
int openForAppending (const juce::String& path)
{
    int fd = -1;
    // The file is opened so that each write goes to its end, it is created when absent, and the
    // descriptor is not passed to child processes; the share mode refuses other writers while it
    // is open.
    _wsopen_s (&fd, path.toWideCharPointer(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT, _SH_DENYWR,
               _S_IREAD | _S_IWRITE);
    return fd;
}
int writeSome (int fd, const char* data, size_t size)
{
    return _write (fd, data, (unsigned) size);
}
int flushToDisk (int fd)
{
    return _commit (fd);
}
int closeFile (int fd)
{
    return _close (fd);
}
#else
int openForAppending (const juce::String& path)
{
    return ::open (path.toRawUTF8(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}
ssize_t writeSome (int fd, const char* data, size_t size)
{
    return ::write (fd, data, size);
}
int flushToDisk (int fd)
{
    return ::fsync (fd);
}
int closeFile (int fd)
{
    return ::close (fd);
}
#endif
} // namespace

StationLog::~StationLog()
{
    if (fd >= 0)
        closeFile (fd);
}

juce::String StationLog::open (const juce::String& path)
{
    if (path.isEmpty())
        return "no log file named";

    fd = openForAppending (path);

    if (fd < 0)
        return juce::String ("cannot open it for appending: ") + juce::String (std::strerror (errno));

    // On a failed flush the descriptor is closed and reset to -1, so `isOpen` reports false and
    // `append` refuses.
    if (flushToDisk (fd) != 0)
    {
        const auto why = juce::String ("cannot flush it to the disk: ") + juce::String (std::strerror (errno));
        closeFile (fd);
        fd = -1;
        return why;
    }

    return {};
}

bool StationLog::append (const juce::String& line)
{
    const juce::ScopedLock hold (lock);

    if (fd < 0)
        return false;

    const auto text = (line + "\n").toStdString();
    size_t written = 0;

    // A write may take fewer bytes than asked, so this loops until the whole line and its line end
    // have been written.
    while (written < text.size())
    {
        const auto n = writeSome (fd, text.data() + written, text.size() - written);

        // A write cut short by a signal is retried; any other error, or a write of zero bytes,
        // makes the append fail.
        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            return false;

        written += (size_t) n;
    }

    return flushToDisk (fd) == 0;
}
} // namespace orv::tools::station
