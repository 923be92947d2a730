/*
 * Builds the update window's controls and drives the four-step update workflow from one poll timer
 * on the message thread. The transfer thread and the USB manager's thread only store into atomics
 * (status, progress, refreshRequested, busyAtStart, otherUnitAtStart). poll compares these with
 * what it last showed, then updates the step text, the controls and the progress strip, and serves
 * a pending device refresh once no transfer is running. User actions (choosing or dropping a file,
 * "Start Update", a language choice) set status directly and call refreshDevice or the
 * program-wide HID_Write_Thread. The destructor waits for a transfer that reports here before it
 * removes the children and the USB manager.
 */
#include "ui/MainContentComponent.h"
#include "ui/DroppedFile.h"

#include "settings/LanguageSettings.h"
#include "toolkit/InterfaceLanguages.h"
#include "ui/ScreenGeometry.h"
#include "text/PrintableText.h"
#include "update/UnitLock.h"

using namespace juce;
namespace fw = orv::firmware;
namespace geometry = orv::geometry;

namespace
{
const char* const programVersion = ORV_VERSION_STRING;   // from project() in CMakeLists.txt

// Shared set-up for both editors: lines wrap at the editor's width, Return never inserts a line
// break, a read-only editor hides its caret, and the text starts empty.
void setUpEditor (TextEditor& editor, bool multiLine, bool readOnly)
{
    editor.setMultiLine (multiLine, true);
    editor.setReturnKeyStartsNewLine (false);
    editor.setReadOnly (readOnly);
    editor.setScrollbarsShown (true);
    editor.setCaretVisible (! readOnly);
    editor.setPopupMenuEnabled (true);
    editor.setText (String(), true);
}

// The colours are 0xAARRGGBB values for the button's face and for its text while it is off.
void setUpButton (TextButton& button, const String& caption, Button::Listener* listener, uint32 colour,
                  uint32 textColour)
{
    button.setButtonText (caption);
    button.addListener (listener);
    button.setColour (TextButton::buttonColourId, Colour (colour));
    button.setColour (TextButton::textColourOffId, Colour (textColour));
}

// Copies a geometry box into a JUCE rectangle field by field: x, y, width, height.
Rectangle<int> toRectangle (const geometry::Box& box)
{
    return { box.x, box.y, box.w, box.h };
}

// A label in a regular font of the given height that neither a single nor a double click can edit;
// the editor colour ids are black text on a fully transparent background.
void setUpLabel (Label& label, float fontHeight, Justification justification)
{
    label.setFont (Font (fontHeight, Font::plain).withTypefaceStyle ("Regular"));
    label.setJustificationType (justification);
    label.setEditable (false, false, false);
    label.setColour (TextEditor::textColourId, Colour (0xFF000000));
    label.setColour (TextEditor::backgroundColourId, Colour (0x00000000));
}
} // namespace

// The table is built on the first call and lives for the whole program; keyPressed compares each
// key with the entry at keySequenceIndex.
const int* MainContentComponent::secondLayoutKeys()
{
    static const int keys[secondLayoutKeyCount] = {
        KeyPress::upKey,   KeyPress::upKey,   KeyPress::downKey, KeyPress::downKey,
        KeyPress::leftKey, KeyPress::rightKey, KeyPress::leftKey, KeyPress::rightKey,
        'O',               'R',               'V',               'D',
    };
    return keys;
}

MainContentComponent::MainContentComponent (LanguageSettings* settings) : languageSettings (settings)
{
    // Registers the built-in vendor and product ids with the shared manager; its change
    // notifications only set refreshRequested.
    usbManager = OrvLibUSBManager::getInstance();
    usbManager->addDevice (fw::builtInVendorId, fw::builtInProductId);
    usbManager->addListener (this);

    // Zero means no key of the layout sequence has been matched yet.
    keySequenceIndex = 0;

    fileInfoEditor = std::make_unique<TextEditor> ("new text editor");
    addAndMakeVisible (fileInfoEditor.get());
    setUpEditor (*fileInfoEditor, true, true);

    deviceStatusLabel = std::make_unique<Label> ("new label", String());
    addAndMakeVisible (deviceStatusLabel.get());
    setUpLabel (*deviceStatusLabel, 15.0f, Justification::centred);

    versionLabel = std::make_unique<Label> ("new label", TRANS ("label text"));
    addAndMakeVisible (versionLabel.get());
    setUpLabel (*versionLabel, 11.0f, Justification::bottomRight);

    // The strip's colour ids carry its empty, filled and failed colours, and it is drawn with the
    // flat look installed below; poll replaces the "100" with the current progress number.
    progressStrip = std::make_unique<Label> ("new label", TRANS ("100"));
    addAndMakeVisible (progressStrip.get());
    progressStrip->setFont (Font (15.0f, Font::plain).withTypefaceStyle ("Regular"));
    progressStrip->setJustificationType (Justification::centredLeft);
    progressStrip->setEditable (false, false, false);
    progressStrip->setColour (Label::backgroundColourId, Colour (geometry::colour::stripEmpty));
    progressStrip->setColour (Label::textColourId, Colour (geometry::colour::stripFilled));
    progressStrip->setColour (TextEditor::textColourId, Colour (0xFF000000));
    progressStrip->setColour (TextEditor::backgroundColourId, Colour (0x00000000));
    progressStrip->setColour (TextEditor::highlightColourId, Colour (geometry::colour::stripFailed));

    selectFileButton = std::make_unique<TextButton> ("new button");
    addAndMakeVisible (selectFileButton.get());
    setUpButton (*selectFileButton, TRANS ("Select File..."), this, geometry::colour::selectFileButton, 0xFFFFFFFF);

    // Holds the chosen file's full path; it stays hidden and keeps fixed bounds, because resized
    // never places it.
    pathEditor = std::make_unique<TextEditor> ("new text editor");
    addAndMakeVisible (pathEditor.get());
    setUpEditor (*pathEditor, false, false);
    pathEditor->setBounds (toRectangle (geometry::pathEditor));

    startUpdateButton = std::make_unique<TextButton> ("new button");
    addAndMakeVisible (startUpdateButton.get());
    setUpButton (*startUpdateButton, TRANS ("Start Update"), this, geometry::colour::startUpdateButton, 0xFFFFFFFF);

    deviceLabel = std::make_unique<Label> ("new label", TRANS ("device"));
    addAndMakeVisible (deviceLabel.get());
    setUpLabel (*deviceLabel, 15.0f, Justification::centredRight);

    stepLabel = std::make_unique<Label> ("new label", TRANS ("step1.ok"));
    addAndMakeVisible (stepLabel.get());
    setUpLabel (*stepLabel, 15.0f, Justification::centredLeft);

    languageButton = std::make_unique<TextButton> ("new button");
    addAndMakeVisible (languageButton.get());
    setUpButton (*languageButton, TRANS ("English"), this, geometry::colour::languageButton, 0xFFFEFFFF);
    languageButton->setColour (TextButton::buttonOnColourId, Colour (0xFFFFFFFF));

    refreshButton = std::make_unique<TextButton> ("new button");
    addAndMakeVisible (refreshButton.get());
    setUpButton (*refreshButton, TRANS ("fresh"), this, geometry::colour::refreshButton, 0xFFFFFFFF);

    deviceComboBox = std::make_unique<ComboBox> ("new combo box");
    addAndMakeVisible (deviceComboBox.get());
    deviceComboBox->setEditableText (false);
    deviceComboBox->setJustificationType (Justification::centredLeft);
    deviceComboBox->setTextWhenNothingSelected (String());
    deviceComboBox->setTextWhenNoChoicesAvailable (TRANS ("(no devices)"));
    deviceComboBox->addListener (this);

    // Only a store for the path: startUpdateClicked and the language change in poll read it back.
    pathEditor->setVisible (false);

    // The destructor walks the same list to remove the look, so installing and removing stay
    // paired.
    for (auto* c : flatLookComponents())
        c->setLookAndFeel (&customLookAndFeel);

    // Step texts of two lines, or wider than the screen, must still be read whole.
    stepLabel->setLookAndFeel (&stepTextLookAndFeel);

    // The device name line and the device list stay hidden; the device line that is shown is
    // deviceStatusLabel.
    deviceLabel->setVisible (false);
    deviceComboBox->setVisible (false);

    shownStatus = 0;
    status = AwaitingFile;
    // A shown progress of -1 differs from the stored 0, so the first poll writes the strip's text.
    shownProgress = -1.0f;
    progress = 0.0f;

    versionLabel->setText (String ("v") + programVersion, dontSendNotification);
    // Setting the size runs resized, which lays every child out except the path editor.
    setSize (geometry::requestedWidth, geometry::requestedHeight);

    // Every 16 ms poll turns the atomics into what the window shows.
    startTimer (pollTimerId, pollIntervalMs);
    closeAllowed = true;
    status = AwaitingFile;

    stepLabel->setText (TRANS ("step1.ok"), dontSendNotification);

    startUpdateButton->setEnabled (false);
    selectFileButton->setEnabled (true);
    refreshButton->setEnabled (true);
    languageButton->setEnabled (true);
    deviceLabel->setEnabled (true);

    // Without settings, the button keeps the translated "English" caption that was set above.
    if (languageSettings != nullptr)
        languageButton->setButtonText (languageSettings->findLanguage (languageSettings->languageCode).languageName);

    // The first device listing is served by poll once the countdown has run out, not here.
    refreshRequested = true;
}

MainContentComponent::~MainContentComponent()
{
    // No poll or completion callback may run while the children are being deleted.
    stopTimer (pollTimerId);
    stopTimer (completionTimerId);

    // A transfer that reports to this screen must have ended before the screen goes. After a
    // close request it was either abandoned before its first report, and ends at once, or the
    // request was refused; anything else waits for the whole transfer.
    auto& transfer = HID_Write_Thread::getProgramWide();

    if (transfer.owner == this)
    {
        // A timeout of -1 waits with no limit.
        transfer.waitForThreadToExit (-1);
        // The program-wide transfer no longer points at this screen after it is gone.
        transfer.owner = nullptr;
        stopTimer (completionTimerId);   // the transfer may have armed it meanwhile
    }

    // Every look is detached before the look-and-feel members are destroyed with the screen.
    for (auto* c : flatLookComponents())
        c->setLookAndFeel (nullptr);

    stepLabel->setLookAndFeel (nullptr);

    // The children go here, before the USB manager is deleted and before the look-and-feel members
    // are destroyed.
    fileInfoEditor = nullptr;
    deviceStatusLabel = nullptr;
    versionLabel = nullptr;
    progressStrip = nullptr;
    selectFileButton = nullptr;
    pathEditor = nullptr;
    startUpdateButton = nullptr;
    deviceLabel = nullptr;
    stepLabel = nullptr;
    languageButton = nullptr;
    refreshButton = nullptr;
    deviceComboBox = nullptr;

    // Ends the manager's notifications (and its thread) before this listener goes.
    delete usbManager;
    usbManager = nullptr;
}

// The five children that share customLookAndFeel; the step label has its own.
std::array<Component*, 5> MainContentComponent::flatLookComponents() const
{
    return { startUpdateButton.get(), selectFileButton.get(), refreshButton.get(), languageButton.get(),
             progressStrip.get() };
}

//==============================================================================
void MainContentComponent::paint (Graphics& g)
{
    // Children cover most of the area; this fill shows between them.
    g.fillAll (Colour (geometry::colour::background));
}

void MainContentComponent::paintOverChildren (Graphics& g)
{
    // The outline is drawn only while a drag that isInterestedInFileDrag accepted is over the
    // window.
    if (! fileDraggedOver)
        return;

    // The "Select File..." colour: the drop does what that button does.
    g.setColour (Colour (geometry::colour::selectFileButton));
    // A 3-pixel outline around the file information box.
    g.drawRect (fileInfoEditor->getBounds(), 3);
}

bool MainContentComponent::isInterestedInFileDrag (const StringArray&)
{
    // The button is off only while the controls for Updating or TransferStarting are shown, so no
    // drag is accepted during a transfer.
    return selectFileButton->isEnabled();
}

void MainContentComponent::fileDragEnter (const StringArray&, int, int)
{
    // The flag and repaint make paintOverChildren draw the outline.
    fileDraggedOver = true;
    repaint();
}

void MainContentComponent::fileDragExit (const StringArray&)
{
    // Clears the outline when the drag leaves without a drop.
    fileDraggedOver = false;
    repaint();
}

void MainContentComponent::filesDropped (const StringArray& files, int, int)
{
    // The outline is cleared for every drop, including one refused below.
    fileDraggedOver = false;
    repaint();

    // The button may have gone since the drag began: a transfer started meanwhile.
    if (! selectFileButton->isEnabled())
        return;

    // Several files or a folder choose nothing, and say so as a file that is no firmware does.
    firmwareFileChosen (droppedFirmwareFile (files).value_or (File()));
}

void MainContentComponent::resized()
{
    // Only secondLayoutActive (200) exceeds 100; while the sequence is being counted the index
    // stays below 12, so the first layout is used.
    const auto layout = geometry::screenLayout (getWidth(), getHeight(), keySequenceIndex > 100);

    // Each child takes its box from the computed layout; the hidden path editor is not placed.
    fileInfoEditor->setBounds (toRectangle (layout.fileInfo));
    deviceStatusLabel->setBounds (toRectangle (layout.deviceStatus));
    versionLabel->setBounds (toRectangle (layout.version));
    progressStrip->setBounds (toRectangle (layout.progressStrip));
    selectFileButton->setBounds (toRectangle (layout.selectFile));
    startUpdateButton->setBounds (toRectangle (layout.startUpdate));
    deviceLabel->setBounds (toRectangle (layout.deviceLabel));
    stepLabel->setBounds (toRectangle (layout.step));
    languageButton->setBounds (toRectangle (layout.language));
    refreshButton->setBounds (toRectangle (layout.refresh));
    deviceComboBox->setBounds (toRectangle (layout.deviceList));
}

namespace
{
// Under X11 the framework reports a letter key by its lower-case code unless Shift is held
// (other systems report upper case): letters are compared without case.
int withoutCase (int keyCode)
{
    // For example 'q' becomes 'Q'; cursor key codes and upper-case letters pass unchanged.
    return keyCode >= 'a' && keyCode <= 'z' ? keyCode - 'a' + 'A' : keyCode;
}
} // namespace

bool MainContentComponent::keyPressed (const KeyPress& key)
{
    const int keyCode = withoutCase (key.getKeyCode());

    // Below 100 the index counts how many keys of the sequence have been matched so far.
    if (keySequenceIndex < 100)
    {
        // For example, after up, up and down the index is 3, and only another down moves it to 4.
        if (keyCode == withoutCase (secondLayoutKeys()[keySequenceIndex]))
        {
            // The twelfth match switches to the second layout: the index jumps to 200, the refresh
            // button is shown and the children are placed again.
            if (++keySequenceIndex == secondLayoutKeyCount)
            {
                keySequenceIndex = secondLayoutActive;
                refreshButton->setVisible (true);
                resized();
            }
        }
        else
        {
            // A wrong key restarts the count without being tried as the first key, so up, up, up
            // leaves the index at 0 and a further up counts as the first match.
            keySequenceIndex = 0;
        }
    }
    else if (keyCode == 'E' && key.getModifiers().isCtrlDown())
    {
        // Ctrl+E in the second layout returns to the first, hides the refresh button and places
        // the children again.
        keySequenceIndex = 0;
        refreshButton->setVisible (false);
        resized();
    }

    // Always false, so every key also goes on to the other key handlers.
    return false;
}

//==============================================================================
void MainContentComponent::timerCallback (int timerID)
{
    if (timerID == pollTimerId)
    {
        // MultiTimer calls back on the message thread, so poll may touch the children.
        poll();
    }
    else if (timerID == completionTimerId)
    {
        // The completion timer fires once: stopping it at once makes it a one-shot.
        stopTimer (completionTimerId);
        // The completion delay is over: the shared transfer releases the unit, and the next poll
        // shows the success.
        HID_Write_Thread::getProgramWide().releaseUnit();
        status = UpdateSucceeded;
    }
}

void MainContentComponent::poll()
{
    // Each atomic is read once, so the whole poll judges one snapshot even if the transfer thread
    // stores newer values meanwhile.
    const int currentStatus = status;
    const float currentProgress = progress;

    if (currentStatus != shownStatus || currentProgress != shownProgress)
    {
        if (currentStatus != shownStatus)
        {
            shownStatus = currentStatus;
            // The value was just read from `status`: writing it back could undo a newer one
            // that the transfer thread stored meanwhile (a failure lost behind "updating").
            if (showStatusView (currentStatus) && currentStatus == UpdateSucceeded)
                refreshRequested = true;
        }

        // Negative progress is shown as well; setProgress has already turned it into UpdateFailed.
        if (currentProgress != shownProgress)
        {
            shownProgress = currentProgress;
            // The strip's text is the plain number, for example 42.5 shows as "42.500000".
            progressStrip->setText (String::formatted ("%f", (double) currentProgress), sendNotificationAsync);
        }
    }

    // exchange reads and clears each flag in one step, so a flag that the transfer thread sets is
    // served once.
    if (busyAtStart.exchange (false))
    {
        // Another program took the unit between the check and the start: nothing was sent.
        showUnitBusy (true);
    }
    else if (otherUnitAtStart.exchange (false))
    {
        // Another unit took the matched one's place before it was opened: nothing was sent.
        deviceStatusLabel->setText (TRANS ("Device changed: it is not the device that was matched."),
                                    dontSendNotification);
        // The device line is listed again to show whatever unit is now present.
        refreshRequested = true;
    }
    else if (unitBusy && ! transferInProgress (currentStatus) && refreshCountdown < 0 &&
             juce::Time::getMillisecondCounter() - busySeenMs >= busyRecheckMs)
    {
        refreshDevice();
    }

    // A request sets 9; the next nine polls count down to 0, and the poll after that refreshes,
    // the tenth after the request. Each new request restarts at 9, so a burst of USB events gives
    // one refresh.
    if (refreshRequested.exchange (false))
    {
        refreshCountdown = refreshDelayPolls;
    }
    else if (refreshCountdown > 0)
    {
        --refreshCountdown;
    }
    else if (refreshCountdown == 0 && ! transferInProgress (currentStatus))
    {
        // A refresh that comes due during a transfer stays due until the transfer has ended:
        // its version request would go into the firmware stream of the device being written.
        refreshCountdown = -1;
        refreshDevice();
    }

    if (languageChanged)
    {
        // Set by languageMenuItemChosen; cleared first so that each choice is served once.
        languageChanged = false;

        if (languageSettings != nullptr)
            languageButton->setButtonText (
                languageSettings->findLanguage (languageSettings->languageCode).languageName);

        // Every translated caption is set again in the new language.
        selectFileButton->setButtonText (TRANS ("Select File..."));
        startUpdateButton->setButtonText (TRANS ("Start Update"));
        refreshButton->setButtonText (TRANS ("fresh"));
        deviceLabel->setText (TRANS ("device"), dontSendNotification);
        // The chosen file may have been deleted or replaced since: its header is gone, and a
        // step that relies on it would offer "Start Update" over a zeroed header.
        if (! checkFirmwareFile (pathEditor->getText()) && pathEditor->getText().isNotEmpty())
            status = NotFirmware;

        // Writes the step text of the current status in the new language.
        showStatus (status);

        // During a transfer the refresh is only made due; the countdown branch above serves it
        // once the transfer has ended.
        if (transferInProgress (currentStatus))
            refreshCountdown = 0;
        else
            refreshDevice();
    }
}

bool MainContentComponent::closeRequested()
{
    // closeAllowed is false only while the controls for Updating are shown.
    if (! closeAllowed)
        return false;

    // Closing is allowed in TransferStarting, but the screen's destructor has to wait for a transfer
    // that reports to it: one that has begun writing would hold the window for all its blocks,
    // and would leave the device with part of a firmware if it were cut short.
    auto& transfer = HID_Write_Thread::getProgramWide();
    // A window whose screen owns no transfer closes at once; otherwise it closes only when the
    // transfer can still be abandoned before its first report.
    return transfer.owner != static_cast<TransferOwner*> (this) || transfer.abandonBeforeFirstReport();
}

bool MainContentComponent::transferInProgress() const
{
    return transferInProgress (status);
}

bool MainContentComponent::transferInProgress (int statusSeen) const
{
    // The thread runs a moment before it reports TransferStarting, and Updating lasts through a
    // completion delay, while the device finishes with what it was sent. The thread is asked
    // after the status was read: a transfer that ends in between still counts as running.
    return statusSeen == TransferStarting || statusSeen == Updating ||
           HID_Write_Thread::getProgramWide().isThreadRunning();
}

void MainContentComponent::usbDeviceChanged (int)
{
    // Runs on the manager's thread: only the atomic flag is set, and poll serves the refresh on
    // the message thread.
    refreshRequested = true;
}

//==============================================================================
void MainContentComponent::setControlsForStatus (bool startEnabled, bool othersEnabled, bool allowClose)
{
    // A busy unit keeps "Start Update" off whatever the status allows.
    startUpdateButton->setEnabled (startEnabled && ! unitBusy);
    selectFileButton->setEnabled (othersEnabled);
    refreshButton->setEnabled (othersEnabled);
    languageButton->setEnabled (othersEnabled);
    deviceLabel->setEnabled (othersEnabled);
    // Read by closeRequested.
    closeAllowed = allowClose;
}

void MainContentComponent::showStatus (int code)
{
    // Idle is stored here because showStatusView shows nothing for it and returns false.
    if (code == Idle)
        status = Idle;

    if (! showStatusView (code))
        return;

    // TransferStarting only disables the controls; the stored status is left as it is.
    if (code != TransferStarting)
        status = code;

    // A success lists the device again so that the line shows the unit's new state.
    if (code == UpdateSucceeded)
        refreshRequested = true;
}

bool MainContentComponent::showStatusView (int code)
{
    // For example ReadyToUpdate gives "step3", "Start Update" on, the other controls on and
    // closing allowed; Updating turns the other controls off and refuses closing.
    const char* stepKey = nullptr;
    bool startEnabled = false;
    bool othersEnabled = true;
    bool allowClose = true;

    switch (code)
    {
        case AwaitingFile:        stepKey = "step1.ok"; break;
        case Idle:                return false;   // only stored, nothing shown
        case NotFirmware:         stepKey = "step1.err"; break;
        case AwaitingDevice:      stepKey = "step2"; break;
        case ReadyToUpdate:       stepKey = "step3"; startEnabled = true; break;
        case Updating:            stepKey = "step3.wait"; othersEnabled = false; allowClose = false; break;
        case UpdateSucceeded:     stepKey = "step4.ok"; break;
        case UpdateFailed:        stepKey = "step4.err"; startEnabled = true; break;
        // With no step key, the previous step text stays while the controls are turned off.
        case TransferStarting:    othersEnabled = false; break;
        case AwaitingDeviceAgain: stepKey = "step2"; break;
        // Unknown codes change nothing and report false.
        default:                  return false;
    }

    if (stepKey != nullptr)
        stepLabel->setText (TRANS (stepKey), dontSendNotification);

    setControlsForStatus (startEnabled, othersEnabled, allowClose);
    return true;
}

//==============================================================================
int MainContentComponent::matchFileDevice (String* path)
{
    // Matches on the ids and the two names from the checked header; callers treat 1 as a match and
    // 0 as no device found.
    return hidAccess.matchDevice (fw::vendorId (header.bytes), fw::productId (header.bytes),
                                  fw::manufacturerName (header.bytes), fw::productName (header.bytes), nullptr,
                                  nullptr, path);
}

void MainContentComponent::showUnitBusy (bool busy)
{
    // The start button is recomputed only when the busy state changes; while busy the device line
    // always says so.
    const bool changed = busy != unitBusy;
    unitBusy = busy;

    if (busy)
    {
        // Taken for poll's recheck after busyRecheckMs.
        busySeenMs = juce::Time::getMillisecondCounter();
        deviceStatusLabel->setText (TRANS ("Device busy: another program is updating it."), dontSendNotification);
    }

    if (changed)
        startUpdateButton->setEnabled (! busy && (status == ReadyToUpdate || status == UpdateFailed));
}

String MainContentComponent::readDeviceVersion (uint16 vendorId, uint16 productId)
{
    // Looks the device up by ids; refreshDevice instead asks by the matched path.
    return hidAccess.readDeviceVersion (vendorId, productId);
}

void MainContentComponent::refreshDevice()
{
    const auto manufacturer = fw::manufacturerName (header.bytes);
    const auto product = fw::productName (header.bytes);

    // Lists the built-in unit and devices named like the file; the list is rebuilt on every
    // refresh.
    const auto lines = hidAccess.listDevices (fw::builtInVendorId, fw::builtInProductId, manufacturer, product);
    deviceComboBox->clear (sendNotificationAsync);

    // Item ids start at 1, because a ComboBox cannot use id 0.
    if (! lines.isEmpty())
        deviceComboBox->addItemList (lines, 1);

    // A header with a nonzero vendor id names the file's device; otherwise the built-in device is
    // looked for below.
    if (fw::vendorId (header.bytes) != 0)
    {
        String matchedPath;

        switch (matchFileDevice (&matchedPath))
        {
            case 1:
            {
                // A unit that another program is updating is sent nothing, not even the version
                // request, and is not offered for an update.
                showUnitBusy (orv::UnitLock::isHeldElsewhere (matchedPath));

                if (unitBusy)
                    break;

                // Only the step that waits for the device moves on to ReadyToUpdate; other
                // statuses keep their step.
                if (status == AwaitingDevice)
                {
                    status = ReadyToUpdate;
                    stepLabel->setText (TRANS ("step3"), dontSendNotification);
                    setControlsForStatus (true, true, true);
                }

                // The file's names and the unit's answer come from outside: a line break or an
                // escape in them is shown, never obeyed.
                auto line = orv::printable (manufacturer) + " - " + orv::printable (product);

                // The version request is sent only when the header's query field is above 1;
                // otherwise the line shows the names alone.
                if (fw::deviceVersionQuery (header.bytes) > 1)
                {
                    line << " - " << orv::printable (hidAccess.readDeviceVersion (matchedPath));

                    // Another program may have taken the unit since the look above.
                    if (hidAccess.lastOpenFoundBusy())
                    {
                        showUnitBusy (true);
                        break;
                    }
                }

                line << " " << TRANS ("connected");
                deviceStatusLabel->setText (line, dontSendNotification);
                break;
            }

            case 0:
            {
                showUnitBusy (false);
                deviceStatusLabel->setText (TRANS ("(no device found)"), dontSendNotification);
                const int current = status;

                // Losing the device takes ready, succeeded or failed back to step 2; Updating and
                // the earlier steps are left as they are.
                if (current == ReadyToUpdate || current == UpdateSucceeded || current == UpdateFailed)
                {
                    status = AwaitingDevice;
                    stepLabel->setText (TRANS ("step2"), dontSendNotification);
                    setControlsForStatus (false, true, true);
                }
                break;
            }

            default:
                showUnitBusy (false);
                break;   // devices with the ids but other strings: the line keeps its text
        }
    }
    else
    {
        String deviceManufacturer, deviceProduct, devicePath;

        // The built-in ids with any names, collecting the device's names and path for its line.
        const bool found = hidAccess.matchDevice (fw::builtInVendorId, fw::builtInProductId, {}, {},
                                                  &deviceManufacturer, &deviceProduct, &devicePath)
                           == 1;
        showUnitBusy (found && orv::UnitLock::isHeldElsewhere (devicePath));

        // A busy unit is not opened, so no version is read from it.
        if (found && ! unitBusy)
        {
            const auto version = hidAccess.readDeviceVersion (devicePath);

            if (hidAccess.lastOpenFoundBusy())
                showUnitBusy (true);
            else
                deviceStatusLabel->setText (deviceManufacturer + " - " + deviceProduct + " - " + version + " - "
                                                + TRANS ("waiting for file"),
                                            dontSendNotification);
        }
        else if (! unitBusy)
        {
            deviceStatusLabel->setText (TRANS ("(no device found)"), dontSendNotification);
        }
    }

    // The first listed device is selected, so the list never shows an empty choice while it has
    // items.
    if (deviceComboBox->getNumItems() > 0)
        deviceComboBox->setSelectedItemIndex (0, sendNotificationAsync);
}

String MainContentComponent::notesLanguageCode() const
{
    // The notes are tagged by the menu's codes: a locale code such as en-US would find no
    // section and show the raw tagged notes.
    return languageSettings != nullptr ? languageSettings->canonicalCode (languageSettings->languageCode)
                                       : String (interfaceLanguages[0].code);
}

// The header and extension members go to the check; the device match and the completion delay read
// them afterwards.
bool MainContentComponent::checkFirmwareFile (const String& path)
{
    const auto result = fw::checkFirmwareFile (path, notesLanguageCode(), header, extension);
    fileInfoEditor->setText (result.infoText, true);
    // Kept for startUpdateClicked, which gives the transfer exactly these pieces.
    checkedPayload = result.sentPieces;
    return result.accepted;
}

//==============================================================================
void MainContentComponent::buttonClicked (Button* button)
{
    if (button == selectFileButton.get())
        selectFileClicked();
    else if (button == startUpdateButton.get())
        startUpdateClicked();
    else if (button == languageButton.get())
        languageButtonClicked();
    else if (button == refreshButton.get())
        refreshRequested = true;
}

void MainContentComponent::selectFileClicked()
{
    // Only .bin files are offered; a cancelled dialog returns false and nothing changes.
    FileChooser chooser ("Choose a preset file to load.", File(), "*.bin", true, false, nullptr);

    if (chooser.browseForFileToOpen())
        firmwareFileChosen (chooser.getResult());
}

void MainContentComponent::firmwareFileChosen (const File& file)
{
    // The path is kept even when the check fails, so a later language change checks it again.
    pathEditor->setText (file.getFullPathName(), true);
    const char* stepKey = "step1.err";
    // Assumed not to be firmware until the check accepts it.
    status = NotFirmware;

    if (checkFirmwareFile (file.getFullPathName()))
    {
        // Lists devices so that the device line shows the new file's device before the match
        // decides step 3 or step 2.
        refreshDevice();
        const bool matches = matchFileDevice() == 1;
        status = matches ? ReadyToUpdate : AwaitingDevice;
        stepKey = matches ? "step3" : "step2";
    }

    stepLabel->setText (TRANS (stepKey), dontSendNotification);
    // "Start Update" is on only when the file's device is already connected.
    setControlsForStatus (status == ReadyToUpdate, true, true);
}

void MainContentComponent::fileHandedOver (const File& file)
{
    // The button is off only during a transfer; the file is then left unopened.
    if (selectFileButton->isEnabled())
        firmwareFileChosen (file);
    else
        stepLabel->setText (TRANS ("fileRefusedWhileUpdating"), dontSendNotification);
}

void MainContentComponent::startUpdateClicked()
{
    String devicePath;

    // Without a single match nothing starts, and the step stays as it is.
    if (matchFileDevice (&devicePath) != 1)
        return;

    auto& transfer = HID_Write_Thread::getProgramWide();

    // A previous transfer's thread may still be winding down after handing back its result.
    transfer.waitForThreadToExit (-1);

    // Everything the transfer needs is put into the program-wide object before its thread starts.
    transfer.vendorId = fw::vendorId (header.bytes);
    transfer.productId = fw::productId (header.bytes);
    transfer.devicePath = devicePath;
    transfer.fileManufacturer = fw::manufacturerName (header.bytes);
    transfer.fileProduct = fw::productName (header.bytes);
    transfer.unitSerial = {};
    transfer.firmwarePath = pathEditor->getText();
    transfer.checkedPayload = checkedPayload;
    // The transfer reports to this screen through the TransferOwner methods; closeRequested and
    // the destructor check this pointer.
    transfer.owner = this;
    // Which devices need a pause after the second block is not settled; none gets it.
    transfer.pauseAfterSecondBlock = fw::productName (header.bytes) == "Quillvex";
    transfer.pauseAfterSecondBlock = false;
    // The status is not changed here; the thread reports TransferStarting once it runs.
    transfer.startThread();
}

void MainContentComponent::languageButtonClicked()
{
    languageMenu.clear();
    // The menu's own look draws its items at this height.
    languageMenu.lookAndFeel.fontHeight = 16;
    fillLanguageMenu();

    // The menu answers asynchronously: if the screen is gone by then, the choice is dropped.
    Component::SafePointer<MainContentComponent> safeThis (this);
    languageMenu.showMenuAsync (PopupMenu::Options().withTargetComponent (languageButton.get()),
                                [safeThis] (int result)
                                {
                                    if (safeThis != nullptr)
                                        safeThis->languageMenuItemChosen (result);
                                });
}

void MainContentComponent::fillLanguageMenu()
{
    languageMenu.clear();

    if (languageSettings == nullptr)
        return;

    for (const auto& entry : languageSettings->languages)
        languageMenu.addItem (entry.menuItemId, entry.languageName, true, false);
}

void MainContentComponent::languageMenuItemChosen (int result)
{
    // A result of 0 means the menu was dismissed without a choice.
    if (result <= 0 || languageSettings == nullptr)
        return;

    languageSettings->setLanguage (LanguageSettings::codeForMenuItem (result));
    // The next poll translates the captions and lists the device again.
    languageChanged = true;
}

//==============================================================================
void MainContentComponent::setStatus (int code)
{
    // Called on the transfer thread: only the atomic is stored, and poll shows it.
    status = code;
}

void MainContentComponent::setProgress (float percent)
{
    progress = percent;

    // A negative percent reports a failure, for example -1 turns the status into UpdateFailed.
    if (percent < 0.0f)
        status = UpdateFailed;
}

void MainContentComponent::transferFinished (bool success)
{
    // The next poll shows the result; UpdateSucceeded also requests a device refresh there.
    status = success ? UpdateSucceeded : UpdateFailed;
}

int MainContentComponent::completionDelaySeconds() const
{
    // Taken from the extension block that the file check filled.
    return fw::completionDelaySeconds (extension.bytes);
}

void MainContentComponent::transferProblem (TransferProblem why)
{
    // Each flag is served once by poll, which reads and clears it together.
    if (why == TransferProblem::deviceBusy)
        busyAtStart = true;
    else if (why == TransferProblem::otherUnit)
        otherUnitAtStart = true;
}

void MainContentComponent::startCompletionTimer (int milliseconds)
{
    // Arms the completion delay; when it fires, timerCallback releases the unit and marks the
    // update as succeeded.
    startTimer (completionTimerId, milliseconds);
}
