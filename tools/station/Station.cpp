/*
 * Runs a flashing station. arm checks one firmware file once. Then the loop in run repeatedly
 * scans the bus for units on the file's ids, starts a worker thread per unit within the parallel
 * limit, and shows a table, change lines or JSON events until it stops. Workers and the loop share
 * each Unit's row and the change queue under one mutex. Workers, hotplug events and stop requests
 * all signal one WaitableEvent to wake the loop. A stop request only sets stopping, and the loop
 * leaves once no worker runs, so no unit is abandoned mid-write.
 */
#include "tools/station/Station.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#if JUCE_WINDOWS
#include <windows.h>
#include <io.h>
#define ORV_ISATTY(fd) _isatty (fd)
#else
#include <csignal>
#include <pthread.h>
#include <unistd.h>
#define ORV_ISATTY(fd) isatty (fd)
#endif

#include "text/HexText.h"
#include "text/PrintableText.h"
#include "toolkit/usb/OrvLibUSBManager.h"
#include "tools/ExitCodes.h"
#include "tools/FlashRun.h"
#include "tools/station/StationLog.h"
#include "tools/station/StationView.h"
#include "trust/Digest.h"
#include "update/FirmwareFile.h"
#include "update/UnitLock.h"

namespace orv::tools::station
{
using namespace orv::tools::cli;
namespace fw = orv::firmware;

namespace
{
//==============================================================================
// Ctrl-C: the first stops taking units, later ones are answered; the station decides.
std::atomic<int> stopRequests { 0 };
// This points at the loop's event so the stop path can wake it; run sets it after the signal watch
// starts and clears it before returning.
std::atomic<juce::WaitableEvent*> wakeOnStop { nullptr };

void noteStopRequest()
{
    // This only counts. The loop compares the count with stopRequestsSeen, so two presses between
    // two looks count as one new request.
    ++stopRequests;

    if (auto* wake = wakeOnStop.load())
        wake->signal();
}

#if JUCE_WINDOWS
BOOL WINAPI consoleControl (DWORD type)
{
    // Returning TRUE marks the event as handled, so the default handler does not end the process
    // at once.
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT || type == CTRL_CLOSE_EVENT)
    {
        noteStopRequest();
        return TRUE;
    }

    return FALSE;
}

class StopRequests
{
public:
    StopRequests() { SetConsoleCtrlHandler (consoleControl, TRUE); }
    ~StopRequests() { SetConsoleCtrlHandler (consoleControl, FALSE); }
};
#else
/** SIGINT and SIGTERM are blocked in every thread (made after this) and taken by a thread of
    their own with sigwait: no handler interrupts a write to a unit, and the station's loop
    is woken. */
class StopRequests
{
public:
    StopRequests()
    {
        sigemptyset (&set);
        sigaddset (&set, SIGINT);
        sigaddset (&set, SIGTERM);
        sigaddset (&set, SIGUSR1); // ends the watch
        // previous keeps the caller's mask, which the destructor restores.
        pthread_sigmask (SIG_BLOCK, &set, &previous);
        watch = std::thread (
            [this]
            {
                for (;;)
                {
                    int signal = 0;

                    // On an error, the loop simply waits again.
                    if (sigwait (&set, &signal) != 0)
                        continue;

                    // SIGUSR1 ends the thread only once the destructor has set ending; otherwise
                    // it is ignored.
                    if (signal == SIGUSR1 && ending)
                        return;

                    if (signal != SIGUSR1)
                        noteStopRequest();
                }
            });
    }

    ~StopRequests()
    {
        ending = true;
        // SIGUSR1 is blocked, so this leaves it pending for this thread's sigwait, which then
        // returns it.
        pthread_kill (watch.native_handle(), SIGUSR1);
        watch.join();
        pthread_sigmask (SIG_SETMASK, &previous, nullptr);
    }

private:
    sigset_t set {}, previous {};
    std::atomic<bool> ending { false };
    std::thread watch;
};
#endif

class HotplugWake : public juce::OrvLibUSBManager::Listener
{
public:
    explicit HotplugWake (juce::WaitableEvent& e) : event (e) {}
    // Any device change just wakes the loop; scan then works out what changed, so the argument is
    // not needed.
    void usbDeviceChanged (int) override { event.signal(); }

private:
    juce::WaitableEvent& event;
};

juce::String fileSha256 (const juce::File& file)
{
    juce::FileInputStream in (file);

    // A file that cannot be opened yields an empty digest.
    if (! in.openedOk())
        return {};

    orv::signing::Sha256 hash;
    // Reading in 64 KiB chunks keeps memory fixed for any file size.
    juce::HeapBlock<uint8_t> buffer (1 << 16);

    for (;;)
    {
        const auto n = in.read (buffer.get(), 1 << 16);

        if (n <= 0)
            break;

        hash.add (buffer.get(), (size_t) n);
    }

    const auto digest = hash.finish();
    return orv::hexBytes (digest.data(), digest.size(), "");
}

juce::String hostName()
{
#if JUCE_WINDOWS
    wchar_t name[256];
    DWORD size = 256;
    return GetComputerNameW (name, &size) ? juce::String (name) : juce::String ("station");
#else
    // The buffer is zeroed and one byte is held back, so the name stays terminated even if
    // gethostname truncates it.
    char name[256] = {};
    return gethostname (name, sizeof (name) - 1) == 0 ? juce::String::fromUTF8 (name) : juce::String ("station");
#endif
}

/** The units on the ids, one per USB device (its first HID interface). */
std::vector<ConnectedDevice> unitsOnBus (uint16_t vendorId, uint16_t productId)
{
    std::vector<ConnectedDevice> units;
    std::set<juce::String> seen;

    for (const auto& device : connectedDevices (vendorId, productId))
    {
        // HID interfaces of one USB device share its bus position, so keying by place keeps only
        // the first one. Without a position, the path is the key.
        const auto where = device.busPosition.isNotEmpty() ? device.busPosition : device.path;

        if (seen.insert (where).second)
            units.push_back (device);
    }

    return units;
}

//==============================================================================
class Station
{
public:
    // armed is bound to armedOptions and armedOutcome, which arm fills later. Members are built in
    // declaration order, so both exist before armed is made.
    explicit Station (const Options& o) : options (o), armed (armedOptions, armedOutcome) {}

    int run();

private:
    struct Unit
    {
        UnitRow row;
        juce::String key;
        ConnectedDevice device;
        // Set by takeUnits under the mutex, and cleared by collectFinished after the join.
        bool running = false;
        bool cameBack = false; ///< seen again since its last attempt failed
        std::thread worker;
        // The worker sets this as its last act, so the loop knows a join will not block.
        std::atomic<bool> finished { false };
    };

    int arm();
    void scan();
    void takeUnits();
    void startWorker (Unit& unit);
    void flashUnit (Unit& unit);
    void setState (Unit& unit, UnitState state, float percent = 0.0f);
    void collectFinished();
    void show (bool final);
    Summary summary() const;
    int runningCount() const;

    const Options& options;
    Options armedOptions;
    Outcome armedOutcome;
    Flash armed;
    juce::String sha256, stationName;
    std::set<juce::String> serialsAllowed;
    bool serialsLimited = false;
    StationLog log;
    std::atomic<bool> logFailed { false };

    mutable std::mutex mutex; // guards the units' rows and the change queue
    std::vector<std::unique_ptr<Unit>> units;
    std::deque<UnitRow> changes;
    juce::WaitableEvent wake;
    bool stopping = false;
    int stopRequestsSeen = 0;
    double started = 0.0, lastActivity = 0.0;
    int goneUnits = 0;

    // The in-place table needs standard output to be a terminal; JSON mode always prints events
    // instead.
    const bool terminal = ORV_ISATTY (1) != 0 && ! options.json;
    juce::String lastTable;
    int lastTableLines = 0;
    double lastDrawn = 0.0;
};

double now()
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

int Station::arm()
{
    // Each worker starts from these: verify forced on, no output of its own and no waiting,
    // because the station does the watching and reporting itself.
    armedOptions = options;
    armedOptions.verify = true;
    armedOptions.quiet = true;
    armedOptions.json = false;
    armedOptions.waitSeconds = 0.0;
    armed.file = fw::fileAtPath (options.path);

    // The file is checked once here; workers reuse the result through takeCheckOf instead of
    // reading it again.
    if (const auto code = checkFile (armed); code != flashSucceeded)
        return code;

    sha256 = fileSha256 (armed.file);
    stationName = options.stationName.isNotEmpty() ? options.stationName : hostName();

    if (options.serialsFile.isNotEmpty())
    {
        const auto file = fw::fileAtPath (options.serialsFile);

        if (! file.existsAsFile())
            return usageError ("--serials: cannot read " + printablePath (options.serialsFile));

        juce::StringArray lines;
        lines.addLines (file.loadFileAsString());

        // Blank lines and lines starting with # are skipped, and duplicates collapse in the set. A
        // list file with no serials still limits, so every unit for the file becomes notListed.
        for (auto line : lines)
            if ((line = line.trim()).isNotEmpty() && ! line.startsWithChar ('#'))
                serialsAllowed.insert (line);

        serialsLimited = true;
    }

    // If the log cannot be opened, the station stops before any unit is touched.
    if (options.logFile.isNotEmpty())
        if (const auto why = log.open (fw::fileAtPath (options.logFile).getFullPathName()); why.isNotEmpty())
        {
            std::cerr << "orv-flash: --log " << printablePath (options.logFile) << ": " << why
                      << "; the station does not start without its record\n";
            return flashUsage;
        }

    return flashSucceeded;
}

void Station::setState (Unit& unit, UnitState state, float percent)
{
    {
        std::lock_guard<std::mutex> hold (mutex);
        // Only a change of state is queued for the change lines; a percent update alone just
        // changes the row that the table reads.
        const bool changed = unit.row.state != state;
        unit.row.state = state;
        unit.row.percent = percent;

        if (changed)
            changes.push_back (unit.row);
    }

    wake.signal();
}

int Station::runningCount() const
{
    std::lock_guard<std::mutex> hold (mutex);
    return (int) std::count_if (units.begin(), units.end(), [] (const auto& u) { return u->running; });
}

Summary Station::summary() const
{
    std::lock_guard<std::mutex> hold (mutex);
    Summary s;
    s.elapsedSeconds = now() - started;

    for (const auto& u : units)
    {
        s.done += u->row.state == UnitState::done ? 1 : 0;
        s.failed += u->row.state == UnitState::failed ? 1 : 0;
        s.running += u->running ? 1 : 0;
        // Units for another file are not counted as lacking a serial.
        s.withoutSerial += (u->row.serial.isEmpty() && u->row.state != UnitState::notForFile) ? 1 : 0;
    }

    return s;
}

/** Looks at the bus: new units get a row, units that left are marked, units that came back
    after a failed attempt may be taken again. */
void Station::scan()
{
    const auto& wanted = armed.wanted;
    const auto onBus = unitsOnBus (wanted.vendorId, wanted.productId);
    const auto forFile = matchingDevices (onBus, wanted.manufacturer, wanted.product);

    std::lock_guard<std::mutex> hold (mutex);
    std::set<Unit*> present;

    for (const auto& device : onBus)
    {
        const bool isForFile =
            std::any_of (forFile.begin(), forFile.end(), [&] (const auto& d) { return d.path == device.path; });
        const auto place = device.busPosition.isNotEmpty() ? device.busPosition : device.path;
        // A unit is known by its serial; one without, by its place until it leaves.
        const auto key = ! isForFile                  ? "other:" + place
                         : device.serial.isNotEmpty() ? "serial:" + device.serial
                                                      : "place:" + place;

        auto found = std::find_if (units.begin(), units.end(), [&] (const auto& u) { return u->key == key; });
        Unit* unit = nullptr;

        if (found == units.end())
        {
            units.push_back (std::make_unique<Unit>());
            unit = units.back().get();
            unit->key = key;
            unit->row.serial = device.serial;
            unit->row.busPosition = device.busPosition;
            unit->row.path = device.path;
            // A unit with an empty serial is notListed whenever a list is in use, since no listed
            // line can be empty.
            unit->row.state = ! isForFile                                                     ? UnitState::notForFile
                              : (serialsLimited && serialsAllowed.count (device.serial) == 0) ? UnitState::notListed
                                                                                              : UnitState::waiting;
            changes.push_back (unit->row);
            lastActivity = now();
        }
        else
        {
            unit = found->get();

            // cameBack lets a failed unit be retried only after it has left the bus and been seen
            // again.
            if (! unit->row.present)
            {
                unit->row.present = true;
                unit->cameBack = true;
                lastActivity = now();

                // A unit that was up to date may come back with another firmware.
                if (unit->row.state == UnitState::upToDate)
                    unit->row.state = UnitState::waiting;
            }
        }

        // A running worker keeps the device it started with; only idle units follow a new path or
        // position.
        if (! unit->running)
        {
            unit->device = device;
            unit->row.path = device.path;
            unit->row.busPosition = device.busPosition;
        }

        present.insert (unit);
    }

    for (auto& u : units)
        if (present.count (u.get()) == 0)
        {
            u->row.present = false;

            // Without a serial nothing tells this unit from the next one at its place; while
            // its attempt runs (its restart included) it is still the unit being flashed.
            if (u->key.startsWith ("place:") && ! u->running)
                u->key = "gone:" + juce::String (++goneUnits);
        }
}

/** Starts a worker for every unit that should be flashed now, within --parallel. */
void Station::takeUnits()
{
    if (stopping || logFailed)
        return;

    std::vector<Unit*> toStart;
    {
        std::lock_guard<std::mutex> hold (mutex);
        auto running = (int) std::count_if (units.begin(), units.end(), [] (const auto& u) { return u->running; });

        for (auto& u : units)
        {
            // parallel at zero or below means no limit; the count includes workers already
            // running.
            if (options.parallel > 0 && running >= options.parallel)
                break;

            const auto state = u->row.state;
            // Busy units are retried on every pass. Failed ones are retried only after coming back
            // and while attempts remain: with attempts at 3, a unit that fails its third try stays
            // failed.
            const bool candidate = u->row.present && ! u->running &&
                                   (state == UnitState::waiting || state == UnitState::busy ||
                                    (state == UnitState::failed && u->cameBack && u->row.attempts < options.attempts));

            if (candidate)
            {
                u->running = true;
                u->cameBack = false;
                ++running;
                toStart.push_back (u.get());
            }
        }
    }

    // Threads start after the lock is released.
    for (auto* unit : toStart)
        startWorker (*unit);
}

void Station::startWorker (Unit& unit)
{
    lastActivity = now();
    // finished is reset before the thread starts, so collectFinished does not join a retry early
    // on the previous attempt's flag.
    unit.finished = false;
    // The thread holds unit by reference. Each Unit sits in a unique_ptr, and units only ever
    // grows, so the address stays valid while the thread runs.
    unit.worker = std::thread (
        [this, &unit]
        {
            flashUnit (unit);
            unit.finished = true;
            wake.signal();
        });
}

/** One unit, on its own thread: the version asked, then what orv-flash --device PATH --verify
    does, and the attempt recorded. */
void Station::flashUnit (Unit& unit)
{
    ConnectedDevice device;
    {
        std::lock_guard<std::mutex> hold (mutex);
        // The device is copied under the lock that scan holds when it writes it.
        device = unit.device;
    }

    // Another program's unit: nothing is sent, not even the version request.
    if (orv::UnitLock::isHeldElsewhere (device.path))
    {
        setState (unit, UnitState::busy);
        return;
    }

    Outcome outcome;
    outcome.keepRefusalsQuiet = true;
    outcome.device = device;
    Flash run (armedOptions, outcome);
    run.takeCheckOf (armed);
    run.devicePath = device.path;
    // Nothing is printed per unit; the station learns of progress only through the progress and
    // step callbacks.
    run.say = [] (const juce::String&) {};

    // The version read also serves as a probe: a unit that another program holds shows up here
    // before anything is written.
    const auto versionNow = run.hid.readDeviceVersion (device.path).trim();

    if (run.hid.lastOpenFoundBusy())
    {
        setState (unit, UnitState::busy);
        return;
    }

    // Unless reflash is set, an equal non-empty version means there is nothing to do; an empty
    // answer is never taken as up to date.
    if (! options.reflash && versionNow.isNotEmpty() && versionNow == outcome.versionFile.trim())
    {
        setState (unit, UnitState::upToDate);
        return;
    }

    HID_Write_Thread thread;
    run.thread = &thread;
    run.progress = [this, &unit] (float percent)
    {
        std::lock_guard<std::mutex> hold (mutex);
        // Progress only changes the row, so it queues no change line.
        unit.row.percent = juce::jlimit (0.0f, 100.0f, percent);
    };
    run.step = [this, &unit] (const char* step)
    { setState (unit, juce::String (step) == "applying" ? UnitState::applying : UnitState::verifying, 100.0f); };

    int attempt = 0;
    {
        std::lock_guard<std::mutex> hold (mutex);
        // The count changes under the lock because takeUnits and the table read it.
        attempt = ++unit.row.attempts;
    }
    setState (unit, UnitState::writing);

    const auto startMs = juce::Time::currentTimeMillis();
    const auto startClock = now();
    const auto code = flashChosenUnit (run);
    const auto endMs = juce::Time::currentTimeMillis();

    if (code == flashBusy)
    {
        // Another program won the unit between the look and the transfer: nothing was written,
        // and this was no attempt.
        {
            std::lock_guard<std::mutex> hold (mutex);
            --unit.row.attempts;
        }
        setState (unit, UnitState::busy);
        return;
    }

    AttemptRecord record;
    record.start = utcTimestamp (startMs);
    record.end = utcTimestamp (endMs);
    record.station = stationName;
    record.serial = device.serial;
    record.busPosition = device.busPosition;
    record.devicePath = device.path;
    record.versionBefore = outcome.versionBefore.isNotEmpty() ? outcome.versionBefore : versionNow;
    record.versionAfter = outcome.versionAfter;
    record.fileName = armed.file.getFileName();
    record.fileSha256 = sha256;
    record.signer = armed.signer;
    record.exitCode = code;
    // A run that sent the whole image counts every byte, even if verifying or the restart then
    // failed; any other run counts only what was written.
    record.bytesSent = code == flashSucceeded || code == flashNotVerified || code == flashNotBack
                           ? outcome.totalBytes
                           : outcome.bytesWritten;
    record.durationSeconds = now() - startClock;
    record.attempt = attempt;

    // A failed append does not stop this unit; the loop sees logFailed and stops taking new units.
    if (log.isOpen() && ! log.append (attemptJson (record)))
        logFailed = true;

    {
        std::lock_guard<std::mutex> hold (mutex);
        unit.row.reason = code == flashSucceeded ? juce::String() : outcome.message;
    }
    setState (unit, code == flashSucceeded ? UnitState::done : UnitState::failed, 100.0f);
}

void Station::collectFinished()
{
    for (auto& u : units)
        if (u->running && u->finished)
        {
            // finished is set at the thread's end, so the join returns at once.
            u->worker.join();
            std::lock_guard<std::mutex> hold (mutex);
            u->running = false;
            lastActivity = now();
        }
}

void Station::show (bool final)
{
    std::vector<UnitRow> rows;
    std::deque<UnitRow> changed;
    {
        std::lock_guard<std::mutex> hold (mutex);
        // The swap takes every queued change and leaves the queue empty for the workers.
        changed.swap (changes);

        for (const auto& u : units)
            rows.push_back (u->row);
    }

    if (terminal)
    {
        // The table, redrawn in place at most a few times a second.
        if (! final && now() - lastDrawn < 0.2)
            return;

        const auto table = tableText (rows, summary());

        if (table == lastTable && ! final)
            return;

        // ESC[nF moves the cursor up n lines to column 1, and ESC[J clears to the end of the
        // screen, so the new table overwrites the old one.
        if (lastTableLines > 0)
            std::cout << "\x1b[" << lastTableLines << "F\x1b[J";

        std::cout << table << std::flush;
        lastTable = table;
        lastTableLines = juce::StringArray::fromLines (table.trimEnd()).size();
        lastDrawn = now();
        return;
    }

    // Without a terminal, only state changes are printed, one line or JSON event each, in the
    // order they happened.
    for (const auto& row : changed)
    {
        if (options.json)
            printJson (changeEvent (row));
        else
            std::cout << changeLine (row) << "\n";
    }

    std::cout << std::flush;
}

int Station::run()
{
    if (const auto code = arm(); code != flashSucceeded)
        return code;

    const auto& wanted = armed.wanted;

    if (options.json)
        printJson (JsonObject()
                       .add ("event", "armed")
                       .add ("file", options.path)
                       .add ("version_file", armedOutcome.versionFile)
                       .add ("sha256", sha256)
                       .add ("signer", armed.signer.isEmpty() ? juce::String ("unsigned") : armed.signer)
                       .add ("station", stationName));
    else
        std::cout << "Station " << printable (stationName) << ": firmware \"" << printable (armedOutcome.versionFile)
                  << "\" for " << names (wanted.manufacturer, wanted.product) << " (" << idPair (wanted) << "), "
                  << (armed.signer.isEmpty() ? juce::String ("not signed") : "signed by " + printable (armed.signer))
                  << "; waiting for units (Ctrl-C stops)\n"
                  << std::flush;

    // This is made before the USB manager starts its thread, so that thread also has the signals
    // blocked.
    StopRequests stopRequestWatch;
    wakeOnStop = &wake;
    HotplugWake hotplug (wake);
    auto* usb = juce::OrvLibUSBManager::getInstance();
    usb->addDevice (wanted.vendorId, wanted.productId);
    usb->addListener (&hotplug);

    started = lastActivity = now();

    for (;;)
    {
        collectFinished();

        const auto requests = stopRequests.load();

        if (requests > stopRequestsSeen)
        {
            stopRequestsSeen = requests;

            // The first new request sets stopping; each later one, while workers still run, only
            // explains the wait on stderr.
            if (! stopping)
                stopping = true;
            else if (const auto running = runningCount(); running > 0)
                std::cerr << "orv-flash: " << running << (running == 1 ? " unit is" : " units are")
                          << " still being written; waiting for " << (running == 1 ? "it" : "them")
                          << " to finish (a unit is never left half-written)\n";
        }

        const auto s = summary();

        // Only done units count: with count 5 and two failures, units are still taken until five
        // have succeeded.
        if (options.count > 0 && s.done >= options.count)
            stopping = true;

        if (logFailed && ! stopping)
        {
            std::cerr << "orv-flash: the log " << printablePath (options.logFile)
                      << " could not be written: the station takes no more units\n";
            stopping = true;
        }

        // Whatever the reason for stopping, the loop leaves only when no worker runs.
        if (stopping && s.running == 0)
            break;

        // lastActivity is refreshed by new units, returning units, worker starts and finishes, so
        // the idle exit needs a bus that has been quiet for that long.
        if (options.idleExitSeconds > 0.0 && s.running == 0 && now() - lastActivity >= options.idleExitSeconds)
            break;

        scan();
        takeUnits();
        show (false);

        // Woken by hotplug, a unit's change or Ctrl-C; otherwise a look at the bus once a
        // second (the node of a unit may come after its hotplug event), more often while a
        // table shows progress.
        wake.wait (runningCount() > 0 && terminal ? 200 : 1000);
    }

    // Ends the notifications, and the manager's thread, before the listener goes.
    juce::OrvLibUSBManager::deleteInstance();
    wakeOnStop = nullptr;
    // The final call prints any changes still queued, or draws the table one last time.
    show (true);

    const auto s = summary();

    if (options.json)
        printJson (JsonObject()
                       .add ("event", "summary")
                       .add ("done", s.done)
                       .add ("failed", s.failed)
                       .add ("elapsed_s", s.elapsedSeconds)
                       .add ("without_serial", s.withoutSerial));
    else if (! terminal)
        std::cout << summaryText (s) << "\n" << std::flush;

    // Exit reports failure when any unit's last state is failed or the log failed. A unit that
    // failed and then succeeded counts as done.
    return (s.failed > 0 || logFailed) ? flashFailed : flashSucceeded;
}
} // namespace

int runStation (const Options& options)
{
    Station station (options);
    return station.run();
}
} // namespace orv::tools::station
