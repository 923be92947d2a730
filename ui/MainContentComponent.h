#pragma once

#include <array>
#include <atomic>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "toolkit/usb/OrvLibUSBManager.h"
#include "ui/CustomLookAndFeel.h"
#include "ui/CustomMenu.h"
#include "ui/StepTextLookAndFeel.h"
#include "update/FirmwareFile.h"
#include "update/HID_Write_Thread.h"
#include "update/HidDeviceAccess.h"
#include "update/UpdateStatus.h"

class LanguageSettings;

/** The content of the program's one window. It leads the user through four steps: choose a
    firmware file, connect the matching device, start the update, wait for the result. The
    step is `status`; a 16 ms poll turns every change of status and progress into the step
    text, the enabled controls and the progress strip, and serves debounced device refreshes. */
class MainContentComponent : public juce::Component,
                             public juce::MultiTimer,
                             public juce::OrvLibUSBManager::Listener,
                             public juce::Button::Listener,
                             public juce::ComboBox::Listener,
                             public juce::FileDragAndDropTarget,
                             public TransferOwner
{
public:
    explicit MainContentComponent (LanguageSettings* languageSettings);
    ~MainContentComponent() override;

    // juce::Component
    void paint (juce::Graphics&) override;
    /** While a file is dragged over a window that would take it, the file information box is
        outlined. */
    void paintOverChildren (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    // juce::MultiTimer: id 2 is the poll, id 1 the completion delay.
    void timerCallback (int timerID) override;
    // Runs on the USB manager's thread: only raises a flag.
    void usbDeviceChanged (int event) override;
    void buttonClicked (juce::Button*) override;
    void comboBoxChanged (juce::ComboBox*) override {}

    // juce::FileDragAndDropTarget: a dropped file is chosen as "Select File..." chooses one, and
    // only when that button is on offer (never while a transfer runs).
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // TransferOwner, called on the transfer thread.
    void setStatus (int code) override;
    void setProgress (float percent) override;
    void transferFinished (bool success) override;
    int completionDelaySeconds() const override;
    void startCompletionTimer (int milliseconds) override;
    void transferProblem (TransferProblem why) override;

    /** Shows a status's step text and controls, and stores the code (except 8). */
    void showStatus (int code);
    void refreshDevice();
    void fillLanguageMenu();
    void languageMenuItemChosen (int result);
    juce::String readDeviceVersion (juce::uint16 vendorId, juce::uint16 productId);
    bool checkFirmwareFile (const juce::String& path);
    /** What "Select File..." does once the user has chosen a file. */
    void firmwareFileChosen (const juce::File& file);
    /** A file handed over by another start of the program: chosen as above while "Select File..."
        is on offer; while a transfer runs the step text says it was not opened, and nothing else
        changes. */
    void fileHandedOver (const juce::File& file);

    /** True from "Start Update" until the transfer has ended (TransferStarting or Updating, or the transfer
        thread running): no device is opened or written meanwhile, so device refreshes wait. */
    bool transferInProgress() const;
    /** The same for a status read earlier: one poll judges by the one status it read, so that a
        transfer that ends during the poll is seen as ended once, not half. */
    bool transferInProgress (int statusSeen) const;

    bool isCloseAllowed() const noexcept { return closeAllowed; }
    /** A request to close the window (its close button, or the system asking the program to
        quit); true when the window may go. Refused while a transfer writes the device. A
        transfer still starting is abandoned if it has not written its first report yet (it
        then releases the device at once and ends), and refused like a running one if it has. */
    bool closeRequested();
    int getStatus() const noexcept { return status; }
    float getProgress() const noexcept { return progress; }

    static constexpr int pollTimerId = 2;
    static constexpr int completionTimerId = 1;
    static constexpr int pollIntervalMs = 16;
    static constexpr int refreshDelayPolls = 9; // served on the tenth poll after the request
    /** While the unit is busy it is looked at again this often (a listing, nothing written). */
    static constexpr juce::uint32 busyRecheckMs = 1000;
    static constexpr int secondLayoutKeyCount = 12;
    static constexpr int secondLayoutActive = 200;

    /** The eight cursor keys and four letters that switch to the second layout. */
    static const int* secondLayoutKeys();

    // ---- workflow state ------------------------------------------------------------------
    int shownStatus = 0;
    float shownProgress = -1.0f;
    std::atomic<int> status { AwaitingFile };
    std::atomic<float> progress { 0.0f };
    std::atomic<bool> refreshRequested { false };
    int refreshCountdown = -1;
    bool languageChanged = false;
    orv::firmware::HeaderBuffer header;
    orv::firmware::ExtensionBlock extension;
    HidDeviceAccess hidAccess;
    juce::CustomMenu languageMenu { 0 };
    LanguageSettings* languageSettings = nullptr;
    bool closeAllowed = true;
    bool fileDraggedOver = false;
    juce::OrvLibUSBManager* usbManager = nullptr;
    /** Another program holds the unit the screen shows: it is sent nothing and "Start Update"
        stays disabled until it is free. */
    bool unitBusy = false;
    juce::uint32 busySeenMs = 0;
    /** Set by the transfer thread when another program won the unit before the first report. */
    std::atomic<bool> busyAtStart { false };
    std::atomic<bool> otherUnitAtStart { false };
    /** What the file check accepted for sending: the transfer sends exactly these bytes. */
    orv::firmware::PieceDigests checkedPayload;

    // ---- view ------------------------------------------------------------------------------
    CustomLookAndFeel customLookAndFeel;   // outlives the children that use it
    StepTextLookAndFeel stepTextLookAndFeel;   // the step label's, likewise
    int keySequenceIndex = 0;
    std::unique_ptr<juce::TextEditor> fileInfoEditor;
    std::unique_ptr<juce::Label> deviceStatusLabel;
    std::unique_ptr<juce::Label> versionLabel;
    std::unique_ptr<juce::Label> progressStrip;
    std::unique_ptr<juce::TextButton> selectFileButton;
    std::unique_ptr<juce::TextEditor> pathEditor;
    std::unique_ptr<juce::TextButton> startUpdateButton;
    std::unique_ptr<juce::Label> deviceLabel;
    std::unique_ptr<juce::Label> stepLabel;
    std::unique_ptr<juce::TextButton> languageButton;
    std::unique_ptr<juce::TextButton> refreshButton;
    std::unique_ptr<juce::ComboBox> deviceComboBox;

private:
    void poll();
    void selectFileClicked();
    void startUpdateClicked();
    void languageButtonClicked();
    void setControlsForStatus (bool startEnabled, bool othersEnabled, bool allowClose);
    /** The step text and controls of a status, without storing it; false for 1 and unknown codes. */
    bool showStatusView (int code);
    /** The children drawn with the flat look, in the order it is installed on them. */
    std::array<juce::Component*, 5> flatLookComponents() const;
    /** The code whose section of the release notes is shown. */
    juce::String notesLanguageCode() const;
    /** The device match for the chosen file; `path` gets the matching device's path. */
    int matchFileDevice (juce::String* path = nullptr);
    /** Whether another program holds the unit the screen shows: says so on the device line and
        keeps "Start Update" disabled while it does. */
    void showUnitBusy (bool busy);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainContentComponent)
};
