// orv-device-sim started plainly, as a user would: it must put the device into a testbed, run
// the command inside it and report what the device received.
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include "tests/sim/DeviceModel.h"

namespace
{
// Result of one launcher run. The exit code stays -1 when the process could not be started, and
// the log holds the key=value pairs read back from the launcher's log file.
struct Run
{
    int exitCode = -1;
    juce::String output;
    juce::StringPairArray log;
};

// Builds the command line as the simulator binary, then --log with a sim.log path inside the
// folder, then the given options, then "--", then the command. The run's log is read from that
// file after the process ends.
Run runLauncher (const juce::StringArray& options, const juce::StringArray& command, const juce::File& folder)
{
    const auto logFile = folder.getChildFile ("sim.log");
    juce::StringArray args { ORV_DEVICE_SIM, "--log", logFile.getFullPathName() };
    args.addArray (options);
    args.add ("--");
    args.addArray (command);

    Run run;
    juce::ChildProcess process;
    // When starting fails, the caller gets exit code -1 with empty output and an empty log, so the
    // expectations fail with a visible value instead of hanging.
    if (! process.start (args))
        return run;
    // The output is collected first. The wait that follows is limited to 60 seconds.
    run.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    run.exitCode = static_cast<int> (process.getExitCode());
    juce::StringArray lines;
    logFile.readLines (lines);
    // Lines without "=" are skipped. The key is the text before the first "=" and the value is
    // everything after it, so "a=b=c" gives key "a" and value "b=c". A repeated key keeps its last
    // value.
    for (const auto& line : lines)
        if (line.contains ("="))
            run.log.set (line.upToFirstOccurrenceOf ("=", false, false),
                         line.fromFirstOccurrenceOf ("=", false, false));
    return run;
}

class Launcher : public ::testing::Test
{
protected:
    // Only the unique path of the temporary file is used. SetUp makes a directory there, and
    // TearDown removes it with everything the launcher and scripts wrote into it.
    juce::TemporaryFile folderName;
    juce::File folder;

    void SetUp() override
    {
        folder = folderName.getFile();
        folder.createDirectory();
    }
    void TearDown() override { folder.deleteRecursively(); }
};

TEST_F (Launcher, RunsTheCommandWithTheDeviceAndLogsTheFirmwareItReceived)
{
    // 1000 bytes: 17 reports, the last one padded with zeros by the client.
    juce::MemoryBlock payload;
    // The fixed seed makes the payload, and so the expected dump and digest, the same on every
    // run.
    juce::Random random (7);
    for (int i = 0; i < 1000; ++i)
    {
        const auto byte = static_cast<uint8_t> (random.nextInt (256));
        payload.append (&byte, 1);
    }
    const auto payloadFile = folder.getChildFile ("payload.bin");
    payloadFile.replaceWithData (payload.getData(), payload.getSize());
    const auto dumpFile = folder.getChildFile ("dump.bin");

    // The identity options must come back in the client's output. --dump names the file the test
    // compares against the padded payload.
    const auto run = runLauncher ({ "--manufacturer", "Maker", "--product", "Box", "--version", "3.1.4", "--dump",
                                    dumpFile.getFullPathName() },
                                  { ORV_SIM_CLIENT, payloadFile.getFullPathName() }, folder);
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("device: Maker|Box")) << run.output;
    EXPECT_TRUE (run.output.contains ("version: 3.1.4")) << run.output;

    juce::MemoryBlock expected (payload);
    // 1000 bytes fill 16 chunks of 60 bytes (960) and leave 40 bytes over. Growing to 17 * 60 =
    // 1020 with zeroing gives the last 20 bytes as zeros, the padding the client adds.
    expected.setSize (17 * 60, true);
    juce::MemoryBlock dumped;
    dumpFile.loadFileAsData (dumped);
    EXPECT_EQ (dumped, expected);

    const orv::sim::Bytes stream (static_cast<const uint8_t*> (expected.getData()),
                                  static_cast<const uint8_t*> (expected.getData()) + expected.getSize());
    // 18 reports are one version request and 17 firmware reports. The sequence groups consecutive
    // reports by their command byte in hex with a count.
    EXPECT_EQ (run.log["reports"], "18");
    EXPECT_EQ (run.log["firmware_reports"], "17");
    EXPECT_EQ (run.log["firmware_bytes"], "1020");
    // The digest is computed here with the model's own function over the same padded stream, so
    // both sides must agree byte for byte.
    EXPECT_EQ (run.log["firmware_digest"], juce::String (orv::sim::DeviceModel::digestOf (stream)));
    EXPECT_EQ (run.log["report_sequence"], "56x1 01x17");
}

TEST_F (Launcher, ReportSequenceMarksAFirmwareReportOutOfItsPlace)
{
    // Written straight to the node, one write each: a version request, chunk 0, then chunk 5
    // where 1 belongs, then a short one.
    const auto script = "import os\n"
                        "node = '/dev/' + sorted(os.listdir('/sys/class/hidraw'))[0]\n"
                        "for report in (b'\\0V', b'\\0\\1\\0', b'\\0\\1\\5'):\n"
                        "    fd = os.open(node, os.O_WRONLY)\n"
                        "    os.write(fd, report.ljust(65, b'\\0'))\n"
                        "    os.close(fd)\n"
                        "fd = os.open(node, os.O_WRONLY)\n"
                        "os.write(fd, b'\\0\\1\\2')\n";
    // No options are given, so the device has its default identity and the script reaches it
    // through the first hidraw node.
    const auto run = runLauncher ({}, { "python3", "-c", script }, folder);
    EXPECT_EQ (run.exitCode, 0) << run.output;
    // Chunk 0 is in its place. Chunk 5 and the short report that follows are each marked with "!"
    // and stay as separate groups of one rather than being merged.
    EXPECT_EQ (run.log["report_sequence"], "56x1 01x1 01!x1 01!x1") << run.output;
}

TEST_F (Launcher, PlugsInWhenTheFileAppearsAndPlacesStringsForWine)
{
    // Wine 8.0 reads the strings from the hidraw node and the product alone from HID_NAME.
    const auto signal = folder.getChildFile ("plug").getFullPathName();
    // The script exits 3 if a node exists before the signal file is touched. It then polls up to
    // 200 times at 0.05 s intervals (about 10 s) for the node, and prints the three strings and
    // the HID_NAME line.
    const auto script = "[ -z \"$(ls /sys/class/hidraw)\" ] || exit 3; touch '" + signal +
                        "'; "
                        "for i in $(seq 200); do [ -n \"$(ls /sys/class/hidraw)\" ] && break; sleep 0.05; done; "
                        "node=/sys/class/hidraw/$(ls /sys/class/hidraw | head -n 1); "
                        "echo \"$(cat $node/manufacturer)|$(cat $node/product)|$(cat $node/serial)\"; "
                        "grep '^HID_NAME=' $node/device/uevent";
    const auto run = runLauncher ({ "--wine8-strings", "--plug-when", signal, "--serial", "77" },
                                  { "/bin/sh", "-c", script }, folder);
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("Orv|FX Pedal DFU|77\n")) << run.output;
    EXPECT_TRUE (run.output.contains ("HID_NAME=FX Pedal DFU\n")) << run.output;
    // Appearing once after the signal counts as plug generation 1.
    EXPECT_EQ (run.log["plug_generation"], "1");

    // Without the mode the hidraw node has no strings, as under a kernel.
    const auto plain = runLauncher ({},
                                    { "/bin/sh", "-c",
                                      "cat /sys/class/hidraw/*/manufacturer; "
                                      "grep '^HID_NAME=' /sys/class/hidraw/*/device/uevent" },
                                    folder);
    // Without the mode, HID_NAME carries the manufacturer and product joined by a space, and
    // reading the manufacturer file prints no "Orv" line of its own.
    EXPECT_TRUE (plain.output.contains ("HID_NAME=Orv FX Pedal DFU\n")) << plain.output;
    EXPECT_FALSE (plain.output.contains ("Orv\n")) << plain.output;
}

TEST_F (Launcher, PassesOnTheExitCodeAndAppliesTheFailureOptions)
{
    const auto payloadFile = folder.getChildFile ("payload.bin");
    // 600 bytes give 10 firmware chunks, enough that each failure point below falls inside the
    // stream.
    payloadFile.replaceWithText (juce::String::repeatedString ("x", 600));

    struct Case
    {
        juce::StringArray options;
        int exitCode;
        const char* reports;
        const char* attempts;
    };
    // Each case gives the options, the client's expected exit code, the recorded reports, and the
    // write attempts, failed ones included. An unplug at 2 records two reports and fails the third
    // attempt. A late plug leaves the client with nothing to open.
    const Case cases[] = {
        { { "--fail-write-at", "4" }, 3, "4", "5" },      // version request + 3 firmware reports
        { { "--unplug-at", "2" }, 3, "2", "3" },
        { { "--plug-after", "5000" }, 1, "0", "0" },       // not there while the command runs
    };
    for (const auto& c : cases)
    {
        const auto run = runLauncher (c.options, { ORV_SIM_CLIENT, payloadFile.getFullPathName() }, folder);
        EXPECT_EQ (run.exitCode, c.exitCode) << c.options.joinIntoString (" ") << "\n" << run.output;
        EXPECT_EQ (run.log["reports"], c.reports) << c.options.joinIntoString (" ");
        EXPECT_EQ (run.log["write_attempts"], c.attempts) << c.options.joinIntoString (" ");
    }

    // A plain command's own exit code must pass through the launcher unchanged and also appear in
    // the log.
    const auto run = runLauncher ({}, { "/bin/sh", "-c", "exit 42" }, folder);
    EXPECT_EQ (run.exitCode, 42);
    EXPECT_EQ (run.log["exit_code"], "42");
}
} // namespace
