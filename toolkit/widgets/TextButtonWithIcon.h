#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace juce
{
/** A rounded text button with an optional drop-down triangle at the right and twelve
    colours of its own: fill, caption and outline for the normal, held-down (or toggled on),
    keyboard-focused and disabled states. */
class TextButtonWithIcon : public TextButton
{
public:
    enum ColourIds
    {
        fillNormalColourId = 0x2000001,
        fillDownColourId = 0x2000002,
        fillFocusedColourId = 0x2000003,
        fillDisabledColourId = 0x2000004,
        textNormalColourId = 0x2000005,
        textDownColourId = 0x2000006,
        textFocusedColourId = 0x2000007,
        textDisabledColourId = 0x2000008,
        outlineNormalColourId = 0x2000009,
        outlineDownColourId = 0x200000A,
        outlineFocusedColourId = 0x200000B,
        outlineDisabledColourId = 0x200000C
    };

    TextButtonWithIcon();

    /** Colours are ARGB: the caption colour serves the normal, held-down and focused states,
        the outline colour all four states. */
    TextButtonWithIcon (const String& caption, Button::Listener* listener, float cornerRatio, bool showArrow,
                        uint32 outlineColour, uint32 textColour, uint32 normalFill, uint32 focusedFill,
                        uint32 downFill);

    ~TextButtonWithIcon() override;

    /** Sets the caption; with width fitting on (minimum width not 0) the width becomes the
        caption's width limited to [minimum, maximum], keeping position and height. */
    void setTextFitted (const String& caption);

    void setWidthLimits (int minimum, int maximum);
    void setTypeface (Typeface::Ptr newTypeface);
    void setShowArrow (bool shouldShow);
    void setCornerRatio (float newRatio);
    void setFontHeightRatio (float newRatio);

    bool hasKeyboardFocusFlag() const noexcept { return hasFocus; }

    // Public so that the owner can drive the focus look without a window.
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;

    class LookAndFeelLocal : public LookAndFeel_V2
    {
    public:
        LookAndFeelLocal();

        void drawButtonBackground (Graphics&, Button&, const Colour& backgroundColour,
                                   bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        Font getTextButtonFont (TextButton&, int buttonHeight) override;
        void drawButtonText (Graphics&, TextButton&, bool shouldDrawButtonAsHighlighted,
                             bool shouldDrawButtonAsDown) override;

        /** The caption font for text on a button of the given height. */
        static Font captionFont (const TextButton&, const String& text, int buttonHeight);
    };

private:
    bool hasFocus = false;
    Typeface::Ptr typeface;
    bool showArrow = true;
    float cornerRatio = 0.5f;
    float fontHeightRatio = 0.6f;
    int minimumWidth = 0;
    int maximumWidth = 0;

    LookAndFeelLocal lookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TextButtonWithIcon)
};
} // namespace juce
