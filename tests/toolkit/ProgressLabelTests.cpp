#include "toolkit/widgets/ProgressLabel.h"

#include "WidgetTestSupport.h"

using namespace juce;
using widget_test::pixel;
using widget_test::render;

namespace
{
constexpr uint32 background = 0xFF202020, bar = 0xFF30C0C0, errorBar = 0xFFC03030;

// The first column that is not the bar colour, checking that everything to its right is background.
void expectBar (const char* text, int expectedWidth, uint32 expectedColour)
{
    ProgressLabel label { Colour (background), Colour (bar), Colour (errorBar) };
    label.setSize (40, 6);
    label.setText (text, dontSendNotification);
    const auto image = render (label);

    for (int x = 0; x < 40; ++x)
        for (int y : { 0, 5 })
            ASSERT_EQ (pixel (image, x, y), x < expectedWidth ? expectedColour : background)
                << "text '" << text << "' at x " << x << " y " << y;
}
} // namespace

TEST (ProgressLabel, FillsItsShareOfTheWidthFromTheLeft)
{
    expectBar ("25", 10, bar);
    expectBar ("2.5", 1, bar); // 40 * 2.5 / 100 = 1, truncated
    expectBar ("99.9", 39, bar);
    expectBar ("100", 40, bar);
    expectBar ("250", 40, bar);
}

TEST (ProgressLabel, ZeroEmptyOrNonNumericTextShowsOnlyTheBackground)
{
    for (auto* text : { "0", "", "abc", "0.0" })
        expectBar (text, 0, background);
}

TEST (ProgressLabel, NegativeValuesFillTheWholeWidthInTheErrorColour)
{
    for (auto* text : { "-1", "-0.5", "-250" })
        expectBar (text, 40, errorBar);
}

// Texts the framework reads as not a number or as infinite: limited like any other number
// before the width is computed (the sanitizer build checks the conversion to pixels).
TEST (ProgressLabel, NotANumberAndInfinityAreLimitedBeforeTheBarIsMeasured)
{
    const struct
    {
        const char* text;
        int width;
        uint32 colour;
    } cases[] = {
        { "nan", 0, background }, { "NaN", 0, background }, { "-nan", 0, background },
        { "inf", 40, bar },       { "1e39", 40, bar },      { "-inf", 40, errorBar },
    };

    for (const auto& c : cases)
        expectBar (c.text, c.width, c.colour);
}

TEST (ProgressLabel, DefaultColoursAreRedGreenBlue)
{
    ProgressLabel label;
    label.setSize (40, 6);

    EXPECT_EQ (pixel (render (label), 20, 3), 0xFFFF0000u);

    label.setText ("50", dontSendNotification);
    auto image = render (label);
    EXPECT_EQ (pixel (image, 19, 3), 0xFF00FF00u);
    EXPECT_EQ (pixel (image, 20, 3), 0xFFFF0000u);

    label.setText ("-1", dontSendNotification);
    EXPECT_EQ (pixel (render (label), 39, 3), 0xFF0000FFu);
}

TEST (ProgressLabel, ColoursAreNotInheritedFromParents)
{
    Component parent;
    parent.setColour (Label::backgroundColourId, Colours::yellow);
    ProgressLabel label;
    label.removeColour (Label::backgroundColourId);
    parent.addAndMakeVisible (label);
    label.setSize (40, 6);

    // Own colour missing: the look's transparent default is used, not the parent's yellow.
    EXPECT_EQ (pixel (render (label), 20, 3), 0u);
}
