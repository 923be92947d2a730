/*
 * Covers the parts of UnitLock shared by both platforms. A move hands over the state and the
 * native handle and leaves the source as none and -1, so its destructor releases nothing.
 */
#include "update/UnitLock.h"

#include <utility>

namespace orv
{
UnitLock::~UnitLock()
{
    release();
}

UnitLock::UnitLock (UnitLock&& other) noexcept
    : current (std::exchange (other.current, State::none)), native (std::exchange (other.native, -1))
{
}

UnitLock UnitLock::takeWithin (const juce::String& devicePath, int patienceMs)
{
    const auto giveUp = juce::Time::getMillisecondCounterHiRes() + patienceMs;
    UnitLock lock (devicePath);

    // Only busy is retried, about every 5 ms until the deadline; any other state is returned at
    // once. A 60 ms patience allows roughly a dozen tries.
    while (lock.isBusy() && juce::Time::getMillisecondCounterHiRes() < giveUp)
    {
        juce::Thread::sleep (5);
        lock = UnitLock (devicePath);
    }

    return lock;
}

bool UnitLock::isHeldElsewhere (const juce::String& devicePath)
{
    return takeWithin (devicePath, briefContentionMs).isBusy();
}

UnitLock& UnitLock::operator= (UnitLock&& other) noexcept
{
    // Without this check, moving a lock into itself would release the lock it is meant to keep.
    if (this != &other)
    {
        release();
        current = std::exchange (other.current, State::none);
        native = std::exchange (other.native, -1);
    }

    return *this;
}
} // namespace orv
