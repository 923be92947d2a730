// The framework's own idle cost, to compare the program with: a window of the program's size
// and title that paints the same silver and does nothing else. With ORV_BASELINE_TIMER_MS set,
// it also runs an empty timer at that interval, like the main screen's poll with nothing to do;
// with ORV_BASELINE_TEXT_EDITORS=n it holds n empty text editors, as the screen holds two.
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
class Content : public juce::Component, private juce::Timer
{
public:
    Content()
    {
        setSize (352, 378);

        const auto editorCount = juce::SystemStats::getEnvironmentVariable ("ORV_BASELINE_TEXT_EDITORS", {}).getIntValue();

        for (int i = 0; i < editorCount; ++i)
        {
            auto& editor = *editors.add (new juce::TextEditor());
            editor.setReadOnly (true);
            editor.setBounds (10, 10 + 40 * i, 300, 30);
            addAndMakeVisible (editor);
        }

        if (const auto interval = juce::SystemStats::getEnvironmentVariable ("ORV_BASELINE_TIMER_MS", {}).getIntValue();
            interval > 0)
            startTimer (interval);
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xFFC0C0C0)); }

private:
    void timerCallback() override {}

    juce::OwnedArray<juce::TextEditor> editors;
};

class Window : public juce::DocumentWindow
{
public:
    Window() : DocumentWindow ("Orv Device Updater", juce::Colour (0xFFC0C0C0), 0)
    {
        setUsingNativeTitleBar (false);
        setTitleBarHeight (0);
        setContentOwned (new Content(), true);
        centreWithSize (getWidth(), getHeight());
        setVisible (true);
    }
};

class Baseline : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Orv Idle Baseline"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise (const juce::String&) override { window = std::make_unique<Window>(); }
    void shutdown() override { window = nullptr; }

private:
    std::unique_ptr<Window> window;
};
} // namespace

START_JUCE_APPLICATION (Baseline)
