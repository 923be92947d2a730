// orv-device-sim started plainly, as a user would: it must put the device into a testbed, run
// the command inside it and report what the device received.
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include "tests/sim/DeviceModel.h"

namespace
{
struct Run
{
    int exitCode = -1;
    juce::String output;
    juce::StringPairArray log;
};

Run runLauncher (const juce::StringArray& options, const juce::StringArray& command, const juce::File& folder)
{
    const auto logFile = folder.getChildFile ("sim.log");
    juce::StringArray args { ORV_DEVICE_SIM, "--log", logFile.getFullPathName() };
    args.addArray (options);
    args.add ("--");
    args.addArray (command);

    Run run;
    juce::ChildProcess process;
    if (! process.start (args))
        return run;
    run.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    run.exitCode = static_cast<int> (process.getExitCode());
    juce::StringArray lines;
    logFile.readLines (lines);
    for (const auto& line : lines)
        if (line.contains ("="))
            run.log.set (line.upToFirstOccurrenceOf ("=", false, false),
                         line.fromFirstOccurrenceOf ("=", false, false));
    return run;
}

class Launcher : public ::testing::Test
{
protected:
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
    juce::Random random (7);
    for (int i = 0; i < 1000; ++i)
    {
        const auto byte = static_cast<uint8_t> (random.nextInt (256));
        payload.append (&byte, 1);
    }
    const auto payloadFile = folder.getChildFile ("payload.bin");
    payloadFile.replaceWithData (payload.getData(), payload.getSize());
    const auto dumpFile = folder.getChildFile ("dump.bin");

    const auto run = runLauncher ({ "--manufacturer", "Maker", "--product", "Box", "--version", "3.1.4", "--dump",
                                    dumpFile.getFullPathName() },
                                  { ORV_SIM_CLIENT, payloadFile.getFullPathName() }, folder);
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("device: Maker|Box")) << run.output;
    EXPECT_TRUE (run.output.contains ("version: 3.1.4")) << run.output;

    juce::MemoryBlock expected (payload);
    expected.setSize (17 * 60, true);
    juce::MemoryBlock dumped;
    dumpFile.loadFileAsData (dumped);
    EXPECT_EQ (dumped, expected);

    const orv::sim::Bytes stream (static_cast<const uint8_t*> (expected.getData()),
                                  static_cast<const uint8_t*> (expected.getData()) + expected.getSize());
    EXPECT_EQ (run.log["reports"], "18");
    EXPECT_EQ (run.log["firmware_reports"], "17");
    EXPECT_EQ (run.log["firmware_bytes"], "1020");
    EXPECT_EQ (run.log["firmware_digest"], juce::String (orv::sim::DeviceModel::digestOf (stream)));
}

TEST_F (Launcher, PassesOnTheExitCodeAndAppliesTheFailureOptions)
{
    const auto payloadFile = folder.getChildFile ("payload.bin");
    payloadFile.replaceWithText (juce::String::repeatedString ("x", 600));

    struct Case
    {
        juce::StringArray options;
        int exitCode;
        const char* reports;
        const char* attempts;
    };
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

    const auto run = runLauncher ({}, { "/bin/sh", "-c", "exit 42" }, folder);
    EXPECT_EQ (run.exitCode, 42);
    EXPECT_EQ (run.log["exit_code"], "42");
}
} // namespace
