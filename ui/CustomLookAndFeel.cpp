#include "ui/CustomLookAndFeel.h"

#include "toolkit/widgets/ProgressLabel.h"

using namespace juce;

void CustomLookAndFeel::drawButtonBackground (Graphics& g, Button& button, const Colour& backgroundColour,
                                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto width = button.getWidth();
    const auto height = button.getHeight();

    // isEnabled() is false when the button or any parent is disabled.
    const float alpha = button.isEnabled() ? 1.0f : 0.5f;
    const float saturation = button.hasKeyboardFocus (true) ? 1.3f : 0.9f;

    auto colour = backgroundColour.withMultipliedSaturation (saturation);

    if (shouldDrawButtonAsDown)
        colour = colour.contrasting (0.2f);
    else if (shouldDrawButtonAsHighlighted)
        colour = colour.contrasting (0.1f);

    g.setColour (colour.withMultipliedAlpha (alpha));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 10.0f);
}

float CustomLookAndFeel::fontHeightForButton (int buttonHeight)
{
    const auto h = (float) buttonHeight;
    // 14.4 is 24 * 0.6 in single precision, so both rules meet at 24 pixels.
    const float atTwentyFour = 24.0f * 0.6f;
    return buttonHeight <= 24 ? h * 0.6f : (h - 24.0f) * 0.3f + atTwentyFour;
}

Font CustomLookAndFeel::getTextButtonFont (TextButton&, int buttonHeight)
{
    return Font (fontHeightForButton (buttonHeight), Font::plain);
}

void CustomLookAndFeel::drawLabel (Graphics& g, Label& label)
{
    ProgressLabel::drawPercentageBar (g, label);
}
