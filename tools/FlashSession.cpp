/*
 * Provides the pieces a command-line flash runs on. CliTransferOwner takes status, progress,
 * problems and the completion timer from the transfer thread, and lets the main thread wait on one
 * event. ProgressDisplay draws that progress as a bar on a terminal or as percent lines otherwise.
 * waitForDevice looks for a matching unit, waking early on USB hotplug changes. The permission
 * helpers turn EACCES or EPERM into advice about the udev rule.
 */
#include "tools/FlashSession.h"

#include <hidapi.h>

#include <cerrno>
#include <cmath>

#include "toolkit/usb/OrvLibUSBManager.h"
#include "update/HidDeviceAccess.h"
#include "update/HidLibraryLock.h"

namespace orv::tools
{
//==============================================================================
CliTransferOwner::CliTransferOwner (int completionDelay) : delaySeconds (completionDelay) {}

void CliTransferOwner::setStatus (int code)
{
    currentStatus = code;

    // updatingSeen stays true once Updating was reported, even after the status moves on.
    if (code == Updating)
        updatingSeen = true;
}

void CliTransferOwner::setProgress (float percent)
{
    currentProgress = percent;

    // Only the transfer thread writes, so a plain compare-and-store is enough.
    if (percent > highest)
        highest = percent;

    // A failed write is handed back this way alone; transferFinished does not follow.
    if (percent < 0.0f)
    {
        // Sets the failure and wakes waitForResult, since no transferFinished call follows a
        // failed write.
        currentStatus = UpdateFailed;
        resultReady.signal();
    }
}

void CliTransferOwner::transferFinished (bool success)
{
    currentStatus = success ? UpdateSucceeded : UpdateFailed;
    resultReady.signal();
}

void CliTransferOwner::startCompletionTimer (int milliseconds)
{
    // A timer cannot be armed for less than a millisecond; a negative delay fires at once.
    timerMs = juce::jmax (1, milliseconds);
    // Arming the timer counts as a result: the main thread stops polling and later sleeps the
    // delay itself in runCompletionTimer. A delay of 0 becomes 1 ms.
    resultReady.signal();
}

void CliTransferOwner::transferProblem (TransferProblem why)
{
    // Kept as an int so that a negative value can mean no problem, which problem() turns into
    // nullopt.
    problemSeen = (int) why;
}

std::optional<TransferProblem> CliTransferOwner::problem() const
{
    // Read once into a local, so the test and the conversion see the same value while the thread
    // may be writing.
    const int seen = problemSeen;
    return seen < 0 ? std::nullopt : std::optional<TransferProblem> ((TransferProblem) seen);
}

bool CliTransferOwner::waitForResult (int milliseconds)
{
    return resultReady.wait ((double) milliseconds);
}

void CliTransferOwner::runCompletionTimer()
{
    const int interval = timerMs;

    // A negative interval means the timer was never armed; the status is then left as it is.
    if (interval < 0)
        return;

    juce::Thread::sleep (interval);
    currentStatus = UpdateSucceeded;
}

//==============================================================================
ProgressDisplay::ProgressDisplay (std::ostream& output, bool terminal) : out (output), onTerminal (terminal) {}

juce::String ProgressDisplay::barLine (float percent, int width)
{
    const auto clamped = juce::jlimit (0.0f, 100.0f, percent);
    // At width 40, 57.8% gives floor(23.12) = 23 '#' and 17 '-', then "] " and " 57%".
    const auto filled = juce::jlimit (0, width, (int) std::floor (clamped * (float) width / 100.0f));

    return "[" + juce::String::repeatedString ("#", filled) + juce::String::repeatedString ("-", width - filled) + "] "
           + juce::String ((int) clamped).paddedLeft (' ', 3) + "%";
}

void ProgressDisplay::show (float percent)
{
    // A negative progress marks a failed write: the last good value stays on screen.
    if (percent < 0.0f)
        return;

    const auto whole = juce::jmin (100, (int) percent);

    if (onTerminal)
    {
        // On a terminal the bar is redrawn only when the whole percent changes. "\r" returns to
        // the start of the line so the bar overwrites itself. lineOpen tells end() that a newline
        // is still owed.
        if (whole == lastShown)
            return;

        out << "\r" << barLine (percent, 40) << std::flush;
        lineOpen = true;
    }
    else
    {
        // Progress only rises; a line per whole percent keeps a log readable.
        if (whole <= lastShown)
            return;

        out << whole << "%" << std::endl;
    }

    lastShown = whole;
}

void ProgressDisplay::end()
{
    // The newline is printed only when a bar was drawn, so a log without a bar gets no blank line.
    if (lineOpen)
        out << "\n" << std::flush;

    lineOpen = false;
}

//==============================================================================
namespace
{
class HotplugWakeUp : public juce::OrvLibUSBManager::Listener
{
public:
    // Any USB change wakes the wait, so the match is retried at once rather than after recheckMs.
    void usbDeviceChanged (int) override { changed.signal(); }

    juce::WaitableEvent changed;
};
} // namespace

int waitForDevice (HidDeviceAccess& hid, const WantedDevice& device, int waitMs, int recheckMs, juce::String* path)
{
    const auto match = [&]
    {
        return hid.matchDevice (device.vendorId, device.productId, device.manufacturer, device.product, nullptr,
                                nullptr, path);
    };

    // The first match runs before anything is registered. A result of 1 ends the search, and with
    // waitMs of 0 or less the function returns without starting the USB manager.
    auto result = match();

    if (result == 1 || waitMs <= 0)
        return result;

    HotplugWakeUp wakeUp;
    auto* usb = juce::OrvLibUSBManager::getInstance();
    usb->addDevice (device.vendorId, device.productId);
    usb->addListener (&wakeUp);

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + waitMs;

    for (;;)
    {
        const auto remaining = deadline - juce::Time::getMillisecondCounterHiRes();

        if (remaining <= 0)
            break;

        // Waits for a hotplug signal, for recheckMs, or for the deadline, whichever comes first,
        // then matches again. A missed notification costs at most recheckMs; with waitMs 10000 and
        // recheckMs 500 that is about twenty rechecks.
        wakeUp.changed.wait (juce::jmin ((double) recheckMs, remaining));
        result = match();

        if (result == 1)
            break;
    }

    // Ends the notifications, and the manager's thread, before the listener goes.
    juce::OrvLibUSBManager::deleteInstance();
    return result;
}

bool isPermissionError (int error)
{
    // Both errno values mean the node exists but this user may not open it.
    return error == EACCES || error == EPERM;
}

juce::String permissionHint (const juce::String& nodePath)
{
    return "permission denied: the device is connected, but this user may not open " + nodePath
           + ".\n"
             "The udev rule 70-orv-device-updater.rules lets the user logged in at the computer reach the\n"
             "device. The package installs it in /usr/lib/udev/rules.d; when it is missing there, install it\n"
             "from the source tree and make udev apply it:\n"
             "    sudo install -m 644 packaging/70-orv-device-updater.rules /usr/lib/udev/rules.d/\n"
             "    sudo udevadm control --reload && sudo udevadm trigger\n"
             "then unplug the device and connect it again.";
}
} // namespace orv::tools
