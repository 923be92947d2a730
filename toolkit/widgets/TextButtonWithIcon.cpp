/*
 * Draws a TextButton through its own nested look: a rounded background, and a caption between an
 * inset of height × cornerRatio and either the far inset or a downward triangle. Background and
 * caption pick colours by state in one order (disabled, then held down or toggled on, then
 * focused, then normal) and read them through findColour, so colours set on the button win over
 * the look's defaults. focusGained and focusLost keep the focus flag. setTextFitted sizes the
 * button with the same caption font the look draws with.
 */
#include "toolkit/widgets/TextButtonWithIcon.h"

namespace juce
{
TextButtonWithIcon::TextButtonWithIcon()
{
    setLookAndFeel (&lookAndFeel);
}

TextButtonWithIcon::TextButtonWithIcon (const String& caption, Button::Listener* listener, float newCornerRatio,
                                        bool shouldShowArrow, uint32 outlineColour, uint32 textColour,
                                        uint32 normalFill, uint32 focusedFill, uint32 downFill)
    : TextButtonWithIcon()
{
    // Width fitting is still off here (minimum width 0), so the caption never resizes the button
    // at construction.
    setTextFitted (caption);

    if (listener != nullptr)
        addListener (listener);
    cornerRatio = newCornerRatio;
    showArrow = shouldShowArrow;

    for (auto id : { textNormalColourId, textDownColourId, textFocusedColourId })
        setColour (id, Colour (textColour));

    for (auto id : { outlineNormalColourId, outlineDownColourId, outlineFocusedColourId, outlineDisabledColourId })
        setColour (id, Colour (outlineColour));

    setColour (fillNormalColourId, Colour (normalFill));
    setColour (fillDownColourId, Colour (downFill));
    setColour (fillFocusedColourId, Colour (focusedFill));
}

TextButtonWithIcon::~TextButtonWithIcon()
{
    setLookAndFeel (nullptr);
}

void TextButtonWithIcon::setTextFitted (const String& caption)
{
    // An unchanged caption returns early, so new width limits take effect only with the next
    // different caption.
    if (caption == getButtonText())
        return;

    if (minimumWidth != 0)
    {
        // With limits 60 and 120, a caption 150 wide gives 120 and one 40 wide gives 60. The font
        // depends on the current height.
        const auto textWidth = LookAndFeelLocal::captionFont (*this, caption, getHeight()).getStringWidth (caption);
        setSize (jmin (maximumWidth, jmax (minimumWidth, textWidth)), getHeight());
    }

    setButtonText (caption);
}

void TextButtonWithIcon::setWidthLimits (int minimum, int maximum)
{
    minimumWidth = minimum;
    maximumWidth = maximum;
}

void TextButtonWithIcon::setTypeface (Typeface::Ptr newTypeface)
{
    typeface = std::move (newTypeface);
    repaint();
}

void TextButtonWithIcon::setShowArrow (bool shouldShow)
{
    showArrow = shouldShow;
    repaint();
}

void TextButtonWithIcon::setCornerRatio (float newRatio)
{
    cornerRatio = newRatio;
    repaint();
}

void TextButtonWithIcon::setFontHeightRatio (float newRatio)
{
    fontHeightRatio = newRatio;
    repaint();
}

void TextButtonWithIcon::focusGained (FocusChangeType)
{
    hasFocus = true;
    repaint();
}

void TextButtonWithIcon::focusLost (FocusChangeType)
{
    hasFocus = false;
    repaint();
}

//==============================================================================
TextButtonWithIcon::LookAndFeelLocal::LookAndFeelLocal()
{
    // Registered on the look so that colours the owner never set fall back to these.
    setColour (fillNormalColourId, findColour (TextButton::buttonColourId));
    setColour (fillDownColourId, findColour (TextButton::buttonOnColourId));
    setColour (fillFocusedColourId, findColour (TextButton::buttonColourId));
    setColour (fillDisabledColourId, Colour (0xFFEEEEEE));
    setColour (textNormalColourId, findColour (TextButton::textColourOffId));
    setColour (textDownColourId, findColour (TextButton::textColourOnId));
    setColour (textFocusedColourId, findColour (TextButton::textColourOffId));
    setColour (textDisabledColourId, Colour (0xFFDDDDDD));

    for (auto id : { outlineNormalColourId, outlineDownColourId, outlineFocusedColourId, outlineDisabledColourId })
        setColour (id, Colour (0x00000000));
}

void TextButtonWithIcon::LookAndFeelLocal::drawButtonBackground (Graphics& g, Button& button, const Colour&, bool,
                                                                 bool shouldDrawButtonAsDown)
{
    auto* owner = dynamic_cast<TextButtonWithIcon*> (&button);
    Colour outline, fill;

    if (owner != nullptr)
    {
        auto ids = std::make_pair (outlineFocusedColourId, fillFocusedColourId);

        if (! button.isEnabled())
            ids = { outlineDisabledColourId, fillDisabledColourId };
        else if (shouldDrawButtonAsDown || button.getToggleState())
            ids = { outlineDownColourId, fillDownColourId };
        else if (! owner->hasFocus)
            ids = { outlineNormalColourId, fillNormalColourId };

        outline = button.findColour (ids.first);
        fill = button.findColour (ids.second);
    }

    const auto height = (float) button.getHeight();
    // Buttons of other classes get 0.5.
    const auto ratio = owner != nullptr ? owner->cornerRatio : 0.5f;
    const Rectangle<float> area (1.0f, 1.0f, (float) button.getWidth() - 2.0f, height - 2.0f);
    // For example, height 30 and ratio 0.5 give a 28-high area with corner 14, so the ends are
    // half circles.
    const auto corner = ratio * (height - 2.0f);

    g.setColour (outline);
    g.drawRoundedRectangle (area, corner, 1.0f);
    g.setColour (fill);
    g.fillRoundedRectangle (area, corner);
}

// Shares captionFont with setTextFitted, so the fitted width matches the drawn caption.
Font TextButtonWithIcon::LookAndFeelLocal::getTextButtonFont (TextButton& button, int buttonHeight)
{
    return captionFont (button, button.getButtonText(), buttonHeight);
}

Font TextButtonWithIcon::LookAndFeelLocal::captionFont (const TextButton& button, const String& text,
                                                        int buttonHeight)
{
    auto* owner = dynamic_cast<const TextButtonWithIcon*> (&button);
    const auto ratio = owner != nullptr ? owner->fontHeightRatio : 0.6f;
    // Never under 12: a 15-high button with ratio 0.6 gives 9, which is raised to 12.
    const auto height = jmax (12.0f, (float) buttonHeight * ratio);

    // The caption's own typeface may lack non-Latin glyphs, so only pure ASCII uses it.
    const bool isAscii = text.length() == (int) text.getNumBytesAsUTF8();

    // "Ok" is 2 characters and 2 UTF-8 bytes, so it uses the typeface. A caption with any
    // non-ASCII character has more bytes than characters and falls back to the default font.
    if (owner != nullptr && owner->typeface != nullptr && isAscii)
        return Font (owner->typeface).withHeight (height);

    return Font (height);
}

void TextButtonWithIcon::LookAndFeelLocal::drawButtonText (Graphics& g, TextButton& button, bool,
                                                           bool shouldDrawButtonAsDown)
{
    auto* owner = dynamic_cast<TextButtonWithIcon*> (&button);
    // Starts from the focused colour and moves to normal for an unfocused button or for any button
    // that is not a TextButtonWithIcon.
    auto id = textFocusedColourId;

    if (! button.isEnabled())
        id = textDisabledColourId;
    else if (shouldDrawButtonAsDown || button.getToggleState())
        id = textDownColourId;
    else if (owner == nullptr || ! owner->hasFocus)
        id = textNormalColourId;

    g.setColour (button.findColour (id));

    const auto width = button.getWidth();
    const auto height = button.getHeight();
    g.setFont (getTextButtonFont (button, height));

    // For a 100 × 30 button with ratio 0.5, f is 10 and the triangle's corners are (90,10),
    // (70,10) and (80,20). The text then runs from the inset at 15 to x 70, 55 wide.
    const auto f = height / 3;
    const auto inset = (int) ((float) height * (owner != nullptr ? owner->cornerRatio : 0.5f));
    auto textWidth = width - 2 * inset;

    // Any button that is not a TextButtonWithIcon always gets the arrow.
    if (owner == nullptr || owner->showArrow)
    {
        Path arrow;
        arrow.addTriangle ((float) (width - f), (float) f, (float) (width - 3 * f), (float) f, (float) (width - 2 * f),
                           (float) (2 * f));
        g.fillPath (arrow);
        textWidth = width - 3 * f - inset;
    }

    // At most two lines, centred in the full height.
    g.drawFittedText (button.getButtonText(), inset, 0, textWidth, height, Justification::centred, 2, 0.0f);
}
} // namespace juce
