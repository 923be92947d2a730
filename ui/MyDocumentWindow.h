#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

/** The program's top-level window: a DocumentWindow that draws its own flat light-grey
    title bar with dark-grey title text and a picture close button, and never makes a
    minimise or maximise button. The owner decides content, size and what closing means. */
class MyDocumentWindow : public juce::DocumentWindow
{
public:
    MyDocumentWindow (const juce::String& name, juce::Colour backgroundColour, int buttonsNeeded,
                      bool putOnDesktop = true);
    ~MyDocumentWindow() override;

    /** Takes the screen as the window's content: the window is sized around it with the
        framework's title bar, then puts in its own taller one, which the screen makes room for
        (orv::geometry::screenInWindow). */
    void frameScreen (juce::Component* screen);

    /** The title-bar look; installed on the window, so children without a look of their own
        draw with it too. */
    class SelfLookAndFeel : public juce::LookAndFeel_V2
    {
    public:
        SelfLookAndFeel() = default;
        ~SelfLookAndFeel() override = default;

        void drawDocumentWindowTitleBar (juce::DocumentWindow&, juce::Graphics&, int w, int h, int titleSpaceX,
                                         int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft) override;
        juce::Button* createDocumentWindowButton (int buttonType) override;
        void positionDocumentWindowButtons (juce::DocumentWindow&, int titleBarX, int titleBarY, int titleBarW,
                                            int titleBarH, juce::Button* minimiseButton,
                                            juce::Button* maximiseButton, juce::Button* closeButton,
                                            bool positionTitleBarButtonsOnLeft) override;

        static constexpr juce::uint32 titleBarFill = 0xFFC0C0C0;
        static constexpr juce::uint32 titleTextColour = 0xFF676767;
    };

private:
    std::unique_ptr<SelfLookAndFeel> selfLookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MyDocumentWindow)
};
