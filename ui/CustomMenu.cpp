#include "ui/CustomMenu.h"

namespace juce
{
namespace
{
void fillBox (Graphics& g, Rectangle<float> box, int cornerSize)
{
    // A rounded path with radius 0 still leaves its right edge partly uncovered; square
    // corners must give a plain, fully covered rectangle.
    if (cornerSize > 0)
        g.fillRoundedRectangle (box, (float) cornerSize);
    else
        g.fillRect (box);
}
} // namespace

CustomMenu::CustomMenu (int cornerSize)
{
    lookAndFeel.cornerSize = cornerSize;
    setLookAndFeel (&lookAndFeel);
}

CustomMenu::~CustomMenu()
{
    // The base still points at the look; detach it before the member look goes away.
    setLookAndFeel (nullptr);
    lookAndFeel.typeface = nullptr;
}

CustomMenu::LookAndFeelLocal::LookAndFeelLocal()
{
    setColour (PopupMenu::highlightedBackgroundColourId, Colour (0xFF328BFD));
    // Alpha 254 rather than 255: a background that is not fully opaque makes the framework
    // build a non-opaque menu window, so the corners outside the rounded shape stay clear.
    setColour (PopupMenu::backgroundColourId, Colour (0xFEFFFFFF));
}

CustomMenu::LookAndFeelLocal::~LookAndFeelLocal() = default;

Font CustomMenu::LookAndFeelLocal::getPopupMenuFont()
{
    if (typeface != nullptr)
    {
        Font font (typeface);
        font.setHeight ((float) fontHeight);
        return font;
    }

    return Font ((float) fontHeight);
}

void CustomMenu::LookAndFeelLocal::drawPopupMenuBackground (Graphics& g, int width, int height)
{
    g.setColour (findColour (PopupMenu::backgroundColourId));
    fillBox (g, Rectangle<int> (width, height).toFloat(), cornerSize);
}

void CustomMenu::LookAndFeelLocal::drawPopupMenuItem (Graphics& g, const Rectangle<int>& area, bool isSeparator,
                                                      bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                                      const String& text, const String& shortcutKeyText,
                                                      const Drawable* icon, const Colour* textColour)
{
    if (isSeparator)
    {
        auto r = area.reduced (cornerSize, 0);
        // For an area 0 or 1 pixel high this is -1, which moves the line one row up.
        r.removeFromTop (r.getHeight() / 2 - 1);

        g.setColour (Colour (0x33000000));
        g.fillRect (r.removeFromTop (1));

        g.setColour (Colour (0x66FFFFFF));
        g.fillRect (r.removeFromTop (1));
        return;
    }

    const auto normalTextColour = textColour != nullptr ? *textColour : findColour (PopupMenu::textColourId);
    auto r = area.reduced (1);

    if (isHighlighted)
    {
        // The box uses the whole item height, unlike the text area r.
        g.setColour (findColour (PopupMenu::highlightedBackgroundColourId));
        fillBox (g, area.toFloat().reduced (2.0f, 0.0f), cornerSize);
        g.setColour (findColour (PopupMenu::highlightedTextColourId));
    }
    else
    {
        g.setColour (normalTextColour);
    }

    if (! isActive)
        g.setOpacity (0.3f);

    auto font = getPopupMenuFont();

    // A chosen typeface usually lacks Chinese glyphs and the framework has no per-glyph
    // fallback, so any non-ASCII item text goes to the default typeface.
    if (text.length() != (int) text.getNumBytesAsUTF8())
        font = Font ((float) fontHeight);

    const auto maxFontHeight = (float) area.getHeight() / 1.3f;

    if (font.getHeight() > maxFontHeight)
        font.setHeight (maxFontHeight);

    g.setFont (font);

    const auto iconArea = r.removeFromLeft ((r.getHeight() * 5) / 4).reduced (3).toFloat();

    if (icon != nullptr)
    {
        icon->drawWithin (g, iconArea, RectanglePlacement::centred | RectanglePlacement::onlyReduceInSize, 1.0f);
    }
    else if (isTicked)
    {
        const auto tick = getTickShape (1.0f);
        g.fillPath (tick, tick.getTransformToScaleToFit (iconArea, true));
    }

    if (hasSubMenu)
    {
        const auto arrowH = 0.6f * getPopupMenuFont().getAscent();
        const auto x = (float) r.removeFromRight ((int) arrowH).getX();
        const auto cy = (float) r.getCentreY();

        Path arrow;
        arrow.addTriangle (x, cy - arrowH * 0.5f, x, cy + arrowH * 0.5f, x + arrowH * 0.6f, cy);
        g.fillPath (arrow);
    }

    r.removeFromRight (3);
    g.drawFittedText (text, r, Justification::centredLeft, 1, 0.0f);

    if (shortcutKeyText.isNotEmpty())
    {
        auto shortcutFont = font;
        shortcutFont.setHeight (font.getHeight() * 0.75f);
        shortcutFont.setHorizontalScale (0.95f);
        g.setFont (shortcutFont);
        g.drawText (shortcutKeyText, r, Justification::centredRight, true);
    }
}
} // namespace juce
