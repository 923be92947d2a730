// Faults met through the main screen, against the hidapi stand-in: the device leaving at any
// report of an update, the HID library shut down while the screen refreshes, the firmware file
// changed between its selection and the start, and a settings file that cannot be read.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <atomic>
#include <functional>
#include <random>
#include <thread>

#include "settings/LanguageSettings.h"
#include "tests/sim/FakeHid.h"
#include "tests/ui/ScreenHarness.h"
#include "tests/update/FirmwareImage.h"
#include "ui/MainContentComponent.h"

using namespace juce;
namespace fake = orv::sim::fake;
using orv::sim::Bytes;
using orv::sim::DeviceModel;

namespace
{
orv::test::FirmwareImage firmwareFor (const orv::sim::DeviceIdentity& id, size_t payloadBytes)
{
    orv::test::FirmwareImage image;
    image.ids (id.vendorId, id.productId);
    image.product (id.product.c_str()).manufacturer (id.manufacturer.c_str()).version ("2.1.0");
    image.payload (orv::test::patternedPayload (payloadBytes));
    return image;
}

Bytes head (size_t bytes)
{
    return orv::test::patternedPayload (bytes);
}

struct ScreenFaults : ::testing::Test
{
    void SetUp() override
    {
        fake::reset();
        home = orv::test::makeScratchHome();
        ASSERT_NE (home, nullptr);
    }

    void TearDown() override
    {
        screen = nullptr;
        settings = nullptr;
        LocalisedStrings::setCurrentMappings (nullptr);
        fake::reset();
    }

    static File settingsFile()
    {
        return File::getSpecialLocation (File::userDocumentsDirectory).getChildFile ("Orv/USB_HID_Updater/config.cfg");
    }

    /** What the main window does at start: the settings, the languages, then the screen.
        afterSettingsRead runs as soon as the settings file has been read. */
    void startProgram (const std::function<void()>& afterSettingsRead = {})
    {
        settings = std::make_unique<LanguageSettings> ("Orv/USB_HID_Updater", "config.cfg");

        if (afterSettingsRead)
            afterSettingsRead();

        settings->addInterfaceLanguages();
        settings->saveLanguageCode();
        settings->installCurrentLanguage();
        screen = std::make_unique<MainContentComponent> (settings.get());
        screen->setSize (350, 336);
        // The tests drive the poll themselves.
        screen->stopTimer (MainContentComponent::pollTimerId);
    }

    void poll (int ticks = 1) { orv::test::pollScreen (*screen, ticks); }

    std::shared_ptr<DeviceModel> plugDevice()
    {
        auto model = std::make_shared<DeviceModel>();
        fake::attach (model);
        return model;
    }

    /** Polls and runs the message loop as the program does, until the screen shows `wanted`;
        false when that takes longer than the limit (a hang). */
    bool waitForStatus (int wanted, int timeoutMs = 10000)
    {
        return orv::test::waitForScreenStatus (*screen, wanted, timeoutMs, 2);
    }

    void clickStart() { screen->buttonClicked (screen->startUpdateButton.get()); }

    /** Where things stand, for a failure message. */
    std::string state() const
    {
        const auto c = fake::counters();
        return "status " + std::to_string (screen->getStatus()) + " (shown " + std::to_string (screen->shownStatus)
               + "), progress " + std::to_string (screen->getProgress()) + ", transfer thread "
               + (HID_Write_Thread::getProgramWide().isThreadRunning() ? "running" : "ended") + ", opens "
               + std::to_string (c.opens) + ", writes " + std::to_string (c.writes) + ", closes "
               + std::to_string (c.closes) + ", hid_exit " + std::to_string (c.exitCalls);
    }
    String stepText() const { return screen->stepLabel->getText(); }

    std::unique_ptr<orv::test::ScratchHome> home;
    std::unique_ptr<LanguageSettings> settings;
    std::unique_ptr<MainContentComponent> screen;
    orv::test::TempFiles files;
};

const String failedStep = "4. Update failed. Try again or select another firmware file.";
} // namespace

TEST_F (ScreenFaults, TheDeviceUnpluggedAtARandomReportEndsInAShownFailure)
{
    constexpr int blocks = 12;
    constexpr int reports = blocks * 9;
    const auto file = files.write (firmwareFor ({}, blocks * 540));
    startProgram();
    // The start-up refresh is served first: a refresh that finds the device gone turns the
    // failure into "connect the device", which would hide what this test looks at.
    poll (11);
    std::vector<int> positions;

    for (int seed = 1; seed <= 100; ++seed)
    {
        std::mt19937 random ((unsigned) seed);
        const int unplugAt = std::uniform_int_distribution<int> (0, reports - 1) (random);
        positions.push_back (unplugAt);
        SCOPED_TRACE ("seed " + std::to_string (seed) + ": the device leaves at report " + std::to_string (unplugAt));

        fake::reset();
        auto device = plugDevice();
        device->setUnplugAt (unplugAt);
        screen->firmwareFileChosen (file);
        ASSERT_EQ (screen->getStatus(), ReadyToUpdate);

        clickStart();
        ASSERT_TRUE (waitForStatus (UpdateFailed)) << "no result within 10 s: " << state();
        ASSERT_TRUE (HID_Write_Thread::getProgramWide().waitForThreadToExit (5000));

        EXPECT_EQ (stepText(), failedStep);
        EXPECT_EQ (screen->progressStrip->getText(), "-1.000000");
        EXPECT_TRUE (screen->startUpdateButton->isEnabled());
        EXPECT_TRUE (screen->isCloseAllowed());
        EXPECT_FALSE (device->isPresent());
        EXPECT_EQ (device->firmwareStream(), head ((size_t) unplugAt * 60));
        EXPECT_EQ (fake::counters().openHandles, 0);
    }

    // The seeds reach the first report, the last one and chunk boundaries in between.
    EXPECT_LE (*std::min_element (positions.begin(), positions.end()), 3);
    EXPECT_GE (*std::max_element (positions.begin(), positions.end()), reports - 4);
}

TEST_F (ScreenFaults, LibraryShutdownAfterEachTransferNeverOverlapsTheScreensRefreshes)
{
    auto device = plugDevice();
    const auto file = files.write (firmwareFor ({}, 2 * 540));
    startProgram();
    screen->firmwareFileChosen (file);
    ASSERT_EQ (screen->getStatus(), ReadyToUpdate);

    // A slow hid_exit, so that a refresh running beside it would be caught in the act.
    fake::setExitDuration (std::chrono::microseconds (1500));
    fake::resetCounters();
    auto& transfer = HID_Write_Thread::getProgramWide();
    int refreshes = 0, transfers = 0;
    const auto end = Time::getMillisecondCounter() + 60000;

    // Back to back on the message thread, while transfers start, run and shut the library down.
    while ((refreshes < 1000 || transfers < 20) && Time::getMillisecondCounter() < end)
    {
        if (! transfer.isThreadRunning())
        {
            clickStart();
            ++transfers;
        }

        screen->refreshDevice();
        ++refreshes;
    }

    ASSERT_TRUE (transfer.waitForThreadToExit (5000));
    ASSERT_GE (refreshes, 1000);
    ASSERT_GE (transfers, 20);

    const auto c = fake::counters();
    EXPECT_EQ (c.exitOverlaps, 0);
    EXPECT_EQ (c.exitCalls, transfers);
    EXPECT_EQ (c.openHandles, 0);
    EXPECT_EQ (device->firmwareReportCount(), (size_t) transfers * 18);
    EXPECT_EQ (screen->getStatus(), UpdateSucceeded);
    EXPECT_EQ (screen->deviceStatusLabel->getText(), "Orv - FX Pedal DFU Connected");
}

TEST_F (ScreenFaults, AFirmwareFileChangedAfterItWasChosenFailsWithNothingSent)
{
    constexpr size_t payloadBytes = 3 * 540;
    const auto image = firmwareFor ({}, payloadBytes);

    const struct
    {
        const char* what;
        std::function<void (const File&)> change;
    } cases[] = {
        { "payload cut short", [&] (const File& f) { f.replaceWithData (image.bytes.data(), image.bytes.size() - 100); } },
        { "header cut short", [&] (const File& f) { f.replaceWithData (image.bytes.data(), 300); } },
        { "emptied", [] (const File& f) { f.replaceWithData (nullptr, 0); } },
        { "deleted", [] (const File& f) { f.deleteFile(); } },
        { "replaced by a folder",
          [] (const File& f)
          {
              f.deleteFile();
              f.createDirectory();
          } },
    };

    startProgram();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        fake::reset();
        auto device = plugDevice();
        const auto file = files.write (image);
        screen->firmwareFileChosen (file);
        ASSERT_EQ (screen->getStatus(), ReadyToUpdate);

        c.change (file);
        clickStart();
        ASSERT_TRUE (waitForStatus (UpdateFailed));
        ASSERT_TRUE (HID_Write_Thread::getProgramWide().waitForThreadToExit (5000));

        EXPECT_EQ (fake::counters().writes, 0);
        EXPECT_EQ (device->reportCount(), 0u);
        EXPECT_EQ (stepText(), failedStep);
        EXPECT_TRUE (screen->startUpdateButton->isEnabled());
        EXPECT_EQ (fake::counters().openHandles, 0);

        // The failure is not sticky: with the file back, the same start goes through.
        file.deleteRecursively();
        ASSERT_TRUE (file.replaceWithData (image.bytes.data(), image.bytes.size()));
        clickStart();
        ASSERT_TRUE (waitForStatus (UpdateSucceeded));
        ASSERT_TRUE (HID_Write_Thread::getProgramWide().waitForThreadToExit (5000));
        EXPECT_EQ (device->firmwareStream(), head (payloadBytes));
    }
}

namespace
{
// Root reads any file: to make one unreadable, this thread gives up the capabilities that
// override file permissions, until the object goes.
class WithoutFilePermissionOverride
{
public:
    WithoutFilePermissionOverride()
    {
        if (syscall (SYS_capget, &header, saved) != 0)
            return;

        __user_cap_data_struct reduced[2] = { saved[0], saved[1] };
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        dropped = syscall (SYS_capset, &header, reduced) == 0;
    }

    ~WithoutFilePermissionOverride()
    {
        if (dropped)
            syscall (SYS_capset, &header, saved);
    }

    WithoutFilePermissionOverride (const WithoutFilePermissionOverride&) = delete;
    WithoutFilePermissionOverride& operator= (const WithoutFilePermissionOverride&) = delete;

private:
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct saved[2] {};
    bool dropped = false;
};

// Tried with open(2): access(2) would judge by root's permitted capabilities, not by this thread's.
bool readable (const File& file)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY);

    if (fd >= 0)
        ::close (fd);

    return fd >= 0;
}
} // namespace

TEST_F (ScreenFaults, ASettingsFileThatCannotBeReadFallsBackToTheLocaleAndTheScreenStillBuilds)
{
    const String traditionalChinese = CharPointer_UTF8 ("\xe7\xb9\x81\xe9\xab\x94\xe4\xb8\xad\xe6\x96\x87");
    const String traditionalStep1 = CharPointer_UTF8 ("1.\xe9\xbb\x9e\xe2\x80\x98\xe9\x81\xb8\xe6\x93\x87\xe6\x96\x87"
                                                      "\xe4\xbb\xb6\xe2\x80\x99\xe6\x8c\x89\xe9\x88\x95\xe9\x81\xb8"
                                                      "\xe6\x93\x87\xe4\xb8\x80\xe5\x80\x8b\xe9\x9f\x8c\xe9\xab\x94"
                                                      "\xe6\x96\x87\xe4\xbb\xb6\xe3\x80\x82");

    const struct
    {
        const char* what;
        std::function<void()> arrange;
        bool unreadable;   // read while the file is unreadable to this thread
        bool savedAfterwards;
    } cases[] = {
        // An empty folder gives way to the file; one with something in it stays.
        { "an empty folder", [] { settingsFile().createDirectory(); }, false, true },
        { "a folder with a file in it", [] { settingsFile().getChildFile ("keep").create(); }, false, false },
        { "empty", [] { settingsFile().create(); }, false, true },
        { "unreadable",
          []
          {
              char record[32] = "zh-CN";
              settingsFile().replaceWithData (record, sizeof (record));
              ::chmod (settingsFile().getFullPathName().toRawUTF8(), 0);
          },
          true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TearDown();
        SetUp();
        setenv ("LANG", "zh_TW.UTF-8", 1);
        ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
        c.arrange();

        std::unique_ptr<WithoutFilePermissionOverride> noOverride;

        if (c.unreadable)
        {
            noOverride = std::make_unique<WithoutFilePermissionOverride>();

            if (readable (settingsFile()))
                GTEST_SKIP() << "this process reads files whatever their permissions";
        }

        startProgram ([&] { noOverride = nullptr; });
        poll (11);   // the first poll and the start-up refresh

        EXPECT_EQ (settings->languageCode, "zh-TW");
        EXPECT_EQ (screen->languageButton->getButtonText(), traditionalChinese);
        EXPECT_EQ (stepText(), traditionalStep1);
        EXPECT_EQ (screen->deviceStatusLabel->getText(), translate ("(no device found)"));
        EXPECT_NE (screen->deviceStatusLabel->getText(), "(no device found)");

        // Where it can, the program replaces the file with the record of the code it uses.
        MemoryBlock stored;

        if (c.savedAfterwards)
        {
            ASSERT_TRUE (readable (settingsFile()));
            ASSERT_TRUE (settingsFile().loadFileAsData (stored));
            EXPECT_EQ (stored.getSize(), 32u);
            EXPECT_STREQ (static_cast<const char*> (stored.getData()), "zh-TW");
        }
        else
        {
            EXPECT_TRUE (settingsFile().isDirectory());
        }
    }
}

// A settings file that is a named pipe would block the start in open(2) until some other
// program opened the pipe for writing: only regular files are read.
TEST_F (ScreenFaults, ASettingsFileThatIsAPipeDoesNotBlockTheStart)
{
    ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
    const auto pipePath = settingsFile().getFullPathName();
    ASSERT_EQ (::mkfifo (pipePath.toRawUTF8(), 0644), 0);

    std::atomic<bool> read { false };
    std::thread start (
        [&]
        {
            LanguageSettings reading ("Orv/USB_HID_Updater", "config.cfg");
            read = true;
        });

    const auto deadline = Time::getMillisecondCounter() + 2000;

    while (! read && Time::getMillisecondCounter() < deadline)
        Thread::sleep (10);

    const bool blocked = ! read;

    // Let a blocked reader go (it sees an empty pipe), so that the test ends either way.
    if (blocked)
    {
        const int writer = ::open (pipePath.toRawUTF8(), O_WRONLY | O_NONBLOCK);

        if (writer >= 0)
            ::close (writer);
    }

    start.join();
    EXPECT_FALSE (blocked) << "reading the settings blocked until a writer opened the pipe";
}
