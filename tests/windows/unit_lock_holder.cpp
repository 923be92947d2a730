// Another program that wants a unit, for the unit lock's tests: it takes the lock of an
// interface path as orv-flash and the window do, says on its standard output what it got, one
// word a line (held, busy, failed, unopenable), and keeps what it holds until told to stop.
//
//   orv_unit_lock_holder try PATH...        the state for each path, taken and given up at once
//   orv_unit_lock_holder hold PATH [--after EVENT] [--child EVENT]
//       --after: prints "ready", then waits for the named event before it tries (so that several
//                holders try at the same moment)
//       --child: once held, starts "wait EVENT" as a program of its own that inherits this
//                one's inheritable handles (as a JUCE child process does) and prints
//                "child <process id>"
//       then reads its standard input until a line "stop" or its end, gives the lock up,
//       prints "released" and ends with 0. A holder that did not get the lock ends at once.
//   orv_unit_lock_holder watch PATH         opens the unit's mutex and keeps it open without ever
//       owning it (as another program asking whether the unit is held has it open for a
//       moment), says "watching" ("absent" when there is no such mutex),
//       and closes it at a line "stop" or the end of its input
//   orv_unit_lock_holder wait EVENT         waits for the named event (at most two minutes)
#include "update/UnitLock.h"
#include "update/UnitLock_windows.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace
{
constexpr DWORD longestWaitMs = 120000; // a test's whole time: nothing here outlives its test

const char* word (orv::UnitLock::State state)
{
    switch (state)
    {
    case orv::UnitLock::State::none:
        return "none";
    case orv::UnitLock::State::held:
        return "held";
    case orv::UnitLock::State::busy:
        return "busy";
    case orv::UnitLock::State::unopenable:
        return "unopenable";
    case orv::UnitLock::State::failed:
        return "failed";
    }

    return "?";
}

void say (const std::string& line)
{
    // The test reads line by line through a pipe: nothing may wait in a buffer.
    std::printf ("%s\n", line.c_str());
    std::fflush (stdout);
}

bool waitForEvent (const char* name)
{
    const auto event = OpenEventA (SYNCHRONIZE, FALSE, name);

    if (event == nullptr)
        return false;

    const bool signalled = WaitForSingleObject (event, longestWaitMs) == WAIT_OBJECT_0;
    CloseHandle (event);
    return signalled;
}

/** Starts "wait EVENT" with every inheritable handle passed on; its process id, or 0. */
DWORD startInheritingChild (const char* eventName)
{
    // The test's pipes stay this program's own: the child outlives it, and would keep the test's
    // reader waiting for the end of this program's output.
    for (const auto stream : { STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE })
        SetHandleInformation (GetStdHandle (stream), HANDLE_FLAG_INHERIT, 0);

    char self[MAX_PATH];

    if (GetModuleFileNameA (nullptr, self, MAX_PATH) == 0)
        return 0;

    std::string commandLine = std::string ("\"") + self + "\" wait " + eventName;
    STARTUPINFOA startup {};
    startup.cb = sizeof (startup);
    PROCESS_INFORMATION started {};

    if (! CreateProcessA (self, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started))
        return 0;

    CloseHandle (started.hThread);
    CloseHandle (started.hProcess);
    return started.dwProcessId;
}

void waitForStop()
{
    std::string line;

    while (std::getline (std::cin, line))
        if (line == "stop" || line == "stop\r")
            break;
}

int watch (const char* path)
{
    // SYNCHRONIZE is enough to wait on it, which would take it: this program never waits.
    const auto mutex = OpenMutexW (SYNCHRONIZE, FALSE, orv::unitLockMutexName (juce::String::fromUTF8 (path)).c_str());
    say (mutex != nullptr ? "watching" : "absent");
    waitForStop();

    if (mutex != nullptr)
        CloseHandle (mutex);

    return 0;
}

int hold (const char* path, const char* startEvent, const char* childEvent)
{
    if (startEvent != nullptr)
    {
        say ("ready");

        if (! waitForEvent (startEvent))
            return 3;
    }

    orv::UnitLock lock (juce::String::fromUTF8 (path));
    say (word (lock.state()));

    if (! lock.isHeld())
        return 0;

    if (childEvent != nullptr)
    {
        const auto child = startInheritingChild (childEvent);

        if (child == 0)
            return 4;

        say ("child " + std::to_string (child));
    }

    waitForStop();
    lock.release();
    say ("released");
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc >= 3 && std::strcmp (argv[1], "try") == 0)
    {
        for (int i = 2; i < argc; ++i)
            say (word (orv::UnitLock (juce::String::fromUTF8 (argv[i])).state()));

        return 0;
    }

    if (argc == 3 && std::strcmp (argv[1], "watch") == 0)
        return watch (argv[2]);

    if (argc == 3 && std::strcmp (argv[1], "wait") == 0)
        return waitForEvent (argv[2]) ? 0 : 3;

    if (argc >= 3 && std::strcmp (argv[1], "hold") == 0)
    {
        const char* startEvent = nullptr;
        const char* childEvent = nullptr;

        for (int i = 3; i + 1 < argc; i += 2)
        {
            if (std::strcmp (argv[i], "--after") == 0)
                startEvent = argv[i + 1];
            else if (std::strcmp (argv[i], "--child") == 0)
                childEvent = argv[i + 1];
            else
                return 2;
        }

        if (argc % 2 == 0)
            return 2;

        return hold (argv[2], startEvent, childEvent);
    }

    std::fprintf (stderr,
                  "usage: %s try PATH... | hold PATH [--after EVENT] [--child EVENT] | watch PATH | wait EVENT\n",
                  argv[0]);
    return 2;
}
