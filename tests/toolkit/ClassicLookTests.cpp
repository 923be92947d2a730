/*
 * Tests of CustomLookAndFeel_V1's fonts and drawing, plus the initial flag of ComponentWithExit.
 * Font heights are checked as numbers against the height they are given times the look's share,
 * which defaults to 0.7: a 30-pixel button gives 21. Drawing is checked by rendering a component
 * or calling the look into an ARGB image, then reading single pixels or the first row that has
 * ink.
 */
#include "toolkit/widgets/ComponentWithExit.h"
#include "toolkit/widgets/CustomLookAndFeel_V1.h"

#include "WidgetTestSupport.h"

using namespace juce;
using widget_test::pixel;
using widget_test::render;

namespace
{
struct ClassicLook : ::testing::Test
{
    CustomLookAndFeel_V1 look; // declared first: it outlives the components of each test

    // Skips the one-pixel border, so a label's outline does not count as ink; returns -1 for an
    // image with no ink inside the border.
    static int firstInkedRow (const Image& image)
    {
        for (int y = 1; y < image.getHeight() - 1; ++y)
            for (int x = 1; x < image.getWidth() - 1; ++x)
                if (image.getPixelAt (x, y).getAlpha() > 0)
                    return y;

        return -1;
    }
};

// Sets the look on a component for one scope and resets it to nullptr when the helper goes, so the
// component stops referring to the fixture's look.
struct LookUser
{
    LookUser (Component& c, LookAndFeel& lf) : component (c) { component.setLookAndFeel (&lf); }
    ~LookUser() { component.setLookAndFeel (nullptr); }
    Component& component;
};
} // namespace

TEST_F (ClassicLook, FontsFollowTheHeightShare)
{
    TextButton button;
    // 30 * 0.7 = 21.
    EXPECT_FLOAT_EQ (look.getTextButtonFont (button, 30).getHeight(), 21.0f);

    // The label font is the height divided by the line count in whole numbers, times 0.7: 40 gives
    // 28, 40 / 2 gives 14, and 41 / 3 = 13 gives 9.1; empty text counts as one line, 41 * 0.7 =
    // 28.7.
    const struct
    {
        int height;
        const char* text;
        float expected;
    } labels[] = {
        { 40, "one line", 28.0f },
        { 40, "two\nlines", 14.0f },
        { 41, "three\nshort\nlines", 9.1f }, // 41 / 3 is 13 in whole numbers
        { 41, "", 28.7f },
    };

    for (const auto& c : labels)
    {
        Label label;
        label.setSize (100, c.height);
        label.setText (c.text, dontSendNotification);
        EXPECT_FLOAT_EQ (look.getLabelFont (label).getHeight(), c.expected) << c.text;
    }

    // With the share at 0.5, a 30-pixel button gives 15.
    look.setFontHeightRatio (0.5f);
    EXPECT_FLOAT_EQ (look.getTextButtonFont (button, 30).getHeight(), 15.0f);
}

TEST_F (ClassicLook, CustomFontIsResizedOnEveryUse)
{
    // The custom font's typeface and bold style are kept, but its size of 50 is replaced on each
    // call: 20 * 0.7 = 14 for the button, 10 * 0.7 = 7 for the label.
    look.setCustomFont (Font (Font::getDefaultMonospacedFontName(), 50.0f, Font::bold));

    TextButton button;
    const auto font = look.getTextButtonFont (button, 20);
    EXPECT_EQ (font.getTypefaceName(), Font::getDefaultMonospacedFontName());
    EXPECT_TRUE (font.isBold());
    EXPECT_FLOAT_EQ (font.getHeight(), 14.0f);

    Label label;
    label.setSize (50, 10);
    EXPECT_FLOAT_EQ (look.getLabelFont (label).getHeight(), 7.0f);
    EXPECT_EQ (look.getLabelFont (label).getTypefaceName(), Font::getDefaultMonospacedFontName());

    // Once cleared, the default sans-serif typeface returns.
    look.clearCustomFont();
    EXPECT_EQ (look.getTextButtonFont (button, 20).getTypefaceName(), Font::getDefaultSansSerifFontName());
}

TEST_F (ClassicLook, LabelTextStartsSevenPercentDown)
{
    // The same text drawn by the label and straight into a frame at y = 0: the label's ink
    // must start exactly 7 % of its height lower.
    for (int height : { 100, 200 })
    {
        Label label;
        LookUser user (label, look);
        label.setSize (300, height);
        label.setBorderSize ({});
        label.setJustificationType (Justification::topLeft);
        label.setColour (Label::textColourId, Colours::black);
        label.setColour (Label::outlineColourId, Colours::transparentBlack);
        label.setText ("H", dontSendNotification);

        Image reference (Image::ARGB, 300, height + 40, true, SoftwareImageType());
        {
            Graphics g (reference);
            g.setColour (Colours::black);
            g.setFont (look.getLabelFont (label));
            g.drawFittedText ("H", 0, 0, 300, height, Justification::topLeft, 1, 1.0f);
        }

        // With the border at zero, the ink offset is height * 7 / 100 in whole rows: 7 rows at
        // 100, 14 at 200.
        EXPECT_EQ (firstInkedRow (render (label)) - firstInkedRow (reference), height * 7 / 100) << height;
    }
}

TEST_F (ClassicLook, LabelHasAOnePixelOutline)
{
    Label label;
    LookUser user (label, look);
    label.setSize (50, 20);
    label.setColour (Label::backgroundColourId, Colours::white);
    label.setColour (Label::outlineColourId, Colours::red);

    auto image = render (label);
    // The midpoints of all four edges are red.
    for (auto [x, y] : { std::pair { 0, 10 }, { 49, 10 }, { 25, 0 }, { 25, 19 } })
        EXPECT_EQ (pixel (image, x, y), Colours::red.getARGB()) << x << "," << y;

    // One pixel in, the background shows, so the outline is exactly one pixel wide.
    EXPECT_EQ (pixel (image, 1, 10), Colours::white.getARGB());

    // Disabled, the outline keeps half its alpha.
    label.setEnabled (false);
    image = render (label);
    // Half-alpha red over the white background blends the green channel to about 127.
    EXPECT_NEAR (image.getPixelAt (0, 10).getGreen(), 127, 2);
}

TEST_F (ClassicLook, ButtonCaptionUsesTheToggleColourAndHalfAlphaWhenDisabled)
{
    TextButton button ("IIIIIIII");
    button.setSize (120, 40);
    button.setColour (TextButton::textColourOffId, Colours::blue);
    button.setColour (TextButton::textColourOnId, Colours::red);

    // The caption alone, drawn by the look; its most opaque pixel shows the colour used.
    const auto inkColour = [&] {
        Image image (Image::ARGB, 120, 40, true, SoftwareImageType());
        {
            Graphics g (image);
            look.drawButtonText (g, button, false, false);
        }

        Colour strongest;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > strongest.getAlpha())
                    strongest = image.getPixelAt (x, y);

        return strongest;
    };

    // Not toggled, the off colour is used; toggled, the on colour is used.
    EXPECT_EQ (inkColour().getARGB(), Colours::blue.getARGB());

    button.setToggleState (true, dontSendNotification);
    EXPECT_EQ (inkColour().getARGB(), Colours::red.getARGB());

    button.setEnabled (false);
    // Disabled, the caption keeps half its alpha, about 128 of 255.
    EXPECT_NEAR (inkColour().getAlpha(), 128, 2);
}

TEST (ComponentWithExit, StartsWithItsFlagSet)
{
    ComponentWithExit component;
    // A new component starts with the flag set and keeps what setExitFlag gives it.
    EXPECT_TRUE (component.getExitFlag());
    component.setExitFlag (false);
    EXPECT_FALSE (component.getExitFlag());
}
