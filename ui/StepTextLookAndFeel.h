#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The look of the main screen's step label: the step text is always shown whole. Each line
    of the text (lines end at its line breaks, a line is never wrapped) gets an equal share of
    the label's height, and a line too wide for the label is squeezed horizontally, down to
    minimumHorizontalScale, below which the font is made smaller instead. The text is fitted
    into the part of the label that its parent shows: the label reaches past the screen's
    right edge. Everything else is the V2 look. */
class StepTextLookAndFeel : public juce::LookAndFeel_V2
{
public:
    StepTextLookAndFeel() = default;
    ~StepTextLookAndFeel() override = default;

    void drawLabel (juce::Graphics&, juce::Label&) override;

    /** The text laid out inside `area` with at most `font`'s height, justified line by line. */
    static juce::GlyphArrangement layOutToFit (const juce::String& text, const juce::Font& font,
                                               juce::Rectangle<float> area, juce::Justification justification);

    /** The area of the label that the text is fitted into, in the label's coordinates. */
    juce::Rectangle<int> textArea (juce::Label&);

    static constexpr float minimumHorizontalScale = 0.75f;
};
