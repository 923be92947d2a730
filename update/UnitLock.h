#pragma once

#include <cstdint>

#include <juce_core/juce_core.h>

namespace orv
{
/** A unit is spoken to by at most one of this project's programs at a time: a second stream,
    or a version request, arriving in the middle of a firmware stream can leave the unit
    unbootable. Whatever opens a unit to write to it holds its lock for as long as the device is
    open.

    The lock is the platform's own and vanishes with its holder, however that ends (a flasher
    killed with SIGKILL, a crashed window): on Linux an advisory flock on the device node
    (shared by every process and user that opens the node), on Windows a named mutex per device
    interface path, compared without case.

    It is taken without waiting. Two holders in one process exclude each other as two processes
    do, whatever threads they are on. A lock may be given up on another thread than the one that
    took it, and stays held when that thread ends first (on Windows every mutex is taken and
    given up by one thread that lasts as long as the process). */
class UnitLock
{
public:
    enum class State
    {
        none,       // not tried (default constructed, or released)
        held,       // this object holds the unit
        busy,       // another holder has the unit: nothing may be written to it
        unopenable, // the node is gone (or is a stand-in's path in tests): the HID library's
                    // open of it fails the same way; nothing is held
        failed      // the lock could not be taken for another reason (no permission, ...):
                    // nothing may be opened or written
    };

    UnitLock() = default;
    /** Tries once, at once, to take the lock of the unit at devicePath (a path as the HID
        library reports it). */
    explicit UnitLock (const juce::String& devicePath);
    ~UnitLock();

    UnitLock (UnitLock&& other) noexcept;
    UnitLock& operator= (UnitLock&& other) noexcept;

    State state() const noexcept { return current; }
    bool isHeld() const noexcept { return current == State::held; }
    bool isBusy() const noexcept { return current == State::busy; }
    /** True when the device may be opened: the lock is held, or the node cannot be opened at
        all (then the HID library's open fails and reports it). */
    bool permitsOpening() const noexcept { return current == State::held || current == State::unopenable; }

    /** How long a taker waits out another's look: isHeldElsewhere holds a free unit's lock for
        an instant, and two looks (or a look and a transfer starting) may meet. */
    static constexpr int briefContentionMs = 60;

    /** Tries to take the lock, again every few milliseconds while it is busy, for up to
        `patienceMs`: a lock held only for another's look is taken, one a transfer holds is
        reported busy. */
    static UnitLock takeWithin (const juce::String& devicePath, int patienceMs);

    /** Gives the unit up; nothing happens when nothing is held. */
    void release() noexcept;

    /** True when another holder has the unit right now (and for longer than another's look:
        takeWithin briefContentionMs). Takes the lock and gives it up again when it is free;
        writes nothing to the unit. */
    static bool isHeldElsewhere (const juce::String& devicePath);

private:
    State current = State::none;
    std::intptr_t native = -1; // the node's descriptor on Linux, the mutex handle on Windows

    JUCE_DECLARE_NON_COPYABLE (UnitLock)
};
} // namespace orv
