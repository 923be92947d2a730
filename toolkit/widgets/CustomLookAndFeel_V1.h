#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace juce
{
/** The toolkit's classic look: LookAndFeel_V3 with button and label fonts sized by the
    component's height (optionally from one font the owner supplies), button captions drawn
    from the very top, and label text moved down by 7 % of the label's height. */
class CustomLookAndFeel_V1 : public LookAndFeel_V3
{
public:
    CustomLookAndFeel_V1() = default;
    ~CustomLookAndFeel_V1() override;

    /** Used for button captions and labels; its height is replaced on every use. */
    void setCustomFont (const Font& font);
    void clearCustomFont();

    void setFontHeightRatio (float newRatio) noexcept { fontHeightRatio = newRatio; }
    float getFontHeightRatio() const noexcept { return fontHeightRatio; }

    Font getTextButtonFont (TextButton&, int buttonHeight) override;
    void drawButtonText (Graphics&, TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;

    void drawLabel (Graphics&, Label&) override;

    /** Sized so that every line of the label's text fits its height. */
    Font getLabelFont (Label&) override;

private:
    Font fontOfHeight (float height);

    std::unique_ptr<Font> customFont;
    float fontHeightRatio = 0.7f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomLookAndFeel_V1)
};
} // namespace juce
