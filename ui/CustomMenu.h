#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace juce
{
/** A popup menu with its own flat look: a plain background with optionally rounded corners,
    a blue rounded highlight, a chosen font, and the default typeface for item texts that
    are not plain ASCII (so Chinese names always have their glyphs). */
class CustomMenu : public PopupMenu
{
public:
    explicit CustomMenu (int cornerSize);
    ~CustomMenu();

    class LookAndFeelLocal : public LookAndFeel_V2
    {
    public:
        LookAndFeelLocal();
        ~LookAndFeelLocal() override;

        void drawPopupMenuBackground (Graphics&, int width, int height) override;
        void drawPopupMenuItem (Graphics&, const Rectangle<int>& area, bool isSeparator, bool isActive,
                                bool isHighlighted, bool isTicked, bool hasSubMenu, const String& text,
                                const String& shortcutKeyText, const Drawable* icon,
                                const Colour* textColour) override;
        Font getPopupMenuFont() override;

        Typeface::Ptr typeface;
        int fontHeight = 12;
        int cornerSize = 0;
    };

    LookAndFeelLocal lookAndFeel;

    JUCE_DECLARE_NON_COPYABLE (CustomMenu)
};
} // namespace juce
