// The main screen's update workflow against the hidapi stand-in: the poll, the debounced
// device refresh, the step texts and controls, a whole update, the language switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <unistd.h>

#include "settings/LanguageSettings.h"
#include "tests/sim/FakeHid.h"
#include "tests/ui/ScreenHarness.h"
#include "tests/update/FirmwareImage.h"
#include "toolkit/DataFolder.h"
#include "ui/MainContentComponent.h"
#include "update/UnitLock.h"

using namespace juce;
namespace fake = orv::sim::fake;
using orv::sim::DeviceModel;
using orv::test::FirmwareImage;

namespace
{
const String english = "English";

orv::test::FirmwareImage firmwareFor (const orv::sim::DeviceIdentity& id, size_t payloadBytes,
                                      int versionQuery = 0, int completionDelay = 0)
{
    FirmwareImage image;
    image.extended();
    image.ids (id.vendorId, id.productId);
    image.set (orv::firmware::field::deviceVersionQuery, (uint32_t) versionQuery);
    image.product (id.product.c_str()).manufacturer (id.manufacturer.c_str()).version ("2.1.0");
    image.notes (String (CharPointer_UTF8 ("Intro [en]English notes[/en][zh-TW]\xe7\xb9\x81\xe9\xab\x94 notes[/zh-TW]")));
    image.extensionBlock (completionDelay);
    image.payload (orv::test::patternedPayload (payloadBytes));
    return image;
}

struct Workflow : ::testing::Test
{
    void SetUp() override
    {
        fake::reset();
        home = orv::test::makeScratchHome();
        ASSERT_NE (home, nullptr);

        settings = std::make_unique<LanguageSettings> ("Orv/USB_HID_Updater", "config.cfg");
        settings->addInterfaceLanguages();
        settings->installCurrentLanguage();

        screen = std::make_unique<MainContentComponent> (settings.get());
        screen->setSize (350, 336);
        // The tests drive the poll themselves, one tick at a time.
        screen->stopTimer (MainContentComponent::pollTimerId);
    }

    void TearDown() override
    {
        screen = nullptr;
        LocalisedStrings::setCurrentMappings (nullptr);
        fake::reset();
    }

    void poll (int ticks = 1) { orv::test::pollScreen (*screen, ticks); }

    /** The refresh that construction (or a notification) asked for: served on the tenth poll
        after the poll that saw the request. */
    void pollUntilRefreshed() { poll (11); }

    std::shared_ptr<DeviceModel> plugDevice (orv::sim::DeviceIdentity id = {}, const File& node = {})
    {
        auto model = std::make_shared<DeviceModel> (id);
        model->setVersion ("1.2.3");
        fake::attach (model, node.getFullPathName().toStdString());
        return model;
    }

    /** A file that stands for a device node, so that the unit's lock has something to hold. */
    File nodeFile() { return files.write (std::vector<uint8_t> (1, 0)); }

    /** Waits past the screen's once-a-second look at a busy unit, then polls until it is due
        (a refresh still counting down serves it instead). */
    void pollAfterBusyRecheck()
    {
        Thread::sleep ((int) MainContentComponent::busyRecheckMs + 100);
        pollUntilRefreshed();
    }

    File writeFile (const FirmwareImage& image) { return files.write (image); }

    /** Runs the message loop (timers, the transfer thread's hand-back) until the screen's
        status becomes `wanted` or the time runs out; the poll runs as in the program. */
    bool waitForStatus (int wanted, int timeoutMs = 5000)
    {
        return orv::test::waitForScreenStatus (*screen, wanted, timeoutMs, 5);
    }

    String deviceLine() const { return screen->deviceStatusLabel->getText(); }
    String stepText() const { return screen->stepLabel->getText(); }

    std::unique_ptr<orv::test::ScratchHome> home;
    std::unique_ptr<LanguageSettings> settings;
    std::unique_ptr<MainContentComponent> screen;
    orv::test::TempFiles files;
};
} // namespace

TEST_F (Workflow, StartWithoutDeviceOrFile)
{
    poll();
    EXPECT_EQ (screen->progressStrip->getText(), "0.000000");
    poll (9);
    EXPECT_EQ (fake::counters().enumerations, 0) << "refreshed before the tenth poll";
    poll();
    EXPECT_EQ (deviceLine(), "(No device found)");
    EXPECT_EQ (stepText(), "1. Click the 'Select file' button to select a firmware file.");
    EXPECT_FALSE (screen->startUpdateButton->isEnabled());
    EXPECT_EQ (screen->languageButton->getButtonText(), english);
}

TEST_F (Workflow, DeviceLineBeforeAFileIsChosen)
{
    auto device = plugDevice();
    pollUntilRefreshed();
    EXPECT_EQ (deviceLine(), "Orv - FX Pedal DFU - 1.2.3 - Device connected. ");
    EXPECT_EQ (screen->deviceComboBox->getNumItems(), 1);
    EXPECT_EQ (screen->deviceComboBox->getItemText (0), "Orv FX Pedal DFU");
    EXPECT_EQ (device->versionRequestCount(), 1u);
    EXPECT_EQ (screen->getStatus(), AwaitingFile);
}

TEST_F (Workflow, NotificationsAreDebouncedIntoOneRefresh)
{
    pollUntilRefreshed();
    const int perRefresh = fake::counters().enumerations;
    ASSERT_GT (perRefresh, 0);
    fake::resetCounters();

    screen->usbDeviceChanged (1);
    poll (5);
    screen->usbDeviceChanged (2);
    poll (10);
    EXPECT_EQ (fake::counters().enumerations, 0);
    poll();
    EXPECT_EQ (fake::counters().enumerations, perRefresh);
    poll (20);
    EXPECT_EQ (fake::counters().enumerations, perRefresh);

    // The refresh button is one more request, served the same way.
    screen->buttonClicked (screen->refreshButton.get());
    poll (11);
    EXPECT_EQ (fake::counters().enumerations, 2 * perRefresh);
}

TEST_F (Workflow, EachStatusShowsItsStepAndControls)
{
    const struct
    {
        int code;
        const char* step;   // nullptr: unchanged
        bool start, others, closeAllowed;
    } table[] = {
        { AwaitingFile, "1. Click the 'Select file' button to select a firmware file.", false, true, true },
        { NotFirmware, "1. The file you had selected is not a firmware file.", false, true, true },
        { AwaitingDevice, "2. Turn the device to DFU mode and connect to the computer.\nEnsure the firmware is match the device.", false, true, true },
        { ReadyToUpdate, "3. Device found. Click \xe2\x80\x98Start Update\xe2\x80\x99 and continue.", true, true, true },
        { Updating, "3. Updating, please wait.", false, false, false },
        { UpdateSucceeded, "4. Device successfully updated. You can close this software.", false, true, true },
        { UpdateFailed, "4. Update failed. Try again or select another firmware file.", true, true, true },
        { TransferStarting, nullptr, false, false, true },
        { AwaitingDeviceAgain, "2. Turn the device to DFU mode and connect to the computer.\nEnsure the firmware is match the device.", false, true, true },
    };

    for (const auto& row : table)
    {
        SCOPED_TRACE (row.code);
        screen->stepLabel->setText ("before", dontSendNotification);
        screen->status = AwaitingFile;
        screen->showStatus (row.code);
        EXPECT_EQ (stepText(), row.step != nullptr ? String (CharPointer_UTF8 (row.step)) : String ("before"));
        EXPECT_EQ (screen->startUpdateButton->isEnabled(), row.start);

        for (auto* other : { static_cast<Component*> (screen->selectFileButton.get()),
                             static_cast<Component*> (screen->refreshButton.get()),
                             static_cast<Component*> (screen->languageButton.get()),
                             static_cast<Component*> (screen->deviceLabel.get()) })
            EXPECT_EQ (other->isEnabled(), row.others);

        EXPECT_EQ (screen->isCloseAllowed(), row.closeAllowed);
        EXPECT_EQ (screen->getStatus(), row.code == TransferStarting ? (int) AwaitingFile : row.code);
    }

    // Idle only stores the code; an unknown code changes nothing.
    screen->showStatus (AwaitingDevice);
    screen->showStatus (Idle);
    EXPECT_EQ (screen->getStatus(), Idle);
    EXPECT_EQ (stepText().upToFirstOccurrenceOf (".", false, false), "2");
    screen->showStatus (42);
    EXPECT_EQ (screen->getStatus(), Idle);
}

TEST_F (Workflow, AFileThatIsNotFirmwareIsRejected)
{
    const auto file = files.write (std::vector<uint8_t> (571, 0x11));
    screen->firmwareFileChosen (file);
    EXPECT_EQ (screen->getStatus(), NotFirmware);
    EXPECT_EQ (stepText(), "1. The file you had selected is not a firmware file.");
    EXPECT_TRUE (screen->fileInfoEditor->getText().isEmpty());
    EXPECT_FALSE (screen->startUpdateButton->isEnabled());
    EXPECT_EQ (screen->pathEditor->getText(), file.getFullPathName());
}

// A file dropped onto the window is chosen as "Select File..." chooses it; several files or a
// folder choose nothing and say so; nothing is taken while a transfer runs. While a file is
// dragged over a window that would take it, the file information box is outlined.
TEST_F (Workflow, ADroppedFileIsChosenAsTheChooserChoosesIt)
{
    orv::sim::DeviceIdentity id;
    const auto file = writeFile (firmwareFor (id, 540));
    screen->firmwareFileChosen (file);
    const auto chosenInfo = screen->fileInfoEditor->getText();
    const auto chosenStep = stepText();
    const auto chosenStatus = screen->getStatus();

    const auto outlined = [this]
    {
        const auto shot = screen->createComponentSnapshot (screen->getLocalBounds(), false);
        const auto box = screen->fileInfoEditor->getBounds();
        return shot.getPixelAt (box.getX() + 1, box.getCentreY()) == Colour (0xFF319CD8);
    };

    screen->firmwareFileChosen (File());
    ASSERT_TRUE (screen->isInterestedInFileDrag ({ file.getFullPathName() }));
    EXPECT_FALSE (outlined());
    screen->fileDragEnter ({ file.getFullPathName() }, 10, 10);
    EXPECT_TRUE (outlined());
    screen->filesDropped ({ file.getFullPathName() }, 10, 10);
    EXPECT_FALSE (outlined());
    EXPECT_EQ (screen->fileInfoEditor->getText(), chosenInfo);
    EXPECT_EQ (stepText(), chosenStep);
    EXPECT_EQ (screen->getStatus(), chosenStatus);
    EXPECT_EQ (screen->pathEditor->getText(), file.getFullPathName());

    const auto folder = file.getParentDirectory().getFullPathName();

    for (const auto& refused :
         { StringArray { file.getFullPathName(), file.getFullPathName() }, StringArray { folder } })
    {
        screen->firmwareFileChosen (file);
        screen->filesDropped (refused, 10, 10);
        EXPECT_EQ (screen->getStatus(), NotFirmware) << refused.joinIntoString (" ");
        EXPECT_EQ (stepText(), "1. The file you had selected is not a firmware file.");
        EXPECT_TRUE (screen->fileInfoEditor->getText().isEmpty());
        EXPECT_TRUE (screen->pathEditor->getText().isEmpty());
        EXPECT_FALSE (screen->startUpdateButton->isEnabled());
    }

    // While a transfer runs "Select File..." is off, and so is the drop.
    screen->firmwareFileChosen (file);
    screen->showStatus (Updating);
    EXPECT_FALSE (screen->isInterestedInFileDrag ({ file.getFullPathName() }));
    screen->filesDropped ({ folder }, 10, 10);
    EXPECT_EQ (screen->getStatus(), Updating);
    EXPECT_EQ (screen->pathEditor->getText(), file.getFullPathName());
}

TEST_F (Workflow, TheDeviceArrivingAndLeavingMovesBetweenSteps)
{
    orv::sim::DeviceIdentity id;
    const auto file = writeFile (firmwareFor (id, 540));
    screen->firmwareFileChosen (file);
    EXPECT_EQ (screen->getStatus(), AwaitingDevice);
    // The locale code en-US selects English: its section alone.
    EXPECT_EQ (screen->fileInfoEditor->getText(),
               "Not signed.\nProduct: FX Pedal DFU\nVersion: 2.1.0\n\nEnglish notes");
    EXPECT_EQ (deviceLine(), "(No device found)");

    auto device = plugDevice (id);
    screen->usbDeviceChanged (OrvLibUSBManager::deviceArrived);
    pollUntilRefreshed();
    EXPECT_EQ (screen->getStatus(), ReadyToUpdate);
    EXPECT_EQ (stepText(), CharPointer_UTF8 ("3. Device found. Click \xe2\x80\x98Start Update\xe2\x80\x99 and continue."));
    EXPECT_TRUE (screen->startUpdateButton->isEnabled());
    EXPECT_EQ (deviceLine(), "Orv - FX Pedal DFU Connected");
    EXPECT_EQ (device->versionRequestCount(), 0u) << "the file does not ask for the version";

    for (int from : { ReadyToUpdate, UpdateSucceeded, UpdateFailed })
    {
        SCOPED_TRACE (from);
        fake::detach (device);
        screen->status = from;
        screen->usbDeviceChanged (OrvLibUSBManager::deviceLeft);
        pollUntilRefreshed();
        EXPECT_EQ (screen->getStatus(), AwaitingDevice);
        EXPECT_EQ (deviceLine(), "(No device found)");
        EXPECT_FALSE (screen->startUpdateButton->isEnabled());
        device = plugDevice (id);
    }
}

TEST_F (Workflow, TheNotesSectionIsTheOneOfTheLanguageTheCodeSelects)
{
    const auto file = writeFile (firmwareFor ({}, 540));
    const String whole = CharPointer_UTF8 ("Intro [en]English notes[/en][zh-TW]\xe7\xb9\x81\xe9\xab\x94 notes[/zh-TW]");
    const String traditional = CharPointer_UTF8 ("\xe7\xb9\x81\xe9\xab\x94 notes");

    const std::pair<const char*, String> cases[] = {
        { "en-US", "English notes" }, { "de-DE", "English notes" }, { "en", "English notes" },
        { "zh-HK", traditional },     { "zh-MO", traditional },     { "zh-TW", traditional },
        // The file has no Simplified Chinese section: the notes show whole.
        { "zh-SG", whole },
    };

    for (const auto& [code, notes] : cases)
    {
        SCOPED_TRACE (code);
        settings->languageCode = code;
        screen->firmwareFileChosen (file);
        // The notes close the information; the verdict opens it.
        EXPECT_TRUE (screen->fileInfoEditor->getText().endsWith ("\n\n" + notes)) << screen->fileInfoEditor->getText();
    }
}

TEST_F (Workflow, DeviceLineAsksForTheVersionWhenTheFileSaysSo)
{
    orv::sim::DeviceIdentity id;
    auto device = plugDevice (id);
    screen->firmwareFileChosen (writeFile (firmwareFor (id, 540, 2)));
    EXPECT_EQ (screen->getStatus(), ReadyToUpdate);
    EXPECT_EQ (deviceLine(), "Orv - FX Pedal DFU - 1.2.3 Connected");
}

TEST_F (Workflow, ADeviceWithOtherStringsLeavesTheLineAndStepAlone)
{
    orv::sim::DeviceIdentity fileId;
    orv::sim::DeviceIdentity other;
    other.product = "Other Pedal";
    auto device = plugDevice (other);
    screen->firmwareFileChosen (writeFile (firmwareFor (fileId, 540)));
    EXPECT_EQ (screen->getStatus(), AwaitingDevice);
    screen->deviceStatusLabel->setText ("last text", dontSendNotification);
    screen->usbDeviceChanged (OrvLibUSBManager::deviceArrived);
    pollUntilRefreshed();
    EXPECT_EQ (screen->getStatus(), AwaitingDevice);
    EXPECT_EQ (deviceLine(), "last text");
}

TEST_F (Workflow, AWholeUpdateReportsProgressAndSuccess)
{
    orv::sim::DeviceIdentity id;
    auto device = plugDevice (id);
    fake::setWritePacing (std::chrono::microseconds (500));
    const auto image = firmwareFor (id, 540 * 20);
    screen->firmwareFileChosen (writeFile (image));
    ASSERT_EQ (screen->getStatus(), ReadyToUpdate);

    screen->buttonClicked (screen->startUpdateButton.get());
    ASSERT_TRUE (waitForStatus (Updating));
    EXPECT_FALSE (screen->isCloseAllowed());
    EXPECT_FALSE (screen->selectFileButton->isEnabled());
    EXPECT_FALSE (screen->startUpdateButton->isEnabled());

    ASSERT_TRUE (waitForStatus (UpdateSucceeded));
    EXPECT_EQ (stepText(), "4. Device successfully updated. You can close this software.");
    EXPECT_EQ (screen->progressStrip->getText(), "100.000000");
    EXPECT_TRUE (screen->isCloseAllowed());
    EXPECT_EQ (device->firmwareStream(), orv::test::patternedPayload (540 * 20));
    EXPECT_EQ (device->firmwareReportCount(), 180u);

    // Success asks for a refresh: with the device still there, the step stays at success.
    pollUntilRefreshed();
    EXPECT_EQ (screen->getStatus(), UpdateSucceeded);
}

TEST_F (Workflow, AFailedWriteShowsAFullRedStripAndAllowsARetry)
{
    orv::sim::DeviceIdentity id;
    auto device = plugDevice (id);
    device->setFailWriteAt (12);
    screen->firmwareFileChosen (writeFile (firmwareFor (id, 540 * 4)));
    screen->buttonClicked (screen->startUpdateButton.get());
    ASSERT_TRUE (waitForStatus (UpdateFailed));
    EXPECT_EQ (stepText(), "4. Update failed. Try again or select another firmware file.");
    EXPECT_EQ (screen->progressStrip->getText(), "-1.000000");
    EXPECT_TRUE (screen->startUpdateButton->isEnabled());

    // The retry goes through.
    device->setFailWriteAt (-1);
    device->clearRecording();
    screen->buttonClicked (screen->startUpdateButton.get());
    ASSERT_TRUE (waitForStatus (UpdateSucceeded));
    EXPECT_EQ (device->firmwareStream(), orv::test::patternedPayload (540 * 4));
}

// The unit stays held through the delay too: it is applying what it was sent, and another
// program's stream or version request must not reach it before it is done.
TEST_F (Workflow, ACompletionDelayHoldsTheUpdatingStepAndTheUnit)
{
    orv::sim::DeviceIdentity id;
    const auto node = nodeFile();
    auto device = plugDevice (id, node);
    screen->firmwareFileChosen (writeFile (firmwareFor (id, 540, 0, 1)));
    screen->buttonClicked (screen->startUpdateButton.get());
    ASSERT_TRUE (waitForStatus (Updating));
    const auto started = Time::getMillisecondCounter();
    auto& transfer = HID_Write_Thread::getProgramWide();

    while ((screen->getProgress() < 100.0f || transfer.isThreadRunning()) &&
           Time::getMillisecondCounter() - started < 3000)
        MessageManager::getInstance()->runDispatchLoopUntil (5);

    poll();
    EXPECT_EQ (screen->getStatus(), Updating);
    EXPECT_EQ (stepText(), "3. Updating, please wait.");
    EXPECT_FALSE (transfer.isThreadRunning());
    EXPECT_TRUE (orv::UnitLock::isHeldElsewhere (node.getFullPathName())) << "given up before the delay was over";
    ASSERT_TRUE (waitForStatus (UpdateSucceeded, 3000));
    EXPECT_GE (Time::getMillisecondCounter() - started, 900u);
    EXPECT_FALSE (orv::UnitLock::isHeldElsewhere (node.getFullPathName()));
}

// A second unit plugged in mid-transfer asks for a device refresh. The file asks for the
// device's version, whose request would land in the firmware stream of the device being written.
TEST_F (Workflow, ARefreshDueDuringATransferWaitsUntilItHasEnded)
{
    orv::sim::DeviceIdentity id;
    auto flashed = plugDevice (id);
    fake::setWritePacing (std::chrono::microseconds (1000));
    constexpr size_t payloadBytes = 540 * 100;
    screen->firmwareFileChosen (writeFile (firmwareFor (id, payloadBytes, 2)));
    ASSERT_EQ (screen->getStatus(), ReadyToUpdate);
    const auto lineBefore = deviceLine();
    flashed->clearRecording();

    screen->buttonClicked (screen->startUpdateButton.get());
    ASSERT_TRUE (waitForStatus (Updating));
    const auto atStart = fake::counters();
    auto second = plugDevice (id);
    screen->usbDeviceChanged (OrvLibUSBManager::deviceArrived);
    pollUntilRefreshed();
    screen->buttonClicked (screen->refreshButton.get());
    pollUntilRefreshed();
    ASSERT_TRUE (HID_Write_Thread::getProgramWide().isThreadRunning()) << "the transfer ended too soon for this test";

    // Due, not served: no device listed, opened or written by the screen.
    EXPECT_EQ (screen->refreshCountdown, 0);
    EXPECT_EQ (fake::counters().enumerations, atStart.enumerations);
    EXPECT_EQ (fake::counters().opens, atStart.opens);
    EXPECT_EQ (deviceLine(), lineBefore);

    ASSERT_TRUE (waitForStatus (UpdateSucceeded));
    ASSERT_TRUE (HID_Write_Thread::getProgramWide().waitForThreadToExit (5000));

    // Served once the transfer has ended: the version request comes after the whole stream.
    pollUntilRefreshed();
    EXPECT_EQ (screen->refreshCountdown, -1);
    EXPECT_EQ (deviceLine(), "Orv - FX Pedal DFU - 1.2.3 Connected");
    const auto reports = flashed->reports();
    const auto firmware = flashed->firmwareReports();
    ASSERT_EQ (firmware.size(), payloadBytes / 60);
    ASSERT_GE (reports.size(), firmware.size());
    EXPECT_TRUE (std::equal (firmware.begin(), firmware.end(), reports.begin()))
        << "something else went to the device between its firmware reports";
    EXPECT_EQ (flashed->firmwareStream(), orv::test::patternedPayload (payloadBytes));
    EXPECT_EQ (second->reportCount(), 0u);
    EXPECT_EQ (flashed->versionRequestCount() + second->versionRequestCount(), 1u);
}

TEST_F (Workflow, StartUpdateDoesNothingWhenTheDeviceHasGone)
{
    orv::sim::DeviceIdentity id;
    auto device = plugDevice (id);
    screen->firmwareFileChosen (writeFile (firmwareFor (id, 540)));
    fake::detach (device);
    screen->buttonClicked (screen->startUpdateButton.get());
    MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_EQ (screen->getStatus(), ReadyToUpdate);
    EXPECT_EQ (fake::counters().opens, 0);
}

TEST_F (Workflow, ClosingWhileATransferStartsWaitsForIt)
{
    orv::sim::DeviceIdentity id;
    auto device = plugDevice (id);
    fake::setWritePacing (std::chrono::microseconds (300));
    screen->firmwareFileChosen (writeFile (firmwareFor (id, 540 * 10)));
    screen->buttonClicked (screen->startUpdateButton.get());
    // Closing is still allowed here (the thread has not reported status 5 to the poll yet).
    // Destroyed without a close request, which would abandon the transfer before its first
    // report, the screen must not go before the transfer that reports to it has ended.
    EXPECT_TRUE (screen->isCloseAllowed());
    screen = nullptr;
    EXPECT_FALSE (HID_Write_Thread::getProgramWide().isThreadRunning());
    EXPECT_EQ (device->firmwareStream(), orv::test::patternedPayload (540 * 10));
}

// The close button and the system's quit request ask the screen. In status 8 closing is
// allowed until the transfer writes its first report.
TEST_F (Workflow, ClosingWhileATransferStartsAbandonsItBeforeItsFirstReport)
{
    orv::sim::DeviceIdentity id;
    auto device = plugDevice (id);
    // Written whole, the firmware would take about two seconds.
    fake::setWritePacing (std::chrono::microseconds (2000));
    screen->firmwareFileChosen (writeFile (firmwareFor (id, 540 * 100)));
    ASSERT_EQ (screen->getStatus(), ReadyToUpdate);
    device->clearRecording();

    // Held while it opens the device: the transfer shows status 8 and has written nothing.
    fake::hold (fake::Call::open);
    screen->buttonClicked (screen->startUpdateButton.get());
    ASSERT_TRUE (fake::waitUntilHeld (fake::Call::open, std::chrono::milliseconds (5000)));
    poll();
    ASSERT_EQ (screen->shownStatus, TransferStarting);
    ASSERT_TRUE (screen->isCloseAllowed());

    EXPECT_TRUE (screen->closeRequested());
    fake::release (fake::Call::open);
    const auto closedAt = Time::getMillisecondCounter();
    screen = nullptr;
    EXPECT_LT (Time::getMillisecondCounter() - closedAt, 1000u) << "the window stayed while the transfer went on";

    EXPECT_FALSE (HID_Write_Thread::getProgramWide().isThreadRunning());
    EXPECT_EQ (device->reportCount(), 0u);
    EXPECT_EQ (fake::counters().writes, 0);
    EXPECT_EQ (fake::counters().openHandles, 0);
}

TEST_F (Workflow, ClosingOnceTheFirstReportIsOnItsWayIsRefused)
{
    orv::sim::DeviceIdentity id;
    auto device = plugDevice (id);
    screen->firmwareFileChosen (writeFile (firmwareFor (id, 540 * 10)));
    ASSERT_EQ (screen->getStatus(), ReadyToUpdate);
    device->clearRecording();

    // Held at its first report; the poll has not shown status 5 yet, so the screen still
    // allows closing as far as its controls go.
    fake::hold (fake::Call::write);
    screen->buttonClicked (screen->startUpdateButton.get());
    ASSERT_TRUE (fake::waitUntilHeld (fake::Call::write, std::chrono::milliseconds (5000)));
    ASSERT_TRUE (screen->isCloseAllowed());

    EXPECT_FALSE (screen->closeRequested());
    fake::release (fake::Call::write);
    ASSERT_TRUE (waitForStatus (UpdateSucceeded));
    EXPECT_EQ (device->firmwareStream(), orv::test::patternedPayload (540 * 10));

    // With the transfer over, the window may go.
    ASSERT_TRUE (HID_Write_Thread::getProgramWide().waitForThreadToExit (5000));
    EXPECT_TRUE (screen->closeRequested());
}

TEST_F (Workflow, ClosingWithoutATransferIsAllowedAndWhileUpdatingRefused)
{
    EXPECT_TRUE (screen->closeRequested());
    screen->showStatus (Updating);
    EXPECT_FALSE (screen->closeRequested());
    screen->showStatus (UpdateFailed);
    EXPECT_TRUE (screen->closeRequested());
}

TEST_F (Workflow, ChoosingALanguageSwitchesEveryTextWithinOnePoll)
{
    orv::sim::DeviceIdentity id;
    auto device = plugDevice (id);
    screen->firmwareFileChosen (writeFile (firmwareFor (id, 540)));
    ASSERT_EQ (screen->getStatus(), ReadyToUpdate);

    screen->languageMenuItemChosen (3);
    char stored[32] = {};
    ASSERT_EQ (readFile (stored, 32, "config.cfg"), 32);
    EXPECT_STREQ (stored, "zh-TW");

    poll();
    EXPECT_EQ (screen->languageButton->getButtonText(), CharPointer_UTF8 ("\xe7\xb9\x81\xe9\xab\x94\xe4\xb8\xad\xe6\x96\x87"));
    EXPECT_EQ (screen->startUpdateButton->getButtonText(), CharPointer_UTF8 ("\xe9\x96\x8b\xe5\xa7\x8b\xe5\x8d\x87\xe7\xb4\x9a"));
    EXPECT_EQ (stepText(), CharPointer_UTF8 ("3.\xe8\xa8\xad\xe5\x82\x99\xe5\xb7\xb2\xe9\x80\xa3\xe6\x8e\xa5\xe3\x80\x82"
                                             "\xe9\xbb\x9e\xe6\x93\x8a\xe2\x80\x98\xe9\x96\x8b\xe5\xa7\x8b\xe5\x8d\x87"
                                             "\xe7\xb4\x9a\xe2\x80\x99\xe6\x8c\x89\xe9\x88\x95\xe7\xb9\xbc\xe7\xba\x8c\xe3\x80\x82"));
    EXPECT_TRUE (screen->fileInfoEditor->getText().startsWith (
        CharPointer_UTF8 ("\xe6\x9c\xaa\xe7\xb0\xbd\xe5\x90\x8d\xe3\x80\x82\n")));
    EXPECT_TRUE (screen->fileInfoEditor->getText().endsWith (CharPointer_UTF8 ("\xe7\xb9\x81\xe9\xab\x94 notes")));
    EXPECT_TRUE (deviceLine().endsWith (CharPointer_UTF8 ("\xe5\xb7\xb2\xe9\x80\xa3\xe6\x8e\xa5")));
}

TEST_F (Workflow, AFileChangedBeforeALanguageSwitchIsNoLongerOfferedForUpdate)
{
    orv::sim::DeviceIdentity id;
    auto device = plugDevice (id);
    const auto image = firmwareFor (id, 540);
    const String simplifiedNotFirmware = CharPointer_UTF8 ("1.\xe4\xbd\xa0\xe9\x80\x89\xe6\x8b\xa9\xe7\x9a\x84"
                                                           "\xe4\xb8\x8d\xe6\x98\xaf\xe5\x9b\xba\xe4\xbb\xb6"
                                                           "\xe6\x96\x87\xe4\xbb\xb6\xe3\x80\x82");

    const struct
    {
        const char* what;
        std::function<void (const File&)> change;
    } changes[] = {
        { "deleted", [] (const File& f) { f.deleteFile(); } },
        { "replaced by another file", [] (const File& f) { f.replaceWithText ("not firmware"); } },
        { "replaced by a folder",
          [] (const File& f)
          {
              f.deleteFile();
              f.createDirectory();
          } },
    };

    for (int from : { ReadyToUpdate, UpdateFailed, UpdateSucceeded, AwaitingDevice })
    {
        for (const auto& change : changes)
        {
            SCOPED_TRACE (String (change.what) + " in status " + String (from));
            const auto file = writeFile (image);
            screen->languageMenuItemChosen (1);
            poll();
            screen->firmwareFileChosen (file);
            ASSERT_EQ (screen->getStatus(), ReadyToUpdate);
            screen->status = from;
            poll();

            change.change (file);
            screen->languageMenuItemChosen (2);
            poll();
            EXPECT_EQ (screen->getStatus(), NotFirmware);
            EXPECT_EQ (stepText(), simplifiedNotFirmware);
            EXPECT_FALSE (screen->startUpdateButton->isEnabled());
            EXPECT_TRUE (screen->selectFileButton->isEnabled());
            EXPECT_TRUE (screen->fileInfoEditor->getText().isEmpty());

            // It stays there: the next polls and the device refresh do not bring the step back.
            screen->usbDeviceChanged (OrvLibUSBManager::deviceArrived);
            pollUntilRefreshed();
            EXPECT_EQ (screen->getStatus(), NotFirmware);
            EXPECT_FALSE (screen->startUpdateButton->isEnabled());
            file.deleteRecursively();
        }
    }

    // With no file chosen, a switch keeps the first step.
    screen = nullptr;
    screen = std::make_unique<MainContentComponent> (settings.get());
    screen->stopTimer (MainContentComponent::pollTimerId);
    screen->languageMenuItemChosen (1);
    poll();
    EXPECT_EQ (screen->getStatus(), AwaitingFile);
    EXPECT_EQ (stepText(), "1. Click the 'Select file' button to select a firmware file.");
}

TEST_F (Workflow, DismissingTheLanguageMenuChangesNothing)
{
    const auto settingsFile = dataFolderFile ("config.cfg");
    ASSERT_TRUE (settingsFile.deleteFile());
    screen->languageMenuItemChosen (0);
    poll();
    EXPECT_FALSE (settingsFile.exists());
    EXPECT_EQ (screen->languageButton->getButtonText(), english);
    EXPECT_EQ (settings->languageCode, "en-US");

    // Choosing English stores "en", whatever locale code was there before.
    screen->languageMenuItemChosen (1);
    EXPECT_EQ (settings->languageCode, "en");
}

// Another program updating the unit holds its lock (here the test holds it, on the file that
// stands for the unit's node). The screen sends that unit nothing, not even the version request,
// keeps "Start Update" disabled and says why; once the unit is free it offers it again.
TEST_F (Workflow, AUnitAnotherProgramIsUpdatingIsSentNothingUntilItIsFree)
{
    orv::sim::DeviceIdentity id;
    const auto node = nodeFile();
    auto device = plugDevice (id, node);
    auto otherProgram = std::make_unique<orv::UnitLock> (node.getFullPathName());
    ASSERT_TRUE (otherProgram->isHeld());
    const String busyLine = "Device busy: another program is updating it.";

    pollUntilRefreshed();
    EXPECT_EQ (deviceLine(), busyLine);

    screen->firmwareFileChosen (writeFile (firmwareFor (id, 540 * 4, 2)));
    EXPECT_EQ (deviceLine(), busyLine);
    EXPECT_FALSE (screen->startUpdateButton->isEnabled());

    // Looked at again once a second, still without writing anything.
    pollAfterBusyRecheck();
    EXPECT_EQ (deviceLine(), busyLine);
    EXPECT_FALSE (screen->startUpdateButton->isEnabled());
    EXPECT_EQ (device->reportCount(), 0u);

    otherProgram = nullptr;
    pollAfterBusyRecheck();
    EXPECT_EQ (deviceLine(), "Orv - FX Pedal DFU - 1.2.3 Connected");
    EXPECT_EQ (screen->getStatus(), ReadyToUpdate);
    EXPECT_TRUE (screen->startUpdateButton->isEnabled());
    EXPECT_EQ (device->versionRequestCount(), 1u);
}

// Another program takes the unit between the check and "Start Update": the transfer fails
// before it sends anything, with the red strip, and the device line says why.
TEST_F (Workflow, AUnitTakenBeforeTheStartFailsTheUpdateWithNothingSent)
{
    orv::sim::DeviceIdentity id;
    const auto node = nodeFile();
    auto device = plugDevice (id, node);
    screen->firmwareFileChosen (writeFile (firmwareFor (id, 540 * 4)));
    ASSERT_EQ (screen->getStatus(), ReadyToUpdate);

    auto otherProgram = std::make_unique<orv::UnitLock> (node.getFullPathName());
    ASSERT_TRUE (otherProgram->isHeld());
    screen->buttonClicked (screen->startUpdateButton.get());
    ASSERT_TRUE (waitForStatus (UpdateFailed));
    poll();
    EXPECT_EQ (stepText(), "4. Update failed. Try again or select another firmware file.");
    EXPECT_EQ (screen->progressStrip->getText(), "-1.000000");
    EXPECT_EQ (deviceLine(), "Device busy: another program is updating it.");
    EXPECT_FALSE (screen->startUpdateButton->isEnabled());
    EXPECT_EQ (device->reportCount(), 0u);

    otherProgram = nullptr;
    pollAfterBusyRecheck();
    EXPECT_TRUE (screen->startUpdateButton->isEnabled());
    screen->buttonClicked (screen->startUpdateButton.get());
    ASSERT_TRUE (waitForStatus (UpdateSucceeded));
    EXPECT_EQ (device->firmwareStream(), orv::test::patternedPayload (540 * 4));
}

// While the screen writes a unit, the unit is held: another program sees it busy.
TEST_F (Workflow, TheUnitIsHeldWhileTheScreenWritesIt)
{
    orv::sim::DeviceIdentity id;
    const auto node = nodeFile();
    auto device = plugDevice (id, node);
    screen->firmwareFileChosen (writeFile (firmwareFor (id, 540 * 4)));
    EXPECT_FALSE (orv::UnitLock::isHeldElsewhere (node.getFullPathName()));

    fake::hold (fake::Call::write);
    screen->buttonClicked (screen->startUpdateButton.get());
    ASSERT_TRUE (fake::waitUntilHeld (fake::Call::write, std::chrono::seconds (5)));
    EXPECT_TRUE (orv::UnitLock::isHeldElsewhere (node.getFullPathName()));
    fake::release (fake::Call::write);

    ASSERT_TRUE (waitForStatus (UpdateSucceeded));
    EXPECT_FALSE (orv::UnitLock::isHeldElsewhere (node.getFullPathName()));
}

// The file that was checked is the file that is sent. Changed while it is sent, the transfer
// fails and sends no more (the red strip); a file renamed over the chosen name is no change of
// what is read, and the checked file is sent whole. A change between the choice and "Start
// Update" is refused before anything is sent.
TEST_F (Workflow, AFirmwareFileThatChangesIsNeverReportedAsSent)
{
    struct Case
    {
        const char* what;
        bool duringTransfer;
        std::function<void (const File&)> change;
        bool succeeds;
    };

    // Larger than the transfer's read-ahead, so that a change of later bytes is not yet read.
    const size_t payloadBytes = 540 * 300;
    orv::sim::DeviceIdentity id;
    const auto image = firmwareFor (id, payloadBytes);
    auto replacement = firmwareFor (id, payloadBytes);
    replacement.payload (std::vector<uint8_t> (payloadBytes, 0x5a));
    const auto rewriteTail = [&] (const File& file)
    {
        FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk() && out.setPosition (file.getSize() - 2000));
        const std::vector<uint8_t> other (1000, 0xa5);
        out.write (other.data(), other.size());
    };

    const Case cases[] = {
        { "cut short", true, [] (const File& f) { ASSERT_EQ (::truncate (f.getFullPathName().toRawUTF8(), 50000), 0); },
          false },
        { "rewritten in place", true, rewriteTail, false },
        { "renamed over", true, [&] (const File& f) { ASSERT_TRUE (files.write (replacement).moveFileTo (f)); }, true },
        { "rewritten before the start", false, rewriteTail, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        fake::reset();
        auto device = plugDevice (id);
        const auto file = writeFile (image);
        screen->firmwareFileChosen (file);
        ASSERT_EQ (screen->getStatus(), ReadyToUpdate);
        poll();   // the strip shows where it is before the transfer starts

        if (! c.duringTransfer)
            c.change (file);

        fake::hold (fake::Call::write);
        screen->buttonClicked (screen->startUpdateButton.get());

        if (c.duringTransfer)
        {
            ASSERT_TRUE (fake::waitUntilHeld (fake::Call::write, std::chrono::seconds (5)));
            // File times move in steps of the kernel's clock tick: a rewrite in the same tick as
            // the transfer's open would keep the time, and only the bytes would tell.
            Thread::sleep (20);
            c.change (file);
        }

        fake::release (fake::Call::write);
        ASSERT_TRUE (waitForStatus (c.succeeds ? UpdateSucceeded : UpdateFailed));
        poll();

        if (c.succeeds)
        {
            EXPECT_EQ (device->firmwareStream(), orv::test::patternedPayload (payloadBytes));
        }
        else
        {
            EXPECT_EQ (screen->progressStrip->getText(), "-1.000000");
            EXPECT_LT (device->firmwareStream().size(), payloadBytes);
        }
    }
}
