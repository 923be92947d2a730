#pragma once

// Drives the main screen as the program's message loop does, for tests that build the screen
// themselves against the hidapi stand-in.
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <memory>

#include "ui/MainContentComponent.h"

namespace orv::test
{
/** A scratch home folder (the settings file lives below it) and an English locale. */
inline std::unique_ptr<juce::TemporaryFile> makeScratchHome()
{
    auto home = std::make_unique<juce::TemporaryFile>();

    if (! home->getFile().createDirectory())
        return nullptr;

    setenv ("HOME", home->getFile().getFullPathName().toRawUTF8(), 1);
    setenv ("LANG", "en_US.UTF-8", 1);
    unsetenv ("LC_ALL");
    unsetenv ("LC_MESSAGES");
    return home;
}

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
