#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/WindowHandoff.h"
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
    /** One window: on Windows the framework keeps it (a named lock and a message to the running
        window); on Linux the program does (WindowHandoff), the framework's lock there being a
        file any user can take. */
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    /** A later start's command line (Windows): its file is handed to the window. */
    void anotherInstanceStarted (const juce::String& commandLine) override;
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

    /** A file a later start handed over: chosen as "Select File..." would choose it, and the window
        comes to the front; while a transfer runs it is refused in the step text. A path that is
        not absolute cannot be resolved as that start meant it and is refused like a missing one. */
    void fileHandedOver (const juce::String& path);

private:
    AppLookAndFeel appLookAndFeel;
    const juce::String applicationName { "Orv Device Updater" };
    std::unique_ptr<MainWindow> mainWindow;
#if JUCE_LINUX
    std::unique_ptr<WindowHandoff> handoff;
#endif
};
