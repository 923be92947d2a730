#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace juce
{
/** A thin progress bar: a label whose text is a percentage, drawn as a bar filling that
    share of the width from the left. A negative number draws a full bar in the error colour.
    Colours: Label::backgroundColourId (background), Label::textColourId (bar),
    TextEditor::highlightColourId (error bar). */
class ProgressLabel : public Label
{
public:
    ProgressLabel();
    ProgressLabel (Colour background, Colour bar, Colour errorBar);
    ~ProgressLabel() override;

    void resized() override {}

    class CustomLookAndFeel : public LookAndFeel_V2
    {
    public:
        CustomLookAndFeel() = default;
        ~CustomLookAndFeel() override = default;
        void drawLabel (Graphics&, Label&) override;
    };

    /** The bar drawing, for any label: background, then min(v, 100) % of the width
        (truncated; v < 0 gives the full width) in the bar colour when v > 0, else in the
        error colour. Colours are the label's own (not inherited from parents). */
    static void drawPercentageBar (Graphics&, Label&);

private:
    CustomLookAndFeel lookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgressLabel)
};
} // namespace juce
