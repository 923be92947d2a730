/*
 * Supplies the fonts and the caption and label drawing of a LookAndFeel_V3 variant. Every font
 * comes from fontOfHeight, which sizes either the owner's custom font or a default one to the
 * component's height times fontHeightRatio; for labels, that height is per line of text.
 * drawButtonText and drawLabel fetch their fonts through the getters, so the text is drawn in the
 * font they report.
 */
#include "toolkit/widgets/CustomLookAndFeel_V1.h"

namespace juce
{
CustomLookAndFeel_V1::~CustomLookAndFeel_V1() = default;

void CustomLookAndFeel_V1::setCustomFont (const Font& font)
{
    // Stores a copy, which fontOfHeight resizes in place, so the caller's font is never changed.
    customFont = std::make_unique<Font> (font);
}

void CustomLookAndFeel_V1::clearCustomFont()
{
    customFont.reset();
}

Font CustomLookAndFeel_V1::fontOfHeight (float height)
{
    // The stored font keeps the last height set here.
    if (customFont != nullptr)
    {
        customFont->setHeight (height);
        return *customFont;
    }

    return Font (height);
}

Font CustomLookAndFeel_V1::getTextButtonFont (TextButton&, int buttonHeight)
{
    return fontOfHeight ((float) buttonHeight * fontHeightRatio);
}

Font CustomLookAndFeel_V1::getLabelFont (Label& label)
{
    // One line plus one per newline. For example, text "a", newline, "b" in a label 40 high gives
    // 2 lines, 40 / 2 = 20, and 20 × 0.7 = 14. The division is integer, so a label 25 high gets 12
    // per line.
    int lines = 1;

    for (auto* c = label.getText().toRawUTF8(); *c != 0; ++c)
        if (*c == '\n')
            ++lines;

    return fontOfHeight ((float) (label.getHeight() / lines) * fontHeightRatio);
}

void CustomLookAndFeel_V1::drawButtonText (Graphics& g, TextButton& button, bool, bool)
{
    const auto font = getTextButtonFont (button, button.getHeight());
    g.setFont (font);

    const auto colourId = button.getToggleState() ? TextButton::textColourOnId : TextButton::textColourOffId;
    g.setColour (button.findColour (colourId).withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));

    // With the default ratio, a 100 × 30 button gets a 21-high font, so fontHeight is 13 and
    // cornerSize is 15. An unconnected side gets min(13, 2 + 7) = 9 and a connected side min(13, 2
    // + 3) = 5, so two free sides leave 82 for the text.
    const auto cornerSize = jmin (button.getWidth(), button.getHeight()) / 2;
    const auto fontHeight = roundToInt (font.getHeight() * 0.6f);
    const auto leftIndent = jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const auto rightIndent = jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const auto textWidth = button.getWidth() - leftIndent - rightIndent;

    // No vertical inset: the caption may use the button's whole height.
    if (textWidth > 0)
        g.drawFittedText (button.getButtonText(), leftIndent, 0, textWidth, button.getHeight(),
                          Justification::centred, 2, 0.0f);
}

void CustomLookAndFeel_V1::drawLabel (Graphics& g, Label& label)
{
    g.fillAll (label.findColour (Label::backgroundColourId));

    if (! label.isBeingEdited())
    {
        const auto alpha = label.isEnabled() ? 1.0f : 0.5f;
        const auto font = getLabelFont (label);

        g.setColour (label.findColour (Label::textColourId).withMultipliedAlpha (alpha));
        g.setFont (font);

        const auto border = label.getBorderSize();
        const Rectangle<int> textArea (border.getLeft(), (int) ((float) label.getHeight() * 0.07f),
                                       label.getWidth() - border.getLeftAndRight(),
                                       label.getHeight() - border.getTopAndBottom());

        // At least one line; otherwise, as many lines as the font's height fits into the area's
        // height.
        g.drawFittedText (label.getText(), textArea, label.getJustificationType(),
                          jmax (1, (int) ((float) textArea.getHeight() / font.getHeight())),
                          label.getMinimumHorizontalScale());

        // Sets the colour for the outline drawn at the end, dimmed like the text when disabled.
        g.setColour (label.findColour (Label::outlineColourId).withMultipliedAlpha (alpha));
    }
    else if (label.isEnabled())
    {
        g.setColour (label.findColour (Label::outlineColourId));
    }

    g.drawRect (label.getLocalBounds());
}
} // namespace juce
