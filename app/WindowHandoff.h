#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <juce_core/juce_core.h>

/** One window per user and display on Linux, where the framework's own single-instance lock is a
    file in /var/tmp shared by every user (whoever creates it first decides whether anyone else's
    window may start) and its hand-over of the command line is not implemented.

    The first start claims the window: it holds an exclusive lock in a folder only its user may
    enter ($XDG_RUNTIME_DIR/orv-device-updater, else /tmp/orv-device-updater-UID) and listens on a
    local socket there. A later start on the same display finds the lock held and, when it names a
    file, hands the file's absolute path over the socket and ends; without a file it just ends.
    Only a peer of the same user is heard, and only one path of bounded length is taken.

    When the folder is not safe to use (not a folder, someone else's, others may enter it), the
    program runs without the guard: it is then an independent window, and the unit's own lock
    still keeps two writers apart. */
class WindowHandoff
{
public:
    enum class Claim
    {
        thisIsTheWindow,   ///< the start owns the window; files handed over reach the receiver
        anotherWindowRuns, ///< the file (if any) was handed to the running window; end this start
        unguarded          ///< no safe place for the lock: run as an independent window
    };

    /** Called on the handoff's own thread with the path a later start handed over (absolute);
        the application passes it on to the message thread. */
    using Receiver = std::function<void (const juce::String& path)>;

    /** FOLDER: where the lock and socket live (empty: the user's runtime folder as above);
        DISPLAY: which display's window (empty: $DISPLAY, else $WAYLAND_DISPLAY). */
    explicit WindowHandoff (std::string folder = {}, std::string display = {});
    ~WindowHandoff();

    /** Claims the window for this start, or hands FILE to the window that holds it. A hand-over
        waits (at most a few seconds) for the window to confirm it. */
    Claim claim (const std::optional<juce::File>& file, Receiver receiver);

    /** What the last claim said on failing to use the folder, for the program's log. */
    const std::string& problem() const noexcept { return problemText; }

    /** The longest path a later start may hand over, in bytes. */
    static constexpr size_t maxPathBytes = 4096;

private:
    struct Listener;

    std::string folder, display, problemText;
    int lockFd = -1;
    std::unique_ptr<Listener> listener;

    JUCE_DECLARE_NON_COPYABLE (WindowHandoff)
};
