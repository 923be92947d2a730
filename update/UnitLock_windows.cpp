#include "update/UnitLock.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace orv
{
namespace
{
// One name per device interface: Windows compares interface paths without case, and a
// backslash would be taken for a namespace separator. Global: the unit is shared by every
// session and user on the machine.
std::wstring mutexName (const juce::String& devicePath)
{
    auto name = devicePath.toLowerCase().replaceCharacter ('\\', '/');
    return (juce::String ("Global\\OrvDeviceUpdater.unit:") + name).toWideCharPointer();
}
} // namespace

UnitLock::UnitLock (const juce::String& devicePath)
{
    if (devicePath.isEmpty())
    {
        current = State::unopenable;
        return;
    }

    const auto handle = CreateMutexW (nullptr, FALSE, mutexName (devicePath).c_str());

    if (handle == nullptr)
    {
        // Another user's holder made it with a security that keeps this user out: it is held.
        current = GetLastError() == ERROR_ACCESS_DENIED ? State::busy : State::failed;
        return;
    }

    switch (WaitForSingleObject (handle, 0))
    {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED: // its holder ended without giving it up: the unit is free
        native = (std::intptr_t) handle;
        current = State::held;
        return;

    case WAIT_TIMEOUT:
        current = State::busy;
        break;

    default:
        current = State::failed;
        break;
    }

    CloseHandle (handle);
}

void UnitLock::release() noexcept
{
    if (native != -1)
    {
        const auto handle = (HANDLE) native;
        ReleaseMutex (handle);
        CloseHandle (handle);
    }

    native = -1;
    current = State::none;
}

bool UnitLock::isHeldElsewhere (const juce::String& devicePath)
{
    return UnitLock (devicePath).isBusy();
}
} // namespace orv
