// The unit lock's Windows form: a named mutex per interface path. Two programs, or two threads
// of one, never hold a unit at once; a path that differs only in case is the same unit; the
// lock goes with its holder however the holder ends (given up, the program ending or killed),
// and not with the thread that took it. The other programs are orv_unit_lock_holder processes;
// what they got is judged by what they print.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "update/UnitLock.h"
#include "update/UnitLock_windows.h"

using namespace juce;
using State = orv::UnitLock::State;

namespace orv
{
// Failures name the state.
void PrintTo (UnitLock::State state, std::ostream* out)
{
    const char* const names[] = { "none", "held", "busy", "unopenable", "failed" };
    *out << names[(int) state];
}
} // namespace orv

namespace
{
constexpr DWORD answerWaitMs = 60000; // a loaded machine starts a Wine program in seconds, not minutes

/** An interface path as hidapi reports one, unique to the test so that tests run side by side
    never share a unit. */
String unitPath (const String& instance = {})
{
    return "\\\\?\\hid#vid_9527&pid_c157&mi_00#7&" + (instance.isEmpty() ? Uuid().toString() : instance) +
           "&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
}

/** The same interface path as Windows may write it, in capitals. */
String inOtherCase (const String& path)
{
    return path.toUpperCase();
}

File holderProgram()
{
    return File::getSpecialLocation (File::currentExecutableFile).getSiblingFile ("orv_unit_lock_holder.exe");
}

/** A named manual-reset event, set when it goes (a program waiting on it then ends). */
struct NamedEvent
{
    NamedEvent() : handle (CreateEventW (nullptr, TRUE, FALSE, name.toWideCharPointer())) {}
    ~NamedEvent()
    {
        if (handle != nullptr)
        {
            SetEvent (handle);
            CloseHandle (handle);
        }
    }

    const String name = "orv-unit-lock-test-" + Uuid().toString();
    const HANDLE handle;
};

/** An orv_unit_lock_holder process with its standard input and output on pipes. Its lines are
    read by a thread of their own, so that waiting for one has a time limit. */
class Holder
{
public:
    explicit Holder (const String& arguments)
    {
        SECURITY_ATTRIBUTES inheritable { sizeof (inheritable), nullptr, TRUE };
        HANDLE childInput = nullptr, childOutput = nullptr;

        if (! CreatePipe (&childInput, &input, &inheritable, 0))
            return;
        if (! CreatePipe (&output, &childOutput, &inheritable, 0))
        {
            CloseHandle (childInput);
            return;
        }

        // Only the program's ends are passed on.
        SetHandleInformation (input, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation (output, HANDLE_FLAG_INHERIT, 0);

        STARTUPINFOW startup {};
        startup.cb = sizeof (startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = childInput;
        startup.hStdOutput = childOutput;
        startup.hStdError = childOutput;
        PROCESS_INFORMATION started {};
        auto commandLine = holderProgram().getFullPathName().quoted() + " " + arguments;
        std::wstring line (commandLine.toWideCharPointer());

        {
            // Holders are started one at a time: a program started meanwhile on another thread
            // would inherit these pipe ends and keep them open.
            static std::mutex starting;
            std::lock_guard<std::mutex> one (starting);

            if (CreateProcessW (nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started))
            {
                process = started.hProcess;
                CloseHandle (started.hThread);
            }

            CloseHandle (childInput);
            CloseHandle (childOutput);
        }

        if (process != nullptr)
            reader = std::thread ([this] { readLines(); });
    }

    ~Holder()
    {
        if (process != nullptr && isRunning())
            terminate();

        if (input != nullptr)
            CloseHandle (input);
        if (reader.joinable())
            reader.join(); // the pipe ends with the program
        if (output != nullptr)
            CloseHandle (output);
        if (process != nullptr)
            CloseHandle (process);
    }

    bool started() const { return process != nullptr; }

    /** The next line it printed, or what came instead. */
    String nextLine()
    {
        std::unique_lock<std::mutex> hold (linesLock);

        if (! linesChanged.wait_for (hold, std::chrono::milliseconds (answerWaitMs),
                                     [this] { return ! lines.empty() || ended; }))
            return "(no line within " + String ((int) answerWaitMs / 1000) + " s)";

        if (lines.empty())
            return "(output ended)";

        auto line = lines.front();
        lines.pop_front();
        return line;
    }

    void say (const String& line)
    {
        const auto text = (line + "\n").toStdString();
        DWORD written = 0;
        WriteFile (input, text.data(), (DWORD) text.size(), &written, nullptr);
    }

    bool isRunning() const { return WaitForSingleObject (process, 0) == WAIT_TIMEOUT; }

    /** Its exit code once it has ended; -1 when it did not end in time. */
    int exitCode()
    {
        if (WaitForSingleObject (process, answerWaitMs) != WAIT_OBJECT_0)
            return -1;

        DWORD code = 0;
        GetExitCodeProcess (process, &code);
        return (int) code;
    }

    /** Ends it as the task manager does: nothing of it runs afterwards, nothing is given up. */
    void terminate()
    {
        TerminateProcess (process, 9);
        WaitForSingleObject (process, answerWaitMs);
    }

private:
    void readLines()
    {
        std::string pending;
        char buffer[256];
        DWORD got = 0;

        while (ReadFile (output, buffer, sizeof (buffer), &got, nullptr) && got > 0)
        {
            pending.append (buffer, got);

            for (auto end = pending.find ('\n'); end != std::string::npos; end = pending.find ('\n'))
            {
                const auto line = String (pending.substr (0, end)).trimEnd();
                pending.erase (0, end + 1);
                std::lock_guard<std::mutex> hold (linesLock);
                lines.push_back (line);
                linesChanged.notify_all();
            }
        }

        std::lock_guard<std::mutex> hold (linesLock);
        ended = true;
        linesChanged.notify_all();
    }

    HANDLE process = nullptr, input = nullptr, output = nullptr;
    std::thread reader;
    std::mutex linesLock;
    std::condition_variable linesChanged;
    std::deque<String> lines;
    bool ended = false;
};

/** What a program of its own gets for each path (orv_unit_lock_holder try), one word each. */
String whatAnotherProgramGets (const StringArray& paths)
{
    StringArray quoted;

    for (const auto& path : paths)
        quoted.add (path.quoted());

    Holder other ("try " + quoted.joinIntoString (" "));

    if (! other.started())
        return "(not started)";

    StringArray got;

    for (int i = 0; i < paths.size(); ++i)
        got.add (other.nextLine());

    if (other.exitCode() != 0)
        got.add ("(ended badly)");

    return got.joinIntoString (" ");
}

/** Starts a holder of path and waits until it says what it got. */
std::unique_ptr<Holder> startHolder (const String& path, const String& options = {})
{
    auto holder = std::make_unique<Holder> ("hold " + path.quoted() + (options.isEmpty() ? "" : " " + options));
    EXPECT_TRUE (holder->started()) << holderProgram().getFullPathName();
    return holder;
}

/** Runs function on a thread of its own and waits for it. */
template <typename Function> void onAnotherThread (Function&& function)
{
    std::thread other (std::forward<Function> (function));
    other.join();
}
} // namespace

//==============================================================================
TEST (UnitLockProcesses, AnotherProgramIsRefusedWhileOneHoldsInAnyCase)
{
    const auto path = unitPath();
    auto first = startHolder (path);
    ASSERT_EQ (first->nextLine(), "held");

    // Another unit of the same model is a different path, and free.
    EXPECT_EQ (whatAnotherProgramGets ({ path, inOtherCase (path), path.toLowerCase(), unitPath() }),
               "busy busy busy held");

    // This program is one more: it may not take the unit either, nor see it free.
    EXPECT_EQ (orv::UnitLock (path).state(), State::busy);
    EXPECT_TRUE (orv::UnitLock::isHeldElsewhere (inOtherCase (path)));

    first->say ("stop");
    EXPECT_EQ (first->nextLine(), "released");
    EXPECT_EQ (first->exitCode(), 0);
}

TEST (UnitLockProcesses, TheNextTakesItOnceTheHolderGivesItUpAndEnds)
{
    const auto path = unitPath();
    auto first = startHolder (path);
    ASSERT_EQ (first->nextLine(), "held");
    ASSERT_EQ (whatAnotherProgramGets ({ path }), "busy");

    first->say ("stop");
    ASSERT_EQ (first->nextLine(), "released");
    ASSERT_EQ (first->exitCode(), 0);

    auto second = startHolder (inOtherCase (path));
    EXPECT_EQ (second->nextLine(), "held");
    EXPECT_EQ (orv::UnitLock (path).state(), State::busy);
    second->say ("stop");
    EXPECT_EQ (second->nextLine(), "released");
}

// A killed holder gives nothing up. Its mutex goes with its last handle: the next holder makes a
// new one.
TEST (UnitLockProcesses, TheNextTakesItOnceTheHolderIsTerminated)
{
    const auto path = unitPath();
    auto first = startHolder (path);
    ASSERT_EQ (first->nextLine(), "held");
    ASSERT_EQ (whatAnotherProgramGets ({ path }), "busy");

    first->terminate();
    ASSERT_FALSE (first->isRunning());
    EXPECT_EQ (first->nextLine(), "(output ended)"); // it never got to give the lock up

    EXPECT_EQ (whatAnotherProgramGets ({ path, inOtherCase (path) }), "held held");
    orv::UnitLock here (path);
    EXPECT_EQ (here.state(), State::held);
    EXPECT_EQ (whatAnotherProgramGets ({ path }), "busy");
}

// When another program has the mutex open as the holder is killed (one asking whether the unit
// is held, at that moment), the mutex outlives the holder, abandoned: that counts as free.
TEST (UnitLockProcesses, AnAbandonedMutexCountsAsFree)
{
    const auto path = unitPath();
    auto first = startHolder (path);
    ASSERT_EQ (first->nextLine(), "held");
    // Never waited on: that would take it.
    const auto watching = OpenMutexW (SYNCHRONIZE, FALSE, orv::unitLockMutexName (path).c_str());
    ASSERT_NE (watching, nullptr);

    first->terminate();
    ASSERT_FALSE (first->isRunning());
    EXPECT_EQ (whatAnotherProgramGets ({ inOtherCase (path) }), "held");

    // Once more, with the taker in this program.
    auto second = startHolder (path);
    ASSERT_EQ (second->nextLine(), "held");
    second->terminate();
    orv::UnitLock here (path);
    EXPECT_EQ (here.state(), State::held);
    EXPECT_EQ (whatAnotherProgramGets ({ path }), "busy");
    CloseHandle (watching);
}

// A program started by the holder while it holds the unit (a JUCE child process is given every
// inheritable handle) goes on running after the holder has ended: it must not keep the unit.
TEST (UnitLockProcesses, AProgramStartedByTheHolderDoesNotKeepTheUnit)
{
    const auto path = unitPath();
    NamedEvent childMayEnd;
    ASSERT_NE (childMayEnd.handle, nullptr);
    auto first = startHolder (path, "--child " + childMayEnd.name);
    ASSERT_EQ (first->nextLine(), "held");
    const auto childLine = first->nextLine();
    ASSERT_TRUE (childLine.startsWith ("child ")) << childLine;
    const auto child = OpenProcess (SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                    (DWORD) childLine.fromFirstOccurrenceOf (" ", false, false).getLargeIntValue());
    ASSERT_NE (child, nullptr);

    first->terminate();
    ASSERT_EQ (WaitForSingleObject (child, 0), (DWORD) WAIT_TIMEOUT) << "the child should still run";
    // Nothing has the mutex open any more: the child was given no handle to it.
    EXPECT_EQ (OpenMutexW (SYNCHRONIZE, FALSE, orv::unitLockMutexName (path).c_str()), nullptr);
    EXPECT_EQ (GetLastError(), (DWORD) ERROR_FILE_NOT_FOUND);
    EXPECT_EQ (whatAnotherProgramGets ({ path }), "held");
    EXPECT_EQ (WaitForSingleObject (child, 0), (DWORD) WAIT_TIMEOUT) << "the child should still run";

    SetEvent (childMayEnd.handle);
    EXPECT_EQ (WaitForSingleObject (child, answerWaitMs), (DWORD) WAIT_OBJECT_0);
    CloseHandle (child);
}

// Programs that try at the same moment: exactly one gets the unit.
TEST (UnitLockProcesses, OfSeveralStartingTogetherExactlyOneHoldsIt)
{
    const auto path = unitPath();
    NamedEvent go;
    ASSERT_NE (go.handle, nullptr);
    std::vector<std::unique_ptr<Holder>> holders;

    for (int i = 0; i < 4; ++i)
    {
        // Every other one in capitals: the same unit.
        holders.push_back (startHolder (i % 2 == 0 ? path : inOtherCase (path), "--after " + go.name));
        ASSERT_EQ (holders.back()->nextLine(), "ready");
    }

    SetEvent (go.handle);
    StringArray got;

    for (auto& holder : holders)
        got.add (holder->nextLine());

    ASSERT_EQ (got.size(), 4);
    EXPECT_EQ (std::count (got.begin(), got.end(), "held"), 1) << got.joinIntoString (" ");
    EXPECT_EQ (std::count (got.begin(), got.end(), "busy"), 3) << got.joinIntoString (" ");

    for (int i = 0; i < got.size(); ++i)
    {
        if (got[i] == "held")
        {
            holders[(size_t) i]->say ("stop");
            EXPECT_EQ (holders[(size_t) i]->nextLine(), "released");
        }

        EXPECT_EQ (holders[(size_t) i]->exitCode(), 0);
    }

    EXPECT_EQ (whatAnotherProgramGets ({ path }), "held");
}

// Interface paths of collections and Bluetooth units run long; an object name may have no more
// than MAX_PATH characters, and no backslash after its namespace.
TEST (UnitLockProcesses, ALongInterfacePathIsOneUnitToo)
{
    const auto path = unitPath (Uuid().toString() + String::repeatedString ("&col01\\sub", 40));
    ASSERT_GT (path.length(), MAX_PATH);

    const auto name = orv::unitLockMutexName (path);
    EXPECT_LT (name.size(), (size_t) MAX_PATH);
    ASSERT_EQ (name.rfind (L"Global\\", 0), 0u);
    EXPECT_EQ (name.find (L'\\', 7), std::wstring::npos);
    EXPECT_EQ (orv::unitLockMutexName (inOtherCase (path)), name);
    EXPECT_NE (orv::unitLockMutexName (path.dropLastCharacters (1)), name);

    auto first = startHolder (path);
    ASSERT_EQ (first->nextLine(), "held");
    EXPECT_EQ (whatAnotherProgramGets ({ inOtherCase (path), path.dropLastCharacters (1) }), "busy held");
    first->say ("stop");
    EXPECT_EQ (first->nextLine(), "released");
}

// A holder started by another user, or elevated, makes the mutex: this user must still be able
// to wait on it and release it, or it could neither take the unit after it nor tell whether it
// is held.
TEST (UnitLockProcesses, EveryUserMayWaitOnAHoldersMutexAndNothingMore)
{
    const auto path = unitPath();
    auto first = startHolder (path);
    ASSERT_EQ (first->nextLine(), "held");

    const auto mutex = OpenMutexW (READ_CONTROL, FALSE, orv::unitLockMutexName (path).c_str());
    ASSERT_NE (mutex, nullptr) << GetLastError();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ (GetSecurityInfo (mutex, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                                &descriptor),
               (DWORD) ERROR_SUCCESS);
    LPWSTR text = nullptr;
    ASSERT_TRUE (ConvertSecurityDescriptorToStringSecurityDescriptorW (descriptor, SDDL_REVISION_1,
                                                                       DACL_SECURITY_INFORMATION, &text, nullptr));
    // Everyone (WD): SYNCHRONIZE and MUTEX_MODIFY_STATE; no other entry.
    EXPECT_EQ (String (text), "D:(A;;0x100001;;;WD)");
    LocalFree (text);
    LocalFree (descriptor);
    CloseHandle (mutex);

    first->say ("stop");
    EXPECT_EQ (first->nextLine(), "released");
}

/** A kernel object of some other program under the unit's mutex name. */
struct ForeignObject
{
    ForeignObject (const String& path, const wchar_t* securityText, bool mutex)
    {
        SECURITY_ATTRIBUTES attributes { sizeof (attributes), nullptr, FALSE };
        ConvertStringSecurityDescriptorToSecurityDescriptorW (securityText, SDDL_REVISION_1,
                                                              &attributes.lpSecurityDescriptor, nullptr);
        const auto name = orv::unitLockMutexName (path);
        handle = mutex ? CreateMutexW (&attributes, FALSE, name.c_str())
                       : CreateEventW (&attributes, TRUE, FALSE, name.c_str());
        LocalFree (attributes.lpSecurityDescriptor);
    }
    ~ForeignObject()
    {
        if (handle != nullptr)
            CloseHandle (handle);
    }

    HANDLE handle = nullptr;
};

// Something that is not a holder of this program has the name, and keeps everyone out: whether
// the unit is in use cannot be told, and nothing may be written.
TEST (UnitLockProcesses, ANameKeptByAMutexThatLetsNoOneInIsBusy)
{
    const auto path = unitPath();
    ForeignObject foreign (path, L"D:P", true); // a protected, empty list: no one is let in
    ASSERT_NE (foreign.handle, nullptr);

    EXPECT_EQ (whatAnotherProgramGets ({ path, inOtherCase (path), unitPath() }), "busy busy held");
    orv::UnitLock here (path);
    EXPECT_EQ (here.state(), State::busy);
    EXPECT_FALSE (here.permitsOpening());
}

TEST (UnitLockProcesses, ANameTakenByAnotherKindOfObjectFails)
{
    const auto path = unitPath();
    ForeignObject foreign (path, L"D:(A;;GA;;;WD)", false);
    ASSERT_NE (foreign.handle, nullptr);

    EXPECT_EQ (whatAnotherProgramGets ({ path }), "failed");
    orv::UnitLock here (path);
    EXPECT_EQ (here.state(), State::failed);
    EXPECT_FALSE (here.permitsOpening());
}

//==============================================================================
TEST (UnitLockThreads, AnotherThreadIsRefusedWhileOneHolds)
{
    const auto path = unitPath();
    orv::UnitLock first (path);
    ASSERT_EQ (first.state(), State::held);

    State same = State::none, otherCase = State::none, otherUnit = State::none;
    onAnotherThread (
        [&]
        {
            same = orv::UnitLock (path).state();
            otherCase = orv::UnitLock (inOtherCase (path)).state();
            otherUnit = orv::UnitLock (unitPath()).state();
        });
    EXPECT_EQ (same, State::busy);
    EXPECT_EQ (otherCase, State::busy);
    EXPECT_EQ (otherUnit, State::held);

    first.release();
    EXPECT_EQ (first.state(), State::none);
    State later = State::none;
    onAnotherThread ([&] { later = orv::UnitLock (path).state(); });
    EXPECT_EQ (later, State::held);
}

// A Windows mutex is recursive for the thread that owns it; a unit is not: a second open of it
// on the same thread must be refused as on any other.
TEST (UnitLockThreads, TheSameThreadCannotTakeItTwice)
{
    const auto path = unitPath();
    orv::UnitLock first (path);
    ASSERT_EQ (first.state(), State::held);
    EXPECT_EQ (orv::UnitLock (path).state(), State::busy);
    EXPECT_EQ (orv::UnitLock (inOtherCase (path)).state(), State::busy);
    EXPECT_TRUE (orv::UnitLock::isHeldElsewhere (path));
    EXPECT_TRUE (first.isHeld()); // the refused tries gave up nothing of the holder's

    first.release();
    EXPECT_FALSE (orv::UnitLock::isHeldElsewhere (path));
    EXPECT_EQ (orv::UnitLock (path).state(), State::held);
}

// A unit opened on a worker thread that then ends (the lock moved out of it) stays held: a
// mutex owned by that thread would be abandoned, and free for anyone, when it ends.
TEST (UnitLockThreads, StaysHeldAfterTheTakingThreadHasEnded)
{
    const auto path = unitPath();
    orv::UnitLock kept;
    onAnotherThread ([&] { kept = orv::UnitLock (path); });
    ASSERT_EQ (kept.state(), State::held);

    State fromAThirdThread = State::none;
    onAnotherThread ([&] { fromAThirdThread = orv::UnitLock (path).state(); });
    EXPECT_EQ (fromAThirdThread, State::busy);
    EXPECT_EQ (orv::UnitLock (path).state(), State::busy);
    EXPECT_EQ (whatAnotherProgramGets ({ path }), "busy");

    // Given up here, on a thread that did not take it.
    kept.release();
    EXPECT_EQ (whatAnotherProgramGets ({ path }), "held");
}

// Given up on another thread while the thread that took it still runs: free for everyone at
// once, and the taking thread does not still own it.
TEST (UnitLockThreads, GivenUpOnAnotherThreadWhileTheTakerRuns)
{
    const auto path = unitPath();
    orv::UnitLock lock;
    std::mutex step;
    std::condition_variable stepChanged;
    bool taken = false, released = false;
    State takerSeesAfterwards = State::none;

    std::thread taker (
        [&]
        {
            lock = orv::UnitLock (path);
            std::unique_lock<std::mutex> hold (step);
            taken = true;
            stepChanged.notify_all();
            stepChanged.wait (hold, [&] { return released; });
            takerSeesAfterwards = orv::UnitLock (path).state();
        });

    {
        std::unique_lock<std::mutex> hold (step);
        stepChanged.wait (hold, [&] { return taken; });
    }

    ASSERT_EQ (lock.state(), State::held);
    EXPECT_EQ (whatAnotherProgramGets ({ path }), "busy");
    lock.release();
    EXPECT_EQ (whatAnotherProgramGets ({ path }), "held");

    orv::UnitLock here (path);
    EXPECT_EQ (here.state(), State::held);

    {
        std::lock_guard<std::mutex> hold (step);
        released = true;
        stepChanged.notify_all();
    }

    taker.join();
    EXPECT_EQ (takerSeesAfterwards, State::busy);
}

TEST (UnitLockThreads, AMovedLockIsGivenUpOnce)
{
    const auto path = unitPath();
    orv::UnitLock first (path);
    ASSERT_TRUE (first.isHeld());

    orv::UnitLock moved (std::move (first));
    EXPECT_EQ (first.state(), State::none);
    EXPECT_TRUE (moved.isHeld());
    first.release(); // holds nothing any more: gives nothing up
    EXPECT_EQ (orv::UnitLock (path).state(), State::busy);

    orv::UnitLock other (unitPath());
    ASSERT_TRUE (other.isHeld());
    moved = std::move (other); // gives the first unit up
    EXPECT_EQ (orv::UnitLock (path).state(), State::held);
}

TEST (UnitLockThreads, AnEmptyPathNamesNoUnit)
{
    orv::UnitLock none (String {});
    EXPECT_EQ (none.state(), State::unopenable);
    EXPECT_TRUE (none.permitsOpening());
    EXPECT_FALSE (orv::UnitLock::isHeldElsewhere ({}));
}
