/*
 * Draws a label's text so that all of it fits. drawLabel fills the background, fits the text into
 * textArea with layOutToFit and draws the outline; layOutToFit is static and needs no label.
 */
#include "ui/StepTextLookAndFeel.h"

using namespace juce;

namespace
{
float widestLine (const StringArray& lines, const Font& font)
{
    float widest = 0.0f;

    for (const auto& line : lines)
        widest = jmax (widest, font.getStringWidthFloat (line));

    return widest;
}
} // namespace

GlyphArrangement StepTextLookAndFeel::layOutToFit (const String& text, const Font& font, Rectangle<float> area,
                                                   Justification justification)
{
    StringArray lines;

    // Trailing spaces are dropped so they do not count towards a line's width.
    for (const auto& line : StringArray::fromLines (text))
        lines.add (line.trimEnd());

    GlyphArrangement arrangement;

    if (lines.isEmpty() || area.isEmpty())
        return arrangement;

    // Several lines in a label sized for one: each gets its share of the height rather than
    // being centred as a block that spills over the label's edges.
    auto fitted = font.withHeight (jmin (font.getHeight(), area.getHeight() / (float) lines.size()));
    auto widest = widestLine (lines, fitted);

    if (widest > area.getWidth())
    {
        // With two lines in a 28-pixel area and a 15-pixel font, each line gets 14; a 400-wide
        // line in 360 is squeezed to 0.9, while a 600-wide one would need 0.6, so the font drops
        // to 14 x 0.6 / 0.75 = 11.2 and is measured again.
        auto scale = area.getWidth() / widest;

        if (scale < minimumHorizontalScale)
        {
            // Squeezed further the letters run into each other: smaller is easier to read.
            fitted = fitted.withHeight (fitted.getHeight() * scale / minimumHorizontalScale);
            widest = widestLine (lines, fitted);
            // Capped at 1 so that text narrower after shrinking is not stretched.
            scale = jmin (1.0f, area.getWidth() / widest);
        }

        fitted = fitted.withHorizontalScale (scale);
    }

    const auto lineHeight = fitted.getHeight();
    const auto blockHeight = lineHeight * (float) lines.size();
    auto top = area.getY();

    // Only the vertical flags place the block; anything else centres it.
    if (justification.testFlags (Justification::bottom))
        top = area.getBottom() - blockHeight;
    else if (! justification.testFlags (Justification::top))
        top += (area.getHeight() - blockHeight) * 0.5f;

    const Justification lineJustification (justification.getOnlyHorizontalFlags() | Justification::verticallyCentred);

    for (int i = 0; i < lines.size(); ++i)
    {
        const auto start = arrangement.getNumGlyphs();
        arrangement.addLineOfText (fitted, lines[i], area.getX(), 0.0f);
        const auto count = arrangement.getNumGlyphs() - start;

        // A blank line adds no glyphs and is skipped, but still takes its slot.
        if (count > 0)
            arrangement.justifyGlyphs (start, count, area.getX(), top + lineHeight * (float) i, area.getWidth(),
                                       lineHeight, lineJustification);
    }

    return arrangement;
}

Rectangle<int> StepTextLookAndFeel::textArea (Label& label)
{
    auto area = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());

    // Without a parent, the whole label less its border is used.
    if (auto* parent = label.getParentComponent())
        area = area.getIntersection (label.getLocalArea (parent, parent->getLocalBounds()));

    return area;
}

void StepTextLookAndFeel::drawLabel (Graphics& g, Label& label)
{
    g.fillAll (label.findColour (Label::backgroundColourId));
    const auto alpha = label.isEnabled() ? 1.0f : 0.5f;

    // While the label is being edited its editor shows the text, so only the background and
    // outline are drawn.
    if (! label.isBeingEdited())
    {
        g.setColour (label.findColour (Label::textColourId).withMultipliedAlpha (alpha));
        layOutToFit (label.getText(), getLabelFont (label), textArea (label).toFloat(), label.getJustificationType())
            .draw (g);
    }

    g.setColour (label.findColour (Label::outlineColourId).withMultipliedAlpha (alpha));
    g.drawRect (label.getLocalBounds());
}
