#pragma once

// Drives the main screen as the program's message loop does, for tests that build the screen
// themselves against the hidapi stand-in.
#include <juce_events/juce_events.h>

#include "tests/support/ScratchHome.h"
#include "ui/MainContentComponent.h"

namespace orv::test
{
/** Ticks of the screen's poll, for screens whose poll timer the test stopped. */
inline void pollScreen (MainContentComponent& screen, int ticks = 1)
{
    for (int i = 0; i < ticks; ++i)
        screen.timerCallback (MainContentComponent::pollTimerId);
}

/** Polls and runs the message loop (timers, the transfer thread's hand-back) until the screen
    has and shows `wanted`; false when that takes longer than the limit (a hang). */
inline bool waitForScreenStatus (MainContentComponent& screen, int wanted, int timeoutMs, int loopSliceMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (juce::Time::getMillisecondCounter() < end)
    {
        pollScreen (screen);

        if (screen.getStatus() == wanted && screen.shownStatus == wanted)
            return true;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (loopSliceMs);
    }

    return false;
}
} // namespace orv::test
