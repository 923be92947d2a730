#include "app/OrvDFUUpdaterApplication.h"

#include "app/CommandLineFile.h"
#include "ui/MainContentComponent.h"

using namespace juce;

OrvDFUUpdaterApplication::OrvDFUUpdaterApplication() = default;

void OrvDFUUpdaterApplication::initialise (const String&)
{
    LookAndFeel::setDefaultLookAndFeel (&appLookAndFeel);
    LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName ("SimSun");
    mainWindow = std::make_unique<MainWindow> (getApplicationName());

    // A file the desktop (or a user) hands over at the start is chosen as "Select File..."
    // would choose it: the same check, information, step and device match.
    if (const auto file = fileFromCommandLine (getCommandLineParameterArray()))
        if (auto* screen = dynamic_cast<MainContentComponent*> (mainWindow->getContentComponent()))
            screen->firmwareFileChosen (*file);
}

void OrvDFUUpdaterApplication::shutdown()
{
    LookAndFeel::setDefaultLookAndFeel (nullptr);
    mainWindow = nullptr;
}

void OrvDFUUpdaterApplication::systemRequestedQuit()
{
    if (mainWindow != nullptr && ! mainWindow->closeRequested())
        return;

    quit();
}

OrvDFUUpdaterApplication::MainWindow::MainWindow (const String& name)
    : MyDocumentWindow (name, Colour (0xFFD3D3D3), DocumentWindow::closeButton, true),
      languageSettings ("Orv/USB_HID_Updater", "config.cfg")
{
    // The languages are set up before the screen exists, so every text it asks for at
    // construction comes out in the chosen language.
    languageSettings.addInterfaceLanguages();
    languageSettings.saveLanguageCode();
    languageSettings.installCurrentLanguage();

    frameScreen (new MainContentComponent (&languageSettings));
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

OrvDFUUpdaterApplication::MainWindow::~MainWindow()
{
    // The screen goes first: it waits for a running transfer and must not outlive the
    // language settings it points to.
    clearContentComponent();
}

bool OrvDFUUpdaterApplication::MainWindow::closeRequested()
{
    if (auto* screen = dynamic_cast<MainContentComponent*> (getContentComponent()))
        return screen->closeRequested();

    return true;
}

void OrvDFUUpdaterApplication::MainWindow::closeButtonPressed()
{
    if (auto* app = JUCEApplication::getInstance())
        app->systemRequestedQuit();
}
