#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The main screen's look for its buttons and its progress strip: flat rounded buttons
    whose caption grows with the button's height, and a label drawn as a bar whose length is
    the label's text read as a percentage. Everything else is the V2 look. */
class CustomLookAndFeel : public juce::LookAndFeel_V2
{
public:
    CustomLookAndFeel() = default;
    ~CustomLookAndFeel() override = default;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;

    /** The colour a button of this colour is filled with (before a disabled one's transparency,
        buttonAlpha). */
    static juce::Colour buttonFill (juce::Colour buttonColour, bool hasFocus, bool highlighted, bool down)
    {
        auto colour = buttonColour.withMultipliedSaturation (hasFocus ? 1.3f : 0.9f);

        if (down)
            return colour.contrasting (0.2f);

        return highlighted ? colour.contrasting (0.1f) : colour;
    }

    /** A disabled button is drawn half transparent. */
    static float buttonAlpha (bool enabled) { return enabled ? 1.0f : 0.5f; }

    /** The caption height for a button of this height (single-precision arithmetic). */
    static float fontHeightForButton (int buttonHeight);
};
