// What the user sees of the flat look and of the window frame, rendered headless.
#include <gtest/gtest.h>

#include "ui/CustomLookAndFeel.h"
#include "ui/MyDocumentWindow.h"

using namespace juce;

namespace
{
// Creates a cleared ARGB software image, so a pixel whose alpha is still 0 after drawing was never
// touched, and the rendering needs no screen.
Image blankImage (int w, int h)
{
    return Image (Image::ARGB, w, h, true, SoftwareImageType());
}

Colour pixel (const Image& image, int x, int y)
{
    return image.getPixelAt (x, y);
}

// Colours are compared per channel: rendering goes through premultiplied alpha.
void expectColourNear (Colour actual, Colour expected, int tolerance = 2)
{
    EXPECT_NEAR (actual.getAlpha(), expected.getAlpha(), tolerance) << actual.toDisplayString (true).toStdString();
    EXPECT_NEAR (actual.getRed(), expected.getRed(), tolerance) << actual.toDisplayString (true).toStdString();
    EXPECT_NEAR (actual.getGreen(), expected.getGreen(), tolerance) << actual.toDisplayString (true).toStdString();
    EXPECT_NEAR (actual.getBlue(), expected.getBlue(), tolerance) << actual.toDisplayString (true).toStdString();
}

// One button state: name only labels the trace, enabled is set on the button itself, and
// highlighted and down are passed to the look as the mouse-over and pressed flags.
struct ButtonCase
{
    const char* name;
    bool enabled, highlighted, down;
};

// The enabled state is set on the button because the look reads it from the button, not from an
// argument; only the background is drawn, so no caption covers the fill colour being sampled.
Image renderButtonBackground (CustomLookAndFeel& look, TextButton& button, const ButtonCase& c)
{
    button.setEnabled (c.enabled);
    auto image = blankImage (button.getWidth(), button.getHeight());
    Graphics g (image);
    look.drawButtonBackground (g, button, button.findColour (TextButton::buttonColourId), c.highlighted, c.down);
    return image;
}
} // namespace

TEST (FlatButton, FillColourFollowsStateAndCornersAreRounded)
{
    CustomLookAndFeel look;
    TextButton button ("b");
    button.setSize (120, 33);
    const Colour base (0xFF319CD8);
    button.setColour (TextButton::buttonColourId, base);
    // Every expected colour starts from the base with saturation multiplied by 0.9; the states
    // then adjust that one colour: disabled halves alpha, mouse over contrasts by 0.1, pressed
    // contrasts by 0.2 and wins over mouse over, and disabled-and-pressed applies both.
    const auto unfocused = base.withMultipliedSaturation (0.9f);

    const struct
    {
        ButtonCase state;
        Colour expected;
    } cases[] = {
        { { "normal", true, false, false }, unfocused },
        { { "disabled", false, false, false }, unfocused.withMultipliedAlpha (0.5f) },
        { { "mouse over", true, true, false }, unfocused.contrasting (0.1f) },
        { { "held down", true, false, true }, unfocused.contrasting (0.2f) },
        { { "held down wins over mouse over", true, true, true }, unfocused.contrasting (0.2f) },
        { { "disabled and held", false, false, true }, unfocused.contrasting (0.2f).withMultipliedAlpha (0.5f) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.state.name);
        const auto image = renderButtonBackground (look, button, c.state);
        // (60, 16) is the middle of the 120 by 33 button, far from any rounded corner.
        expectColourNear (pixel (image, 60, 16), c.expected);
        // Corner radius 10: the very corner stays empty, the edge midpoints are filled.
        EXPECT_EQ (pixel (image, 0, 0).getAlpha(), 0);
        // (119, 32) is the bottom-right corner, the opposite end from (0, 0).
        EXPECT_EQ (pixel (image, 119, 32).getAlpha(), 0);
        // (0, 16) and (60, 0) are the middles of the left and top edges, which a radius of 10
        // still reaches.
        EXPECT_GT (pixel (image, 0, 16).getAlpha(), 0);
        EXPECT_GT (pixel (image, 60, 0).getAlpha(), 0);
    }
}

TEST (FlatButton, EmptyButtonDrawsNothing)
{
    CustomLookAndFeel look;
    TextButton button ("b");
    button.setSize (0, 0);
    button.setColour (TextButton::buttonColourId, Colours::red);
    auto image = blankImage (4, 4);
    Graphics g (image);
    look.drawButtonBackground (g, button, Colours::red, false, false);

    // The red fill must not show anywhere in the 4 by 4 image: a zero-size button paints no pixel
    // at all.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ (pixel (image, x, y).getAlpha(), 0);
}

TEST (FlatButton, CaptionHeightGrowsWithButtonHeight)
{
    CustomLookAndFeel look;
    TextButton button ("b");
    const struct
    {
        int buttonHeight;
        float fontHeight;
    } table[] = { { 10, 6.0f }, { 20, 12.0f }, { 24, 14.4f }, { 25, 14.7f }, { 33, 17.1f }, { 40, 19.2f }, { 100, 37.2f } };

    for (const auto& row : table)
    {
        SCOPED_TRACE (row.buttonHeight);
        // The tolerance only absorbs single-precision rounding of those products.
        EXPECT_NEAR (look.getTextButtonFont (button, row.buttonHeight).getHeight(), row.fontHeight, 1.0e-4);
    }

    // Both rules meet at 24 pixels: 24 * 0.6 in single precision.
    EXPECT_EQ (CustomLookAndFeel::fontHeightForButton (24), 24.0f * 0.6f);
}

TEST (BarLabel, TextIsDrawnAsAPercentageBar)
{
    CustomLookAndFeel look;
    // The label's text colour is the bar fill, TextEditor::highlightColourId is the fill for a
    // failed value, and the background colour shows where the bar stops.
    const Colour background (0xFFF0F0F0), bar (0xFF20B5B4), error (0xFFFC5252);

    const struct
    {
        const char* text;
        int width;
        int expectedBar;
        bool errorColour;
    } table[] = {
        { "50", 200, 100, false },   { "100", 200, 200, false }, { "250", 200, 200, false },
        { "0", 200, 0, false },      { "", 200, 0, false },      { "abc", 200, 0, false },
        { "-1", 200, 200, true },    { "-0.5", 100, 100, true }, { "33.3", 100, 33, false },
        { "50.000000", 352, 176, false },
    };

    for (const auto& row : table)
    {
        SCOPED_TRACE (row.text);
        Label label ("strip", row.text);
        label.setSize (row.width, 5);
        label.setColour (Label::backgroundColourId, background);
        label.setColour (Label::textColourId, bar);
        label.setColour (TextEditor::highlightColourId, error);

        auto image = blankImage (row.width, 5);
        {
            Graphics g (image);
            look.drawLabel (g, label);
        }

        const auto fill = row.errorColour ? error : bar;

        // Row 2 is the middle of the 5-pixel strip; exact ARGB equality means the bar's edge must
        // not be blended, and the assert stops the row at its first wrong column.
        for (int x = 0; x < row.width; ++x)
            ASSERT_EQ (pixel (image, x, 2).getARGB(), (x < row.expectedBar ? fill : background).getARGB()) << "x=" << x;
    }
}

//==============================================================================
namespace
{
// The text columns stay -1 until a pixel other than the fill is found; hasTitleColour records an
// exact hit on the title colour and onlyFillAndText is cleared by anything that is not fill or a
// plain grey between 0x67 and 0xC0.
struct TitleBarImage
{
    Image image;
    int firstTextColumn = -1, lastTextColumn = -1;
    bool hasTitleColour = false;
    bool onlyFillAndText = true;
};

// Columns are the outer loop, so the first pixel that differs from the fill gives the leftmost
// text column and the last one the rightmost; the title comes from the window, but a fresh look
// draws it, with no icon and the window drawn as inactive.
TitleBarImage renderTitleBar (MyDocumentWindow& window, int w, int h, int titleSpaceX, int titleSpaceW)
{
    MyDocumentWindow::SelfLookAndFeel look;
    TitleBarImage result { blankImage (w, h) };
    {
        Graphics g (result.image);
        look.drawDocumentWindowTitleBar (window, g, w, h, titleSpaceX, titleSpaceW, nullptr, false);
    }

    const Colour fill (MyDocumentWindow::SelfLookAndFeel::titleBarFill);
    const Colour text (MyDocumentWindow::SelfLookAndFeel::titleTextColour);

    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
        {
            const auto c = pixel (result.image, x, y);

            if (c == fill)
                continue;

            // Antialiased glyph edges blend the text colour into the fill: grey, never tinted.
            if (c.getRed() != c.getGreen() || c.getGreen() != c.getBlue() || c.getRed() < 0x67 || c.getRed() > 0xC0)
                result.onlyFillAndText = false;

            result.hasTitleColour = result.hasTitleColour || c == text;

            if (result.firstTextColumn < 0)
                result.firstTextColumn = x;

            result.lastTextColumn = x;
        }

    return result;
}
} // namespace

TEST (TitleBar, FlatSilverWithDarkGreyTitleCentred)
{
    MyDocumentWindow window ("Orv Device Updater", Colour (0xFFD3D3D3), DocumentWindow::closeButton, false);
    // A text colour set on the window must not reach the title.
    window.setColour (DocumentWindow::textColourId, Colours::red);

    const auto bar = renderTitleBar (window, 350, 40, 0, 350);
    // The fill is 0xC0C0C0 even though the window was built with a different background colour.
    EXPECT_EQ (pixel (bar.image, 2, 2).getARGB(), 0xFFC0C0C0u);
    EXPECT_TRUE (bar.hasTitleColour);
    EXPECT_TRUE (bar.onlyFillAndText);
    ASSERT_GE (bar.firstTextColumn, 0);
    // Centred in the full width.
    const int leftMargin = bar.firstTextColumn;
    // The last column is 349, so both margins count the empty pixels between the text and the
    // bar's ends; 6 pixels allows for uneven glyph widths.
    const int rightMargin = 349 - bar.lastTextColumn;
    EXPECT_NEAR (leftMargin, rightMargin, 6);
}

TEST (TitleBar, ShortTitleNeverStartsBeforeTheTitleSpace)
{
    MyDocumentWindow window ("Orv", Colour (0xFFD3D3D3), DocumentWindow::closeButton, false);
    // Centred on the whole 350-pixel bar, "Orv" would sit around x = 175, left of the title space
    // from 200 to 300; the text must stay inside that space instead.
    const auto bar = renderTitleBar (window, 350, 40, 200, 100);
    EXPECT_GE (bar.firstTextColumn, 200);
    EXPECT_LE (bar.lastTextColumn, 300);
}

TEST (TitleBar, LongTitleIsCutWithAnEllipsisInsideTheTitleSpace)
{
    MyDocumentWindow window ("A very long window title that cannot fit in the space given", Colour (0xFFD3D3D3),
                             DocumentWindow::closeButton, false);
    const auto bar = renderTitleBar (window, 350, 40, 20, 150);
    // A title cut with an ellipsis starts at the left edge of the space (20 to 24), not centred,
    // and ends by 20 + 150.
    EXPECT_GE (bar.firstTextColumn, 20);
    EXPECT_LE (bar.firstTextColumn, 24);
    EXPECT_LE (bar.lastTextColumn, 170);
}

TEST (TitleBar, InactiveWindowLooksTheSameAndEmptyBarDrawsNothing)
{
    MyDocumentWindow window ("Orv Device Updater", Colour (0xFFD3D3D3), DocumentWindow::closeButton, false);
    // The window is never put on the desktop, so it is inactive and the title must still be drawn
    // in its usual colour.
    ASSERT_FALSE (window.isActiveWindow());
    const auto bar = renderTitleBar (window, 350, 40, 0, 350);
    EXPECT_TRUE (bar.hasTitleColour);

    MyDocumentWindow::SelfLookAndFeel look;

    // A bar of zero width or zero height leaves even a pixel inside the 10 by 10 image
    // transparent.
    for (auto size : { Point<int> (0, 40), Point<int> (350, 0) })
    {
        auto image = blankImage (10, 10);
        Graphics g (image);
        look.drawDocumentWindowTitleBar (window, g, size.x, size.y, 0, 350, nullptr, false);
        EXPECT_EQ (pixel (image, 5, 5).getAlpha(), 0);
    }
}

TEST (WindowFrame, CloseButtonPlacement)
{
    MyDocumentWindow::SelfLookAndFeel look;
    MyDocumentWindow window ("w", Colour (0xFFD3D3D3), DocumentWindow::closeButton, false);
    TextButton close, minimise, maximise;

    const struct
    {
        int x, y, w, h;
        Rectangle<int> expected;
    } table[] = {
        { 0, 0, 350, 40, { 312, 6, 24, 28 } },
        { 10, 5, 350, 40, { 322, 11, 24, 28 } },   // (X + W - 38, Y + 6, 24, 28)
        { 4, 4, 342, 26, { 321, 7, 16, 18 } },   // 23-pixel cells on a 26-pixel bar
    };

    for (const auto& row : table)
    {
        // Only the close button is given, and false puts it on the right of the bar.
        look.positionDocumentWindowButtons (window, row.x, row.y, row.w, row.h, nullptr, nullptr, &close, false);
        EXPECT_EQ (close.getBounds(), row.expected);
    }

    // Buttons on the left: the close button first, then minimise, then maximise, full cells.
    look.positionDocumentWindowButtons (window, 0, 0, 350, 40, &minimise, &maximise, &close, true);
    EXPECT_EQ (close.getBounds(), Rectangle<int> (9, 6, 24, 28));
    // Unlike the inset close button, minimise and maximise take whole 35 by 40 cells, side by
    // side.
    EXPECT_EQ (minimise.getBounds(), Rectangle<int> (39, 0, 35, 40));
    EXPECT_EQ (maximise.getBounds(), Rectangle<int> (74, 0, 35, 40));
}

TEST (WindowFrame, OnlyTheCloseButtonIsEverMade)
{
    MyDocumentWindow::SelfLookAndFeel look;
    // The look makes no minimise or maximise button at all; only the close button exists.
    EXPECT_EQ (look.createDocumentWindowButton (DocumentWindow::minimiseButton), nullptr);
    EXPECT_EQ (look.createDocumentWindowButton (DocumentWindow::maximiseButton), nullptr);

    std::unique_ptr<Button> close (look.createDocumentWindowButton (DocumentWindow::closeButton));
    auto* image = dynamic_cast<ImageButton*> (close.get());
    ASSERT_NE (image, nullptr);

    // Dark cross normally, light cross under the mouse and while pressed.
    const auto normal = image->getNormalImage();
    const auto over = image->getOverImage();
    ASSERT_TRUE (normal.isValid());
    ASSERT_TRUE (over.isValid());
    // The cross pictures are 64 pixels wide; (32, 32) is on the cross, and (2, 32) near the left
    // edge stays transparent.
    EXPECT_EQ (normal.getWidth(), 64);
    EXPECT_LT (normal.getPixelAt (32, 32).getBrightness(), 0.4f);
    EXPECT_GT (over.getPixelAt (32, 32).getBrightness(), 0.8f);
    EXPECT_EQ (normal.getPixelAt (2, 32).getAlpha(), 0);
    // No picture of its own for "pressed": the light cross shows.
    EXPECT_GT (image->getDownImage().getPixelAt (32, 32).getBrightness(), 0.8f);

    // A window that asks for all three buttons still shows only the close button.
    MyDocumentWindow window ("w", Colour (0xFFD3D3D3), DocumentWindow::allButtons, false);
    // Without the native title bar the window asks the look for its buttons, so the null minimise
    // and maximise buttons come from the look.
    window.setUsingNativeTitleBar (false);
    EXPECT_NE (window.getCloseButton(), nullptr);
    EXPECT_EQ (window.getMinimiseButton(), nullptr);
    EXPECT_EQ (window.getMaximiseButton(), nullptr);
}
