// hid_enumerate through the real hidapi-hidraw while the simulated unit leaves the bus and comes
// back, hundreds of times, with other processes enumerating without pause: what a restarting
// unit does to every program that lists devices meanwhile (orv-flash --verify waiting for it,
// --list, the window's poll). Debian 12's hidapi 0.13.1 crashes here (strlen of the NULL uevent
// of a hid device that left between being listed and being read); the build's hidapi skips that
// device.
//
// The unit is removed in the kernel's order: the HID device's uevent attribute goes while its
// hidraw node is still listed, so at every removal an enumeration working on the node can find
// the HID device and then fail to read its uevent. In the simulated device's default order
// (children first) the node is gone by then, and only an enumeration held up across the node's
// whole removal meets it (the old library crashed in 7 of 10 runs that way, 10 of 10 this way).
//
// Clients: hid-enumerate-loop processes (one enumeration after another, counting what they see)
// and orv-flash --list run again and again (the real tool: enumerate, open each unit, ask its
// version). One process per client, since hidapi's enumeration is not meant for two threads of
// one process at once.
//
// 500 cycles, or as many as fit in 20 s on a loaded machine but never fewer than 150 (the old
// library crashed within the first 50 in every measured run; a cycle costs the testbed 20 to
// 100 ms depending on the load). For measurements: ORV_STRESS_CYCLES, ORV_STRESS_CLIENTS
// (hid-enumerate-loop processes), ORV_STRESS_HOLD_MS (time present per cycle),
// ORV_STRESS_ORDER=children-first (the simulated device's default removal order),
// ORV_STRESS_MEASURE=1 (every cycle, whatever the time, even after a client crashed, and say how
// many did).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/sim/SimulatedDevice.h"

extern char** environ;

namespace
{
using namespace std::chrono_literals;
using orv::sim::DeviceIdentity;
using orv::sim::DeviceModel;
using orv::sim::SimulatedDevice;

int setting (const char* name, int fallback)
{
    const char* text = std::getenv (name);
    return text != nullptr && std::atoi (text) > 0 ? std::atoi (text) : fallback;
}

std::string describeStatus (int status)
{
    if (WIFSIGNALED (status))
        return "killed by signal " + std::to_string (WTERMSIG (status)) + " (" + strsignal (WTERMSIG (status)) + ")";
    return "exit code " + std::to_string (WEXITSTATUS (status));
}

bool endedWell (int status)
{
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

/** Starts a program with the testbed's environment. Its standard input and output are pipes
    when asked for, else its output and errors go to files when named. */
pid_t spawn (std::vector<std::string> args, int* input = nullptr, int* output = nullptr,
             const std::string& outputFile = {}, const std::string& errorFile = {})
{
    int in[2] = { -1, -1 }, out[2] = { -1, -1 };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    if (input != nullptr && pipe2 (in, O_CLOEXEC) == 0)
        posix_spawn_file_actions_adddup2 (&actions, in[0], STDIN_FILENO);
    if (output != nullptr && pipe2 (out, O_CLOEXEC) == 0)
        posix_spawn_file_actions_adddup2 (&actions, out[1], STDOUT_FILENO);
    if (output == nullptr && ! outputFile.empty())
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                          0644);
    if (! errorFile.empty())
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                          0644);
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back (arg.data());
    argv.push_back (nullptr);
    pid_t pid = -1;
    if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy (&actions);
    for (int fd : { in[0], out[1] })
        if (fd >= 0)
            close (fd);
    if (input != nullptr)
        *input = in[1];
    if (output != nullptr)
        *output = out[0];
    return pid;
}

/** Waits for a process until the deadline; nothing when it is still running then (it is killed). */
std::optional<int> waitUntil (pid_t pid, std::chrono::steady_clock::time_point deadline)
{
    int status = 0;
    while (waitpid (pid, &status, WNOHANG) != pid)
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            kill (pid, SIGKILL);
            waitpid (pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for (2ms);
    }
    return status;
}

/** One hid-enumerate-loop process: it enumerates until its input closes, then reports. */
struct EnumeratingClient
{
    pid_t pid = -1;
    int input = -1, output = -1;
    int status = 0;
    bool ended = false;
    int endedByCycle = -1;
    std::string report;

    bool start (const char* program, const DeviceIdentity& id)
    {
        char vid[8], pid_[8];
        std::snprintf (vid, sizeof vid, "%04x", id.vendorId);
        std::snprintf (pid_, sizeof pid_, "%04x", id.productId);
        pid = spawn ({ program, vid, pid_ }, &input, &output);
        return pid > 0 && input >= 0 && output >= 0;
    }

    /** Reaps the process if it has ended; true when it has. */
    bool poll (int cycle)
    {
        if (! ended && waitpid (pid, &status, WNOHANG) == pid)
        {
            ended = true;
            endedByCycle = cycle;
        }
        return ended;
    }

    /** Closes its input and takes its report; false when it does not end in time (a hang). */
    bool finish (std::chrono::milliseconds timeout)
    {
        close (input);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        char buffer[256];
        for (;;)
        {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());
            pollfd p { output, POLLIN, 0 };
            if (left <= 0ms || ::poll (&p, 1, static_cast<int> (left.count())) <= 0)
                break;
            const auto n = read (output, buffer, sizeof buffer);
            if (n <= 0)
                break;
            report.append (buffer, static_cast<size_t> (n));
        }
        close (output);
        if (ended)
            return true;
        const auto result = waitUntil (pid, deadline);
        ended = result.has_value();
        status = result.value_or (0);
        return ended;
    }

    long count (const char* key) const
    {
        const auto at = report.find (std::string (key) + "=");
        return at == std::string::npos ? -1 : std::atol (report.c_str() + at + std::strlen (key) + 1);
    }
};

std::string fileText (const std::string& path)
{
    std::string text;
    if (auto* f = std::fopen (path.c_str(), "r"))
    {
        char buffer[4096];
        for (size_t n; (n = std::fread (buffer, 1, sizeof buffer, f)) > 0;)
            text.append (buffer, n);
        std::fclose (f);
    }
    return text;
}

/** orv-flash --list, run again and again until stopped: each run must end well within its time.
    The output of the last run is kept in files below TMPDIR, and shown when it did not. */
struct ListingClient
{
    std::atomic<bool> stop { false };
    std::atomic<int> runs { 0 }, sightings { 0 };
    std::string firstFault;   // written by the thread, read after join
    std::thread thread;

    void start (const char* program, const DeviceIdentity& id)
    {
        char ids[16];
        std::snprintf (ids, sizeof ids, "%04x:%04x", id.vendorId, id.productId);
        const char* tmp = std::getenv ("TMPDIR");
        const auto base = std::string (tmp != nullptr ? tmp : "/tmp") + "/orv-flash-list-" + std::to_string (getpid());
        thread = std::thread (&ListingClient::run, this, std::string (program), std::string (ids), base);
    }

    void run (const std::string& program, const std::string& ids, const std::string& base)
    {
        const auto out = base + ".out", err = base + ".err";
        while (! stop && firstFault.empty())
        {
            const pid_t pid = spawn ({ program, "--list", "--ids", ids }, nullptr, nullptr, out, err);
            if (pid < 0)
            {
                firstFault = "cannot start " + program;
                break;
            }
            const auto status = waitUntil (pid, std::chrono::steady_clock::now() + 10s);
            if (! status)
                firstFault = "orv-flash --list did not end within 10 s (a hang)";
            else if (! endedWell (*status))
                firstFault = "orv-flash --list ended with " + describeStatus (*status);
            if (! firstFault.empty())
                firstFault += "; it printed:\n" + fileText (out) + fileText (err);
            if (fileText (out).find ("/dev/hidraw") != std::string::npos)
                ++sightings;
            ++runs;
        }
        std::remove (out.c_str());
        std::remove (err.c_str());
    }

    void finish()
    {
        stop = true;
        thread.join();
    }
};

TEST (HidEnumerateStress, UnitLeavingAndReturningWhileOtherProcessesEnumerate)
{
    SimulatedDevice::requireTestbed();
    const int cycles = setting ("ORV_STRESS_CYCLES", 500);
    const int clientCount = setting ("ORV_STRESS_CLIENTS", 2);
    const auto hold = std::chrono::milliseconds (setting ("ORV_STRESS_HOLD_MS", 2));
    const bool measuring = std::getenv ("ORV_STRESS_MEASURE") != nullptr;
    const char* order = std::getenv ("ORV_STRESS_ORDER");
    const bool childrenFirst = order != nullptr && std::strcmp (order, "children-first") == 0;

    DeviceIdentity id;
    SimulatedDevice unit (std::make_shared<DeviceModel> (id));   // makes the testbed the clients see
    if (! childrenFirst)
        unit.setRemovalOrder (SimulatedDevice::RemovalOrder::asTheKernel);

    std::vector<EnumeratingClient> clients (static_cast<size_t> (clientCount));
    for (auto& client : clients)
        ASSERT_TRUE (client.start (ORV_ENUMERATE_LOOP, id)) << "cannot start " << ORV_ENUMERATE_LOOP;
    ListingClient lister;
    lister.start (ORV_FLASH, id);

    const auto start = std::chrono::steady_clock::now();
    const auto withinTime = [&] (int done)
    { return measuring || done < 150 || std::chrono::steady_clock::now() - start < 20s; };
    int done = 0, firstCrashCycle = 0;   // cycles counted from 1
    while (done < cycles && withinTime (done))
    {
        unit.unplug();
        unit.plug();
        std::this_thread::sleep_for (hold);
        ++done;
        for (auto& client : clients)
            if (client.poll (done) && firstCrashCycle == 0)
                firstCrashCycle = done;
        if (firstCrashCycle > 0 && ! measuring)
            break;
    }
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    lister.finish();

    int crashed = 0;
    for (auto& client : clients)
    {
        const bool ended = client.finish (10s);
        EXPECT_TRUE (ended) << "a hid-enumerate-loop process did not end within 10 s of being told to (a hang)";
        if (! ended)
            continue;
        if (! endedWell (client.status))
        {
            ++crashed;
            ADD_FAILURE() << "a hid-enumerate-loop process " << describeStatus (client.status) << " by cycle "
                          << client.endedByCycle;
            continue;
        }
        std::printf ("hid-enumerate-loop: %s", client.report.c_str());
        EXPECT_EQ (client.count ("malformed"), 0);
        // The client's enumerations met the unit both present and absent, so they ran across
        // its comings and goings rather than beside one state.
        EXPECT_GT (client.count ("sightings"), 0);
        EXPECT_GT (client.count ("misses"), 0);
    }
    EXPECT_EQ (lister.firstFault, "");
    EXPECT_GT (lister.sightings, 0);
    EXPECT_LT (lister.sightings, lister.runs);
    std::printf ("%d of %d cycles in %.1f s (%s order); %d hid-enumerate-loop processes, %d crashed%s; "
                 "orv-flash --list ran %d times (%d listed the unit)%s\n",
                 done, cycles, seconds, childrenFirst ? "children-first" : "the kernel's", clientCount, crashed,
                 firstCrashCycle > 0 ? (", the first by cycle " + std::to_string (firstCrashCycle)).c_str() : "",
                 lister.runs.load(), lister.sightings.load(),
                 lister.firstFault.empty() ? "" : (", " + lister.firstFault).c_str());
}

} // namespace
