#include "update/UnitLock.h"
#include "update/UnitLock_windows.h"

#include "text/HexText.h"
#include "trust/Digest.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <sddl.h>

#include <map>
#include <new>
#include <string>
#include <type_traits>

namespace orv
{
/** The mutex's name. Global: a unit is shared by every session and user on the machine, and an
    ordinary user may make a mutex there (only file mappings and links need a privilege).
    Interface paths are compared without case, as Windows compares them. The name carries a
    digest of the path, not the path: after the namespace prefix a backslash would be taken for
    a separator, and a long path (a collection of a composite device, a Bluetooth unit) would
    pass the MAX_PATH characters an object name may have. */
std::wstring unitLockMutexName (const juce::String& devicePath)
{
    // The invariant locale's mapping: every process, whatever its user's language, must come to
    // the same name.
    const std::wstring path (devicePath.toWideCharPointer());
    std::wstring folded = path;
    const auto length = (int) path.size();

    if (LCMapStringW (LOCALE_INVARIANT, LCMAP_UPPERCASE, path.c_str(), length, folded.data(), length) != length)
        folded = devicePath.toUpperCase().toWideCharPointer();

    const auto utf8 = juce::String (folded.c_str()).toStdString();
    const auto digest = signing::sha256 (utf8.data(), utf8.size());
    return std::wstring (L"Global\\OrvDeviceUpdater.unit.") +
           orv::hexBytes (digest.data(), digest.size(), "").toWideCharPointer();
}

namespace
{
/** Windows gives a mutex to the thread that waited for it: only that thread can release it, and
    the end of that thread releases it (abandoned), whatever the program still does with the
    unit. A unit opened on a worker thread that ends, or a lock moved to another thread, would
    then be free for another program while this one writes to it. So every mutex of this
    process is taken and given up by one thread that lasts as long as the process: the keeper.
    The process's end, however it comes, ends the keeper and abandons them all.

    The keeper also remembers what this process holds: its mutexes would let it take one twice
    (a mutex is recursive for its owner), where two holders in one process must exclude each
    other as two processes do. */
class Keeper
{
public:
    static Keeper& instance()
    {
        // Never destroyed: a lock may be given up by a static object's destructor at exit, and
        // the thread ends with the process anyway.
        static Keeper* const keeper = new Keeper();
        return *keeper;
    }

    UnitLock::State take (const std::wstring& name, HANDLE& handle)
    {
        UnitLock::State state = UnitLock::State::failed;
        const bool ran = runOnKeeper ([&] { state = takeHere (name, handle); });
        return ran ? state : UnitLock::State::failed;
    }

    void release (HANDLE handle) noexcept
    {
        // When the keeper has ended, the process is ending and the mutex went with it.
        runOnKeeper ([&] { releaseHere (handle); });
    }

private:
    Keeper()
    {
        // Every user may wait on the mutex and release it, nothing else. A holder started by
        // another user, or elevated, must exclude this program as well, not keep it out with an
        // access denial that tells nothing about whether the unit is held. Should the descriptor
        // not be made, a mutex gets its maker's default security: enough for the same user.
        ConvertStringSecurityDescriptorToSecurityDescriptorW (L"D:(A;;0x00100001;;;WD)", SDDL_REVISION_1,
                                                              &everyoneMayTakeIt, nullptr);
        thread = CreateThread (nullptr, 0, &Keeper::keep, nullptr, 0, nullptr);
    }

    static DWORD WINAPI keep (void*)
    {
        for (;;)
            SleepEx (INFINITE, TRUE); // runs the queued calls
    }

    struct Call
    {
        void (*invoke) (void*);
        void* function;
        HANDLE done;
    };

    static void CALLBACK runCall (ULONG_PTR argument)
    {
        auto& call = *(Call*) argument;
        call.invoke (call.function);
        SetEvent (call.done);
    }

    /** Runs function on the keeper's thread and waits for it; false when it could not run
        there (the keeper could not be started, or has ended with the process). */
    template <typename Function> bool runOnKeeper (Function&& function) noexcept
    {
        if (thread == nullptr)
            return false;

        using Callable = std::remove_reference_t<Function>;
        Call call { [] (void* f) { (*(Callable*) f)(); }, &function, CreateEventW (nullptr, TRUE, FALSE, nullptr) };

        if (call.done == nullptr)
            return false;

        bool ran = false;

        if (QueueUserAPC (&Keeper::runCall, thread, (ULONG_PTR) &call) != 0)
        {
            const HANDLE ends[] = { call.done, thread };
            ran = WaitForMultipleObjects (2, ends, FALSE, INFINITE) == WAIT_OBJECT_0;
        }

        CloseHandle (call.done);
        return ran;
    }

    UnitLock::State takeHere (const std::wstring& name, HANDLE& handle) noexcept
    {
        if (held.count (name) != 0)
            return UnitLock::State::busy;

        // Not inherited: a program started while the unit is held (a JUCE child process is
        // given every inheritable handle) must not keep the name alive after this one ends.
        SECURITY_ATTRIBUTES attributes { sizeof (attributes), everyoneMayTakeIt, FALSE };
        // Only the rights the lock needs: a mutex made by another holder grants no more.
        const auto mutex = CreateMutexExW (&attributes, name.c_str(), 0, SYNCHRONIZE | MUTEX_MODIFY_STATE);

        if (mutex == nullptr)
            return GetLastError() == ERROR_ACCESS_DENIED ? whyDenied (name) : UnitLock::State::failed;

        switch (WaitForSingleObject (mutex, 0))
        {
        case WAIT_OBJECT_0:
        case WAIT_ABANDONED: // its holder ended without giving it up: the unit is free
            try
            {
                held.emplace (name, mutex);
            }
            catch (const std::bad_alloc&)
            {
                ReleaseMutex (mutex);
                CloseHandle (mutex);
                return UnitLock::State::failed;
            }

            handle = mutex;
            return UnitLock::State::held;

        case WAIT_TIMEOUT:
            CloseHandle (mutex);
            return UnitLock::State::busy;

        default:
            CloseHandle (mutex);
            return UnitLock::State::failed;
        }
    }

    /** The name is there with a security that keeps this user out: not a mutex of this program
        (those let every user in), so something else has the name and whether the unit is held
        cannot be told; nothing may be written. When the name is not there at all, this program
        may not make objects in the global namespace (a restricted process): it cannot lock. */
    static UnitLock::State whyDenied (const std::wstring& name) noexcept
    {
        if (const auto existing = OpenMutexW (SYNCHRONIZE, FALSE, name.c_str()))
        {
            CloseHandle (existing);
            return UnitLock::State::busy;
        }

        return GetLastError() == ERROR_FILE_NOT_FOUND ? UnitLock::State::failed : UnitLock::State::busy;
    }

    void releaseHere (HANDLE handle) noexcept
    {
        for (auto i = held.begin(); i != held.end(); ++i)
        {
            if (i->second == handle)
            {
                held.erase (i);
                break;
            }
        }

        ReleaseMutex (handle);
        CloseHandle (handle);
    }

    PSECURITY_DESCRIPTOR everyoneMayTakeIt = nullptr;
    HANDLE thread = nullptr;
    std::map<std::wstring, HANDLE> held; // used on the keeper's thread only
};
} // namespace

UnitLock::UnitLock (const juce::String& devicePath)
{
    if (devicePath.isEmpty())
    {
        current = State::unopenable;
        return;
    }

    std::wstring name;

    try
    {
        name = unitLockMutexName (devicePath);
    }
    catch (const std::bad_alloc&)
    {
        current = State::failed;
        return;
    }

    HANDLE handle = nullptr;
    current = Keeper::instance().take (name, handle);

    if (current == State::held)
        native = (std::intptr_t) handle;
}

void UnitLock::release() noexcept
{
    if (native != -1)
        Keeper::instance().release ((HANDLE) native);

    native = -1;
    current = State::none;
}

} // namespace orv
