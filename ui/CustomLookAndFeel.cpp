/*
 * Draws the main screen's buttons as flat rounded boxes and its labels as percentage bars. The
 * button background takes its colour from the header's buttonFill and buttonAlpha, the caption
 * size comes from fontHeightForButton, and drawLabel passes the whole label to ProgressLabel.
 */
#include "ui/CustomLookAndFeel.h"

#include "toolkit/widgets/ProgressLabel.h"

using namespace juce;

void CustomLookAndFeel::drawButtonBackground (Graphics& g, Button& button, const Colour& backgroundColour,
                                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto width = button.getWidth();
    const auto height = button.getHeight();

    // isEnabled() is false when the button or any parent is disabled.
    const auto colour = buttonFill (backgroundColour, button.hasKeyboardFocus (true), shouldDrawButtonAsHighlighted,
                                    shouldDrawButtonAsDown);
    g.setColour (colour.withMultipliedAlpha (buttonAlpha (button.isEnabled())));
    // The fixed 10-pixel radius does not scale with the button's size.
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 10.0f);
}

float CustomLookAndFeel::fontHeightForButton (int buttonHeight)
{
    const auto h = (float) buttonHeight;
    // 14.4 is 24 * 0.6 in single precision, so both rules meet at 24 pixels.
    const float atTwentyFour = 24.0f * 0.6f;
    // A 20-pixel button gets 12; a 44-pixel one gets (44 - 24) * 0.3 + 14.4 = 20.4, so taller
    // buttons grow their caption at half the rate.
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
