#pragma once

#include <string>

#include <juce_core/juce_core.h>

namespace orv
{
/** The name of the named mutex that stands for the unit at devicePath (UnitLock.h): the same
    for every program and user on the machine, and for the path in any case. Only the tests
    look at the mutex itself. */
std::wstring unitLockMutexName (const juce::String& devicePath);
} // namespace orv
