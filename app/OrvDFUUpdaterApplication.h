#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "settings/LanguageSettings.h"
#include "ui/AppLookAndFeel.h"
#include "ui/MyDocumentWindow.h"

/** The application object: installs the default look and typeface and creates the one
    main window. Quitting is refused while a firmware transfer runs. */
class OrvDFUUpdaterApplication : public juce::JUCEApplication
{
public:
    OrvDFUUpdaterApplication();

    const juce::String getApplicationName() override { return applicationName; }
    const juce::String getApplicationVersion() override { return ORV_VERSION_STRING; }
    bool moreThanOneInstanceAllowed() override { return false; }
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String&) override {}
    void systemRequestedQuit() override;

    class MainWindow : public MyDocumentWindow
    {
    public:
        explicit MainWindow (const juce::String& name);
        ~MainWindow() override;

        void closeButtonPressed() override;

        /** Asks the main screen whether the window may close now: false while a transfer is
            writing the device; a transfer that has not written yet is abandoned. */
        bool closeRequested();

        LanguageSettings languageSettings;
    };

    MainWindow* getMainWindow() const { return mainWindow.get(); }

private:
    AppLookAndFeel appLookAndFeel;
    const juce::String applicationName { "Orv Device Updater" };
    std::unique_ptr<MainWindow> mainWindow;
};
