#include "app/OrvDFUUpdaterApplication.h"

#include <cstdio>

#include "app/CommandLineFile.h"
#include "ui/MainContentComponent.h"

using namespace juce;

OrvDFUUpdaterApplication::OrvDFUUpdaterApplication() = default;

bool OrvDFUUpdaterApplication::moreThanOneInstanceAllowed()
{
#if JUCE_LINUX
    return true;
#else
    return false;
#endif
}

void OrvDFUUpdaterApplication::initialise (const String&)
{
    const auto file = fileFromCommandLine (getCommandLineParameterArray());

#if JUCE_LINUX
    handoff = std::make_unique<WindowHandoff>();
    const auto claim = handoff->claim (
        file,
        [] (const String& path)
        {
            MessageManager::callAsync (
                [path]
                {
                    if (auto* app = dynamic_cast<OrvDFUUpdaterApplication*> (JUCEApplication::getInstance()))
                        app->fileHandedOver (path);
                });
        });

    if (! handoff->problem().empty())
        std::fprintf (stderr, "orv-device-updater: %s\n", handoff->problem().c_str());

    if (claim == WindowHandoff::Claim::anotherWindowRuns)
    {
        handoff = nullptr;
        quit();
        return;
    }
#endif

    LookAndFeel::setDefaultLookAndFeel (&appLookAndFeel);
    LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName ("SimSun");
    mainWindow = std::make_unique<MainWindow> (getApplicationName());

    // A file the desktop (or a user) hands over at the start is chosen as "Select File..."
    // would choose it: the same check, information, step and device match.
    if (file.has_value())
        if (auto* screen = dynamic_cast<MainContentComponent*> (mainWindow->getContentComponent()))
            screen->firmwareFileChosen (*file);
}

void OrvDFUUpdaterApplication::shutdown()
{
    LookAndFeel::setDefaultLookAndFeel (nullptr);
    mainWindow = nullptr;
#if JUCE_LINUX
    handoff = nullptr;
#endif
}

void OrvDFUUpdaterApplication::anotherInstanceStarted (const String& commandLine)
{
    StringArray arguments;
    arguments.addTokens (commandLine, " ", "\"");
    arguments.removeEmptyStrings();

    for (auto& argument : arguments)
        argument = argument.unquoted();

    // The later start's working folder is not known here: its file must be named in full.
    if (const auto argument = fileArgument (arguments))
        fileHandedOver (*argument);
}

void OrvDFUUpdaterApplication::fileHandedOver (const String& path)
{
    if (mainWindow == nullptr)
        return;

    auto* screen = dynamic_cast<MainContentComponent*> (mainWindow->getContentComponent());

    if (screen == nullptr)
        return;

    screen->fileHandedOver (File::isAbsolutePath (path) ? File (path) : File());
    mainWindow->setMinimised (false);
    mainWindow->toFront (true);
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
