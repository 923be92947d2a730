#include "toolkit/widgets/ProgressLabel.h"

#include <cmath>

namespace juce
{
ProgressLabel::ProgressLabel() : ProgressLabel (Colour (0xFFFF0000), Colour (0xFF00FF00), Colour (0xFF0000FF)) {}

ProgressLabel::ProgressLabel (Colour background, Colour bar, Colour errorBar) : Label (String(), String())
{
    setColour (Label::backgroundColourId, background);
    setColour (Label::textColourId, bar);
    setColour (TextEditor::highlightColourId, errorBar);
    setLookAndFeel (&lookAndFeel);
}

ProgressLabel::~ProgressLabel()
{
    setLookAndFeel (nullptr);
}

void ProgressLabel::CustomLookAndFeel::drawLabel (Graphics& g, Label& label)
{
    drawPercentageBar (g, label);
}

void ProgressLabel::drawPercentageBar (Graphics& g, Label& label)
{
    g.setColour (label.findColour (Label::backgroundColourId, false));
    g.fillRect (label.getLocalBounds());

    // The label's own text, not that of an open editor; non-numeric text reads as 0, and so
    // does "nan", which the framework reads as not-a-number: no limit below applies to it, and
    // converting it to a width is undefined.
    const float text = label.getText().getFloatValue();
    const float value = std::isnan (text) ? 0.0f : text;
    float percent = jmin (value, 100.0f);

    if (percent < 0.0f)
        percent = 100.0f;

    const auto barWidth = (int) ((float) label.getWidth() * percent / 100.0f);
    g.setColour (value > 0.0f ? label.findColour (Label::textColourId, false)
                              : label.findColour (TextEditor::highlightColourId, false));
    g.fillRect (0, 0, barWidth, label.getHeight());
}
} // namespace juce
