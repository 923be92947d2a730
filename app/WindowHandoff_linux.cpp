#include "app/WindowHandoff.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
constexpr int peerReadTimeoutMs = 2000;     // a peer that connects and says nothing is dropped
constexpr int connectRetryMs = 3000;        // the window may hold the lock before it listens
constexpr int confirmationTimeoutMs = 5000; // how long a hand-over waits for the window's answer

std::string defaultFolder()
{
    const auto* runtime = std::getenv ("XDG_RUNTIME_DIR");

    if (runtime != nullptr && runtime[0] == '/')
        return std::string (runtime) + "/orv-device-updater";

    return "/tmp/orv-device-updater-" + std::to_string (getuid());
}

std::string defaultDisplay()
{
    for (const auto* name : { "DISPLAY", "WAYLAND_DISPLAY" })
        if (const auto* value = std::getenv (name); value != nullptr && value[0] != '\0')
            return value;

    return "none";
}

/** The display's name as a file name: ":1" and "localhost:10.0" become "_1" and "localhost_10.0";
    anything but letters, digits, '.', '-' and '_' is replaced. */
std::string fileNameFor (const std::string& display)
{
    std::string name;

    for (const auto c : display.substr (0, 64))
        name += (std::isalnum ((unsigned char) c) || c == '.' || c == '-') ? c : '_';

    return name;
}

bool fillAddress (sockaddr_un& address, const std::string& path)
{
    std::memset (&address, 0, sizeof (address));
    address.sun_family = AF_UNIX;

    if (path.size() >= sizeof (address.sun_path))
        return false;

    std::memcpy (address.sun_path, path.data(), path.size());
    return true;
}

/** Waits for FD to be readable; false on timeout or error. */
bool waitReadable (int fd, int timeoutMs)
{
    pollfd p { fd, POLLIN, 0 };

    for (;;)
    {
        const auto n = poll (&p, 1, timeoutMs);

        if (n < 0 && errno == EINTR)
            continue;

        return n > 0;
    }
}

bool writeAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto n = send (fd, data, size, MSG_NOSIGNAL);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            return false;

        data += n;
        size -= (size_t) n;
    }

    return true;
}
} // namespace

//==============================================================================
struct WindowHandoff::Listener
{
    Listener (int socketFd, std::string socketPathIn, Receiver receiverIn)
        : listenFd (socketFd), socketPath (std::move (socketPathIn)), receiver (std::move (receiverIn))
    {
        if (pipe2 (wakePipe, O_CLOEXEC) != 0)
            wakePipe[0] = wakePipe[1] = -1;

        thread = std::thread ([this] { run(); });
    }

    ~Listener()
    {
        if (wakePipe[1] >= 0)
            (void) ! write (wakePipe[1], "x", 1);

        thread.join();
        // The lock is still held here, so the socket removed is ours.
        unlink (socketPath.c_str());
        close (listenFd);

        for (const auto fd : wakePipe)
            if (fd >= 0)
                close (fd);
    }

    void run()
    {
        for (;;)
        {
            pollfd fds[2] = { { listenFd, POLLIN, 0 }, { wakePipe[0], POLLIN, 0 } };

            if (poll (fds, wakePipe[0] >= 0 ? 2 : 1, -1) < 0)
            {
                if (errno == EINTR)
                    continue;

                return;
            }

            if (fds[1].revents != 0)
                return;

            if ((fds[0].revents & POLLIN) != 0)
                if (const auto peer = accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC); peer >= 0)
                {
                    serve (peer);
                    close (peer);
                }
        }
    }

    /** One hand-over: a path from a process of this user, confirmed with one byte. */
    void serve (int peer)
    {
        ucred credentials {};
        socklen_t length = sizeof (credentials);

        if (getsockopt (peer, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.uid != getuid())
            return;

        std::string path;
        char buffer[1024];

        while (path.size() <= maxPathBytes)
        {
            if (! waitReadable (peer, peerReadTimeoutMs))
                return;

            const auto n = recv (peer, buffer, sizeof (buffer), 0);

            if (n < 0 && errno == EINTR)
                continue;

            if (n < 0)
                return;

            if (n == 0)
                break;

            path.append (buffer, (size_t) n);
        }

        // Too long, not absolute, or with a NUL inside: not a path a start of ours sends.
        if (path.size() > maxPathBytes || path.empty() || path[0] != '/' || path.find ('\0') != std::string::npos)
            return;

        // A name that is not UTF-8 cannot be a juce::String (nor was it sent by a start of ours).
        if (! juce::CharPointer_UTF8::isValidString (path.data(), (int) path.size()))
            return;

        receiver (juce::String::fromUTF8 (path.data(), (int) path.size()));
        (void) writeAll (peer, "1", 1);
    }

    int listenFd;
    std::string socketPath;
    Receiver receiver;
    int wakePipe[2] { -1, -1 };
    std::thread thread;
};

//==============================================================================
WindowHandoff::WindowHandoff (std::string folderIn, std::string displayIn)
    : folder (folderIn.empty() ? defaultFolder() : std::move (folderIn)),
      display (fileNameFor (displayIn.empty() ? defaultDisplay() : displayIn))
{
}

WindowHandoff::~WindowHandoff()
{
    listener.reset();

    if (lockFd >= 0)
        close (lockFd);
}

WindowHandoff::Claim WindowHandoff::claim (const std::optional<juce::File>& file, Receiver receiver)
{
    jassert (lockFd < 0); // claimed once

    // The folder must be this user's alone: anyone else who could enter it could take the
    // socket's name and be handed the files, or hold the lock and keep every window away.
    if (mkdir (folder.c_str(), 0700) != 0 && errno != EEXIST)
    {
        problemText = "cannot create " + folder + ": " + std::strerror (errno);
        return Claim::unguarded;
    }

    const auto folderFd = open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info
    {
    };

    if (folderFd < 0 || fstat (folderFd, &info) != 0 || info.st_uid != getuid() || (info.st_mode & 077) != 0)
    {
        problemText = folder + " is not a folder of this user's alone";

        if (folderFd >= 0)
            close (folderFd);

        return Claim::unguarded;
    }

    const auto base = "window-" + display;
    lockFd = openat (folderFd, (base + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    close (folderFd);

    const auto socketPath = folder + "/" + base + ".socket";
    sockaddr_un address {};

    if (lockFd < 0 || ! fillAddress (address, socketPath))
    {
        problemText = "cannot use " + socketPath;
        return Claim::unguarded;
    }

    if (flock (lockFd, LOCK_EX | LOCK_NB) == 0)
    {
        // The window is ours: a socket left by a window that died is stale.
        unlink (socketPath.c_str());
        const auto fd = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

        if (fd < 0 || bind (fd, (const sockaddr*) &address, sizeof (address)) != 0 || listen (fd, 4) != 0)
        {
            problemText = "cannot listen on " + socketPath + ": " + std::strerror (errno);

            if (fd >= 0)
                close (fd);

            // Still the one window: the lock keeps other starts away, they just cannot hand
            // files over.
            return Claim::thisIsTheWindow;
        }

        listener = std::make_unique<Listener> (fd, socketPath, std::move (receiver));
        return Claim::thisIsTheWindow;
    }

    if (errno != EWOULDBLOCK)
    {
        problemText = "cannot lock " + folder + ": " + std::strerror (errno);
        return Claim::unguarded;
    }

    if (! file.has_value())
        return Claim::anotherWindowRuns;

    const auto path = file->getFullPathName().toStdString();

    if (path.size() > maxPathBytes)
    {
        problemText = "the file's path is too long to hand over";
        return Claim::anotherWindowRuns;
    }

    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (connectRetryMs);

    for (;;)
    {
        const auto fd = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

        if (fd < 0)
            break;

        if (connect (fd, (const sockaddr*) &address, sizeof (address)) == 0)
        {
            char answer = 0;

            if (writeAll (fd, path.data(), path.size()) && shutdown (fd, SHUT_WR) == 0 &&
                waitReadable (fd, confirmationTimeoutMs) && recv (fd, &answer, 1, 0) == 1)
            {
                close (fd);
                return Claim::anotherWindowRuns;
            }

            close (fd);
            problemText = "the running window did not take the file";
            return Claim::anotherWindowRuns;
        }

        close (fd);

        if (std::chrono::steady_clock::now() >= until)
            break;

        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }

    problemText = "the running window does not listen on " + socketPath;
    return Claim::anotherWindowRuns;
}
