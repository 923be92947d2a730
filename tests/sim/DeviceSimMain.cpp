// orv-device-sim: runs a command with the simulated target device plugged in, so that the real
// updater (or any hidapi/libusb program) can be tried without hardware.
//
//   orv-device-sim [options] -- COMMAND [ARGS...]
//
// The command runs as a child inside a umockdev testbed made by this process; the device is
// served until the child exits. Then the log (when asked for) gets one key=value per line, and
// this program exits with the child's exit code.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/sim/SimulatedDevice.h"

namespace
{
using namespace std::chrono_literals;
using orv::sim::DeviceModel;

// fail prints this after every error message; -h and --help print it alone to stdout.
const char* const usage =
    "usage: orv-device-sim [options] -- COMMAND [ARGS...]\n"
    "  --manufacturer S    HID manufacturer string (default \"Orv\")\n"
    "  --product S         HID product string (default \"FX Pedal DFU\")\n"
    "  --serial S          serial number (default \"0001\")\n"
    "  --vid HEX --pid HEX USB ids (default 9527 c157)\n"
    "  --version S         version text the device answers with (default \"1.0.0\")\n"
    "  --stale N           N stale input reports queued from the start\n"
    "  --fail-write-at N   the write of output report N (0-based) fails\n"
    "  --unplug-at N       the device leaves the bus when report N arrives\n"
    "  --replug-after MS   a device that left comes back after MS milliseconds\n"
    "  --reboot-after-idle MS  leave the bus once firmware reports stop for MS milliseconds\n"
    "                      (a reboot after an update; comes back after --replug-after)\n"
    "  --new-version S     version text the device answers with after such a reboot\n"
    "  --plug-after MS     start unplugged, plug in after MS milliseconds\n"
    "  --plug-when FILE    start unplugged, plug in once FILE exists (a test's handshake)\n"

    "  --log FILE          write reports, firmware_reports, firmware_bytes, firmware_digest, ...\n"
    "  --dump FILE         write the received firmware data bytes\n"
    "  --other-manufacturer S, --other-product S\n"
    "                      a second device with the same ids and these strings (the others as\n"
    "                      the first's), on the bus before it: an enumeration lists it first\n"
    "  --other-log FILE    the second device's log\n"
    "  --devices N         N devices with the same ids and strings, on ports 1..N, serials\n"
    "                      0002..000N after the first (which keeps --serial); --stale,\n"
    "                      --fail-write-at and --unplug-at apply to the first only, the reboot\n"
    "                      options (--reboot-after-idle, --replug-after, --new-version) to each\n"
    "  --unit SETTINGS     one more device on the same ids, after the others, each with its own\n"
    "                      settings: KEY=VALUE,... of serial, manufacturer, product, version,\n"
    "                      new-version, plug-after, plug-when, fail-write-at, unplug-at, replug-after,\n"
    "                      reboot-after-idle (as the options above; unset: the options' own,\n"
    "                      except the faults); repeat for several\n"
    "  --log-dir DIR       each device's log as DIR/SERIAL.log (with serial=) and the firmware\n"
    "                      data it received as DIR/SERIAL.dump\n"
    "  --pace-us N         every device accepts at most one output report per N microseconds,\n"
    "                      as an interrupt endpoint polled at that interval does\n"
    "  --wine8-strings     strings where Wine 8.0's winebus.sys reads them (on the hidraw node),\n"
    "                      for Windows programs under Wine inside the testbed\n";

// The int settings use -1 for "unset" or "never"; command holds the child's argv and gets a null
// terminator at the end of parse.
struct Options
{
    orv::sim::DeviceIdentity identity;
    std::string version = "1.0.0";
    std::string newVersion;
    int stale = 0;
    int failWriteAt = -1, unplugAt = -1;
    int replugAfterMs = -1, plugAfterMs = -1, rebootIdleMs = -1;
    std::string logFile, dumpFile, plugWhen;
    bool other = false;
    std::string otherManufacturer, otherProduct, otherLogFile;
    int devices = 1;
    std::string logDir;
    int paceUs = 0;
    std::vector<std::string> unitSettings;
    bool wine8Strings = false;
    std::vector<char*> command;
};

// Exit code 2 marks a usage error of this program itself.
[[noreturn]] void fail (const std::string& message)
{
    std::fprintf (stderr, "orv-device-sim: %s\n%s", message.c_str(), usage);
    std::exit (2);
}

// The whole text must be a number: "" and "12x" are rejected; with base 16, strtol also accepts a
// 0x prefix.
long number (const char* text, int base = 10)
{
    char* end = nullptr;
    const long value = std::strtol (text, &end, base);
    if (end == text || *end != 0)
        fail (std::string ("not a number: ") + text);
    return value;
}

Options parse (int argc, char** argv)
{
    Options o;
    int i = 1;
    // Everything before "--" is taken as an option; the first "--" ends the options.
    for (; i < argc && std::strcmp (argv[i], "--") != 0; ++i)
    {
        const std::string opt = argv[i];
        if (opt == "-h" || opt == "--help")
        {
            std::fputs (usage, stdout);
            std::exit (0);
        }
        // The only option that takes no value.
        if (opt == "--wine8-strings")
        {
            o.wine8Strings = true;
            continue;
        }
        if (i + 1 >= argc)
            fail ("missing value for " + opt);
        const char* v = argv[++i];
        if (opt == "--manufacturer")
            o.identity.manufacturer = v;
        else if (opt == "--product")
            o.identity.product = v;
        else if (opt == "--serial")
            o.identity.serialNumber = v;
        else if (opt == "--vid")
            o.identity.vendorId = static_cast<uint16_t> (number (v, 16));
        else if (opt == "--pid")
            o.identity.productId = static_cast<uint16_t> (number (v, 16));
        else if (opt == "--version")
            o.version = v;
        else if (opt == "--stale")
            o.stale = static_cast<int> (number (v));
        else if (opt == "--fail-write-at")
            o.failWriteAt = static_cast<int> (number (v));
        else if (opt == "--unplug-at")
            o.unplugAt = static_cast<int> (number (v));
        else if (opt == "--replug-after")
            o.replugAfterMs = static_cast<int> (number (v));
        else if (opt == "--plug-after")
            o.plugAfterMs = static_cast<int> (number (v));
        else if (opt == "--plug-when")
            o.plugWhen = v;
        else if (opt == "--new-version")
            o.newVersion = v;
        else if (opt == "--reboot-after-idle")
            o.rebootIdleMs = static_cast<int> (number (v));
        else if (opt == "--log")
            o.logFile = v;
        else if (opt == "--dump")
            o.dumpFile = v;
        else if (opt == "--other-manufacturer" || opt == "--other-product")
        {
            // Either option alone turns the second device on; the missing string is filled in from
            // the first device further down.
            o.other = true;
            (opt == "--other-product" ? o.otherProduct : o.otherManufacturer) = v;
        }
        else if (opt == "--other-log")
            o.otherLogFile = v;
        else if (opt == "--devices")
            o.devices = static_cast<int> (number (v));
        else if (opt == "--log-dir")
            o.logDir = v;
        else if (opt == "--unit")
            o.unitSettings.push_back (v);
        else if (opt == "--pace-us")
            o.paceUs = static_cast<int> (number (v));
        else
            fail ("unknown option " + opt);
    }
    // ++i skips the "--"; when there was none, i is already argc and the command stays empty,
    // which is rejected below.
    for (++i; i < argc; ++i)
        o.command.push_back (argv[i]);
    if (o.command.empty())
        fail ("no command given");
    if (o.devices < 1 || o.devices > 32)
        fail ("--devices takes 1 to 32");
    if (o.paceUs < 0)
        fail ("--pace-us takes a number of microseconds");
    if (o.other)
    {
        o.otherManufacturer = o.otherManufacturer.empty() ? o.identity.manufacturer : o.otherManufacturer;
        o.otherProduct = o.otherProduct.empty() ? o.identity.product : o.otherProduct;
    }
    // The null terminator is added only after the emptiness check, which must see real arguments
    // only.
    o.command.push_back (nullptr);
    return o;
}

// A substring test, so the preload library may appear anywhere in the LD_PRELOAD list.
bool underUmockdevPreload()
{
    const char* preload = std::getenv ("LD_PRELOAD");
    return preload != nullptr && std::strstr (preload, "libumockdev-preload") != nullptr;
}

// The testbed needs the umockdev preload library in this process (and so in the child): start
// again under umockdev-wrapper when it is missing.
void reexecUnderWrapper (char** argv)
{
    // The marker is set before the re-exec; finding it here means the wrapper ran but the preload
    // is still missing, so starting again would loop forever.
    if (std::getenv ("ORV_DEVICE_SIM_REEXEC") != nullptr)
    {
        std::fprintf (stderr, "orv-device-sim: umockdev preload library not active (is umockdev installed?)\n");
        std::exit (2);
    }
    setenv ("ORV_DEVICE_SIM_REEXEC", "1", 1);
    std::vector<char*> args;
    // The absolute path of this binary, since argv[0] may be relative or have been found through
    // PATH.
    std::string self = std::filesystem::read_symlink ("/proc/self/exe").string();
    std::string wrapper = "umockdev-wrapper";
    // execvp needs non-const char pointers; the strings stay alive because exec either replaces
    // the process or returns into this function.
    args.push_back (wrapper.data());
    args.push_back (self.data());
    for (int i = 1; argv[i] != nullptr; ++i)
        args.push_back (argv[i]);
    args.push_back (nullptr);
    // Returns only on failure.
    execvp (args[0], args.data());
    std::fprintf (stderr, "orv-device-sim: cannot run umockdev-wrapper: %s\n", std::strerror (errno));
    std::exit (2);
}

// Set after the fork; a signal that arrives before then reaches the handler while this is still 0,
// and is dropped.
volatile pid_t childPid = 0;

// The signal goes to the child only; this process keeps waiting and finally exits with the child's
// code.
void forwardSignal (int signal)
{
    if (childPid > 0)
        kill (childPid, signal);
}

/** The reports in the order they came, as runs of one command byte with their length:
    "56x1 01x900" is one version request, then 900 firmware reports. A firmware report whose
    chunk index breaks the 0..8 cycle or that is not 65 bytes long starts a run of its own,
    marked "!", so a reordered or cut stream cannot read like a whole one. A stream sent again
    after other reports starts a new cycle: "01x38 56x2 01x90" is a stream cut after 38 reports,
    two version requests and a whole stream. */
std::string reportSequence (const DeviceModel& model)
{
    // run is the label of the run being counted; chunksSeen counts the firmware reports since the
    // last restart of a stream.
    std::string text, run;
    size_t runLength = 0, chunksSeen = 0;
    bool previousWasFirmware = false;
    // Appends the current run as label, "x", length, separated by spaces; an empty run adds
    // nothing.
    auto flush = [&]
    {
        if (runLength > 0)
            text += (text.empty() ? "" : " ") + run + "x" + std::to_string (runLength);
        runLength = 0;
    };
    for (const auto& report : model.reports())
    {
        char name[8];
        // Reports shorter than two bytes get the label ff.
        std::snprintf (name, sizeof name, "%02x", report.size() >= 2 ? report[1] : 0xFFu);
        std::string label = name;
        const bool firmware = report.size() >= 2 && report[1] == DeviceModel::firmwareCommand;
        // A stream sent again (after one cut short) starts at chunk 0 once other reports came.
        if (firmware && ! previousWasFirmware && report.size() >= 3 && report[2] == 0)
            chunksSeen = 0;
        previousWasFirmware = firmware;
        if (firmware)
        {
            // A wrong size is tested first, so report[2] is only read for 65-byte reports; the
            // tenth firmware report of a stream must carry chunk index 0 (9 % 9).
            if (report.size() != 65 || static_cast<size_t> (report[2]) != chunksSeen % 9)
                label += "!";
            ++chunksSeen;
        }
        // A "!" label always starts a new run, so a version request, ten good firmware reports and
        // one out of order read "56x1 01x10 01!x1".
        if (label != run || label.back() == '!')
        {
            flush();
            run = label;
        }
        ++runLength;
    }
    flush();
    return text;
}

void writeLog (const std::string& path, DeviceModel& model, int childStatus)
{
    // Taken once, so the byte count and the digest describe the same stream.
    const auto stream = model.firmwareStream();
    std::ofstream log (path);
    log << "reports=" << model.reportCount() << "\n"
        << "firmware_reports=" << model.firmwareReportCount() << "\n"
        << "firmware_bytes=" << stream.size() << "\n"
        << "firmware_digest=" << DeviceModel::digestOf (stream) << "\n"
        << "version_requests=" << model.versionRequestCount() << "\n"
        << "reports_amid_firmware=" << model.reportsAmidFirmware() << "\n"
        << "reports_after_firmware=" << model.reportsAfterFirmware() << "\n"
        << "write_attempts=" << model.writeAttempts() << "\n"
        << "plug_generation=" << model.plugGeneration() << "\n"
        << "exit_code=" << childStatus << "\n"
        << "serial=" << model.identity().serialNumber << "\n"
        << "report_sequence=" << reportSequence (model) << "\n";
}

void writeDump (const std::string& path, DeviceModel& model)
{
    const auto stream = model.firmwareStream();
    std::ofstream dump (path, std::ios::binary);
    // Binary mode keeps the bytes unchanged.
    dump.write (reinterpret_cast<const char*> (stream.data()), static_cast<std::streamsize> (stream.size()));
}
} // namespace

int main (int argc, char** argv)
{
    // Parsing first reports usage errors even without umockdev; after a re-exec the arguments are
    // parsed again.
    auto options = parse (argc, argv);
    if (! underUmockdevPreload())
        reexecUnderWrapper (argv);
    // Cleared so the child does not inherit the marker.
    unsetenv ("ORV_DEVICE_SIM_REEXEC");

    if (! orv::sim::SimulatedDevice::testbedAvailable())
    {
        std::fprintf (stderr, "orv-device-sim: no umockdev testbed could be made\n");
        return 2;
    }
    // Kept for the removal of the testbed folder at the very end.
    const std::string testbedDir = std::getenv ("UMOCKDEV_DIR") != nullptr ? std::getenv ("UMOCKDEV_DIR") : "";

    // The umockdev preload library comes before everything in the child too, which an
    // AddressSanitizer build of the command would refuse.
    std::string asanOptions = std::getenv ("ASAN_OPTIONS") != nullptr ? std::getenv ("ASAN_OPTIONS") : "";
    // Appended only when not already set, keeping any ASAN options the user gave.
    if (asanOptions.find ("verify_asan_link_order") == std::string::npos)
    {
        asanOptions += asanOptions.empty() ? "" : ":";
        asanOptions += "verify_asan_link_order=0";
        setenv ("ASAN_OPTIONS", asanOptions.c_str(), 1);
    }

    // Set before any device is made below.
    if (options.wine8Strings)
        orv::sim::SimulatedDevice::placeStringsForWine8();
    // Only this first device gets the stale reports and the write-fault and unplug settings.
    auto model = std::make_shared<DeviceModel> (options.identity);
    model->setVersion (options.version);
    model->addStaleInputReports (options.stale);
    model->setFailWriteAt (options.failWriteAt);
    model->setUnplugAt (options.unplugAt);
    // The default of -1 keeps a device that left away.
    model->setReplugDelay (std::chrono::milliseconds (options.replugAfterMs));

    // The second device takes the lower port, so that an enumeration finds it first.
    std::shared_ptr<DeviceModel> otherModel;
    if (options.other)
    {
        // The second device copies the first's ids and serial and differs only in its strings; it
        // gets no timing entry, so the clock thread never plugs or reboots it.
        auto otherIdentity = options.identity;
        otherIdentity.manufacturer = options.otherManufacturer;
        otherIdentity.product = options.otherProduct;
        otherModel = std::make_shared<DeviceModel> (otherIdentity);
        otherModel->setVersion (options.version);
    }

    // More units of the same device, as on a production line's hub: each its own serial.
    std::vector<std::shared_ptr<DeviceModel>> models { model };
    for (int i = 2; i <= options.devices; ++i)
    {
        auto identity = options.identity;
        char serial[16];
        // i = 2 gives "0002"; the buffer holds any int.
        std::snprintf (serial, sizeof serial, "%04d", i);
        identity.serialNumber = serial;
        models.push_back (std::make_shared<DeviceModel> (identity));
        models.back()->setVersion (options.version);
    }

    // When each device arrives and how it restarts after an update: the options' own for the
    // devices above, a --unit's own for it.
    struct Timing
    {
        int plugAfterMs = -1, rebootIdleMs = -1, replugAfterMs = -1;
        std::string newVersion;
        std::string plugWhen; // a file whose appearance plugs the device in
    };
    // Shared by the first device and the --devices copies; each --unit starts from a copy of it.
    const Timing common { options.plugAfterMs, options.rebootIdleMs, options.replugAfterMs, options.newVersion,
                          options.plugWhen };
    std::vector<Timing> timings (models.size(), common);

    for (const auto& settings : options.unitSettings)
    {
        auto identity = options.identity;
        auto timing = common;
        // A unit never inherits the late plug-in options, and its faults start at -1 instead of
        // the options' values.
        timing.plugAfterMs = -1;
        timing.plugWhen.clear();
        std::string version = options.version;
        int failWriteAt = -1, unplugAt = -1;
        std::stringstream items (settings);
        std::string item;
        // Items are split at commas, so a value cannot contain one; an item without "=" ends the
        // program.
        while (std::getline (items, item, ','))
        {
            const auto eq = item.find ('=');
            if (eq == std::string::npos)
                fail ("--unit: " + item + " is not KEY=VALUE");
            const auto key = item.substr (0, eq);
            const auto value = item.substr (eq + 1);
            if (key == "serial")
                identity.serialNumber = value;
            else if (key == "manufacturer")
                identity.manufacturer = value;
            else if (key == "product")
                identity.product = value;
            else if (key == "version")
                version = value;
            else if (key == "new-version")
                timing.newVersion = value;
            else if (key == "plug-after")
                timing.plugAfterMs = static_cast<int> (number (value.c_str()));
            else if (key == "plug-when")
                timing.plugWhen = value;
            else if (key == "reboot-after-idle")
                timing.rebootIdleMs = static_cast<int> (number (value.c_str()));
            else if (key == "replug-after")
                timing.replugAfterMs = static_cast<int> (number (value.c_str()));
            else if (key == "fail-write-at")
                failWriteAt = static_cast<int> (number (value.c_str()));
            else if (key == "unplug-at")
                unplugAt = static_cast<int> (number (value.c_str()));
            else
                fail ("--unit: unknown key " + key);
        }
        auto unit = std::make_shared<DeviceModel> (identity);
        unit->setVersion (version);
        unit->setFailWriteAt (failWriteAt);
        unit->setUnplugAt (unplugAt);
        // The model's own re-plug delay covers a unit that left through unplug-at; the clock
        // thread times the re-plug after a reboot separately.
        unit->setReplugDelay (std::chrono::milliseconds (timing.replugAfterMs));
        models.push_back (unit);
        timings.push_back (timing);
    }

    int exitCode = 0, childStatus = 0;
    {
        std::unique_ptr<orv::sim::SimulatedDevice> otherDevice;
        if (otherModel != nullptr)
            otherDevice = std::make_unique<orv::sim::SimulatedDevice> (otherModel);
        std::vector<std::unique_ptr<orv::sim::SimulatedDevice>> devices;
        for (size_t i = 0; i < models.size(); ++i)
        {
            // The second argument is true exactly when neither plug-after nor plug-when delays
            // this device, matching the plugged state the clock thread starts from.
            devices.push_back (std::make_unique<orv::sim::SimulatedDevice> (
                models[i], timings[i].plugAfterMs < 0 && timings[i].plugWhen.empty()));
            devices.back()->setReportInterval (std::chrono::microseconds (options.paceUs));
        }
        if (otherDevice != nullptr)
            otherDevice->setReportInterval (std::chrono::microseconds (options.paceUs));
        // Written by this thread after the child exits and read by the clock thread on each round.
        std::atomic<bool> done { false };

        // Late plug-in and the reboot after an update are timed here; the device model only
        // knows about reports. Each device reboots on its own clock: one unit's restart must
        // not hold up another's.
        std::thread clock (
            [&]
            {
                const auto start = std::chrono::steady_clock::now();
                struct RebootState
                {
                    size_t lastCount = 0;
                    bool streamRunning = false;
                    bool plugged = false;
                    std::chrono::steady_clock::time_point lastActivity, replugAt;
                    bool replugPending = false;
                };
                // States are indexed like devices, timings and models; the block below builds them
                // in the same order.
                std::vector<RebootState> states (devices.size());
                for (size_t i = 0; i < states.size(); ++i)
                {
                    states[i].lastActivity = start;
                    states[i].plugged = timings[i].plugAfterMs < 0 && timings[i].plugWhen.empty();
                }
                while (! done)
                {
                    const auto now = std::chrono::steady_clock::now();
                    for (size_t i = 0; i < devices.size(); ++i)
                    {
                        auto& state = states[i];
                        auto& device = *devices[i];
                        const auto& timing = timings[i];
                        if (! state.plugged)
                        {
                            // A plug-when file takes precedence over plug-after; an unplugged
                            // device here always has one of the two set.
                            const bool plugDue = ! timing.plugWhen.empty()
                                                     ? access (timing.plugWhen.c_str(), F_OK) == 0
                                                     : now - start >= std::chrono::milliseconds (timing.plugAfterMs);
                            if (plugDue)
                            {
                                device.plug();
                                state.plugged = true;
                            }
                            // The plug-in round ends here, so reboot tracking starts on the next
                            // round.
                            continue;
                        }
                        if (state.replugPending)
                        {
                            // This re-plug belongs to the reboot started below, not to the model's
                            // own re-plug delay.
                            if (now >= state.replugAt)
                            {
                                state.replugPending = false;
                                device.plug();
                            }
                            continue;
                        }
                        // Polled once a round, so the idle time is measured from the round that
                        // saw the last change, up to one round late.
                        const auto count = models[i]->firmwareReportCount();
                        // A unit that left in the middle of the stream (--unplug-at) did not get its
                        // update: it comes back (--replug-after) as it was, not rebooted into it.
                        if (state.streamRunning && ! device.isPlugged())
                        {
                            state.streamRunning = false;
                            // Taking the current count means the device's return is not mistaken
                            // for fresh firmware activity.
                            state.lastCount = count;
                            continue;
                        }
                        if (count != state.lastCount)
                        {
                            state.lastCount = count;
                            state.lastActivity = now;
                            state.streamRunning = true;
                        }
                        else if (timing.rebootIdleMs >= 0 && state.streamRunning &&
                                 now - state.lastActivity >= std::chrono::milliseconds (timing.rebootIdleMs))
                        {
                            state.streamRunning = false;
                            device.unplug();
                            // Set after the unplug, so the device answers with the new version
                            // once it is back.
                            if (! timing.newVersion.empty())
                                models[i]->setVersion (timing.newVersion);
                            if (timing.replugAfterMs >= 0)
                            {
                                state.replugPending = true;
                                state.replugAt = now + std::chrono::milliseconds (timing.replugAfterMs);
                            }
                        }
                    }
                    // One round every 20 ms sets the granularity of every plug, re-plug and idle
                    // decision.
                    std::this_thread::sleep_for (20ms);
                }
            });

        // Installed before the fork; exec resets caught signals to their default in the child.
        std::signal (SIGINT, forwardSignal);
        std::signal (SIGTERM, forwardSignal);
        std::signal (SIGHUP, forwardSignal);
        const pid_t pid = fork();
        if (pid == 0)
        {
            // The child inherits LD_PRELOAD and the testbed environment, so it sees the simulated
            // devices.
            execvp (options.command[0], options.command.data());
            std::fprintf (stderr, "orv-device-sim: cannot run %s: %s\n", options.command[0], std::strerror (errno));
            // _Exit skips destructors and atexit handlers of the child's copy of this process; 127
            // follows the shells' code for a command that cannot run.
            std::_Exit (127);
        }
        childPid = pid;
        if (pid < 0)
            exitCode = 2;
        else
        {
            // Forwarded signals can interrupt waitpid, which is then retried.
            while (waitpid (pid, &childStatus, 0) < 0 && errno == EINTR)
            {
            }
            // Death by a signal maps to 128 plus its number: SIGTERM (15) gives 143.
            exitCode = WIFEXITED (childStatus) ? WEXITSTATUS (childStatus) : 128 + WTERMSIG (childStatus);
        }
        // The clock thread must be joined before the block ends, because it refers to the devices
        // destroyed there.
        done = true;
        clock.join();
    }

    // The devices are gone by now but the models live on through their shared pointers; the logs
    // get the mapped exit code.
    if (! options.logFile.empty())
        writeLog (options.logFile, *model, exitCode);
    if (otherModel != nullptr && ! options.otherLogFile.empty())
        writeLog (options.otherLogFile, *otherModel, exitCode);
    if (! options.dumpFile.empty())
        writeDump (options.dumpFile, *model);
    // Every model gets a log and a dump here, the second device excepted.
    if (! options.logDir.empty())
        for (const auto& each : models)
        {
            const auto base = options.logDir + "/" + each->identity().serialNumber;
            writeLog (base + ".log", *each, exitCode);
            writeDump (base + ".dump", *each);
        }

    // The testbed is never torn down (its handler threads may still run); its folder goes here.
    std::error_code ignored;
    if (! testbedDir.empty())
        std::filesystem::remove_all (testbedDir, ignored);
    std::fflush (nullptr);
    // _Exit does not flush stdio and runs no destructors, hence the fflush just before it.
    std::_Exit (exitCode);
}
