// The language menu's look, drawn headless: each case calls the look's drawing methods
// into a clear image and checks pixels, or the glyphs and fonts the renderer was given.

#include "tests/menu/RecordingGraphics.h"
#include "ui/CustomMenu.h"

#include <gtest/gtest.h>

#include <optional>

using namespace juce;

namespace
{
// The highlight colour the look installs, as ARGB; its alpha of 0xFF makes it opaque.
constexpr uint32 highlightBlue = 0xFF328BFD;

// Mirrors the arguments of drawPopupMenuItem. By default an item is active, plain and has no icon,
// shortcut or colour.
struct Item
{
    String text;
    bool separator = false;
    bool active = true;
    bool highlighted = false;
    bool ticked = false;
    bool subMenu = false;
    String shortcut;
    const Drawable* icon = nullptr;
    // Left empty, nullptr is passed, so the look picks its own text colour.
    std::optional<Colour> colour;
};

struct Drawn
{
    Image image;
    std::vector<RecordingGraphics::Glyph> glyphs;
};

// Draws one item into a fully transparent image of the given size. RecordingGraphics keeps each
// glyph with the font and transform it was drawn with, alongside the pixels.
Drawn drawItem (CustomMenu::LookAndFeelLocal& look, const Item& item, Rectangle<int> area, int imageWidth,
                int imageHeight)
{
    Drawn drawn{ makeClearImage (imageWidth, imageHeight), {} };
    RecordingGraphics context (drawn.image);

    {
        // The Graphics lives only inside this block, so drawing has finished before the recorded
        // glyphs are copied out.
        Graphics g (context);
        const Colour* colour = item.colour ? &*item.colour : nullptr;
        look.drawPopupMenuItem (g, area, item.separator, item.active, item.highlighted, item.ticked, item.subMenu,
                                item.text, item.shortcut, item.icon, colour);
    }

    drawn.glyphs = context.glyphs;
    return drawn;
}

// Sizes the image to the item's right and bottom edges, so the item fills it to the edge.
Drawn drawItem (CustomMenu::LookAndFeelLocal& look, const Item& item, Rectangle<int> area)
{
    return drawItem (look, item, area, area.getRight(), area.getBottom());
}

// The framework's own rounded rectangle, for comparing shapes whose anti-aliased edges
// cannot be predicted pixel by pixel.
Image roundedReference (int width, int height, Rectangle<float> box, float radius, Colour colour)
{
    auto image = makeClearImage (width, height);
    Graphics g (image);
    g.setColour (colour);
    g.fillRoundedRectangle (box, radius);
    return image;
}

::testing::AssertionResult imagesMatch (const Image& actual, const Image& expected, int tolerance)
{
    // Walks only the expected image's size. Each ARGB channel may differ by at most the tolerance,
    // and the first pixel outside it is reported.
    for (int y = 0; y < expected.getHeight(); ++y)
        for (int x = 0; x < expected.getWidth(); ++x)
        {
            const auto a = actual.getPixelAt (x, y).getPixelARGB();
            const auto e = expected.getPixelAt (x, y).getPixelARGB();

            const int diffs[] = { (int) a.getAlpha() - (int) e.getAlpha(), (int) a.getRed() - (int) e.getRed(),
                                  (int) a.getGreen() - (int) e.getGreen(), (int) a.getBlue() - (int) e.getBlue() };

            for (auto d : diffs)
                if (std::abs (d) > tolerance)
                    return ::testing::AssertionFailure()
                           << "pixel (" << x << ", " << y << ") is " << actual.getPixelAt (x, y).toString()
                           << ", expected " << expected.getPixelAt (x, y).toString();
        }

    return ::testing::AssertionSuccess();
}

Colour flatPixel (Colour colour)
{
    auto image = makeClearImage (1, 1);
    // Renders the colour into one pixel, so the result is the colour as the renderer stores it,
    // for exact comparison with drawn pixels.
    Graphics (image).fillAll (colour);
    return image.getPixelAt (0, 0);
}

// A 10 x 10 lime square, easy to tell apart from the look's own colours by isGreen.
std::unique_ptr<Drawable> greenSquareIcon()
{
    auto icon = std::make_unique<DrawableRectangle>();
    icon->setRectangle (Parallelogram<float> (Rectangle<float> (0.0f, 0.0f, 10.0f, 10.0f)));
    icon->setFill (Colours::lime);
    return icon;
}

bool isGreen (Colour c)
{
    // Loose thresholds, so anti-aliased or premultiplied green still counts as green while the
    // highlight blue (red 0x32, blue 0xFD) does not.
    return c.getGreen() > 200 && c.getRed() < 60 && c.getBlue() < 60;
}
} // namespace

TEST (CustomMenu, ConstructionInstallsColoursAndDefaultsOnItsOwnLook)
{
    for (int cornerSize : { 0, 6 })
    {
        SCOPED_TRACE (cornerSize);
        CustomMenu menu (cornerSize);
        auto& look = menu.lookAndFeel;
        // A plain base look, used to show that the menu leaves the text colours as they are.
        LookAndFeel_V2 base;

        EXPECT_EQ (look.cornerSize, cornerSize);
        EXPECT_EQ (look.fontHeight, 12);
        EXPECT_EQ (look.typeface, nullptr);
        EXPECT_EQ (look.findColour (PopupMenu::highlightedBackgroundColourId).getARGB(), highlightBlue);
        // Almost opaque white: alpha 0xFE.
        EXPECT_EQ (look.findColour (PopupMenu::backgroundColourId).getARGB(), 0xFEFFFFFFu);
        EXPECT_FALSE (look.findColour (PopupMenu::backgroundColourId).isOpaque());
        // The text colours are left to the base look.
        EXPECT_EQ (look.findColour (PopupMenu::textColourId), base.findColour (PopupMenu::textColourId));
        EXPECT_EQ (look.findColour (PopupMenu::highlightedTextColourId),
                   base.findColour (PopupMenu::highlightedTextColourId));
    }
}

TEST (CustomMenu, MenuFontIsTheChosenTypefaceOrTheDefaultAtFontHeight)
{
    CustomMenu menu (0);
    auto& look = menu.lookAndFeel;

    auto font = look.getPopupMenuFont();
    // With no typeface set, the menu font is the default sans-serif, plain, at fontHeight.
    EXPECT_EQ (font.getTypefaceName(), Font::getDefaultSansSerifFontName());
    EXPECT_EQ (font.getStyleFlags(), Font::plain);
    EXPECT_FLOAT_EQ (font.getHeight(), 12.0f);

    look.fontHeight = 16;
    // The typeface is made at 10 px, but the menu font takes its height from fontHeight, 16.
    look.typeface = Font (Font::getDefaultSerifFontName(), 10.0f, Font::plain).getTypefacePtr();
    font = look.getPopupMenuFont();
    EXPECT_EQ (font.getTypefacePtr(), look.typeface);
    EXPECT_FLOAT_EQ (font.getHeight(), 16.0f);
}

struct BackgroundCase
{
    int cornerSize;
    int width, height;
};

class MenuBackground : public ::testing::TestWithParam<BackgroundCase>
{
};

TEST_P (MenuBackground, IsOneFlatShapeWithCornersOfCornerSize)
{
    const auto [cornerSize, width, height] = GetParam();
    CustomMenu menu (cornerSize);
    auto image = makeClearImage (width, height);

    {
        Graphics g (image);
        menu.lookAndFeel.drawPopupMenuBackground (g, width, height);
    }

    // What the renderer stores for the colour (premultiplied, so not exactly 0xFEFFFFFF).
    const auto background = flatPixel (Colour (0xFEFFFFFF));
    // The stored alpha stays 0xFE even though the colour channels may shift when premultiplied.
    ASSERT_EQ (background.getAlpha(), 0xFE);

    // With corner size 0 the background is a plain rectangle; otherwise it is rounded with radius
    // cornerSize.
    if (cornerSize == 0)
    {
        // No stripes, no border: every pixel is the background colour, corners included.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                ASSERT_EQ (image.getPixelAt (x, y), background) << x << ", " << y;
    }
    else
    {
        // The rounded corners leave the image's corner pixels fully transparent, while the middles
        // of the edges are fully covered.
        EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
        EXPECT_EQ (image.getPixelAt (width - 1, height - 1).getAlpha(), 0);
        EXPECT_EQ (image.getPixelAt (width / 2, 0), background);
        EXPECT_EQ (image.getPixelAt (0, height / 2), background);
        // A tolerance of 1 per channel allows for rounding in anti-aliased edges between two
        // renders of the same shape.
        EXPECT_TRUE (imagesMatch (image,
                                  roundedReference (width, height, { 0.0f, 0.0f, (float) width, (float) height },
                                                    (float) cornerSize, Colour (0xFEFFFFFF)),
                                  1));
    }
}

// The 12-pixel corner on a 60 x 40 image checks a large radius on a small menu.
INSTANTIATE_TEST_SUITE_P (CornerSizes, MenuBackground,
                          ::testing::Values (BackgroundCase{ 0, 120, 80 }, BackgroundCase{ 6, 120, 80 },
                                             BackgroundCase{ 12, 60, 40 }));

class MenuHighlight : public ::testing::TestWithParam<int>
{
};

TEST_P (MenuHighlight, SpansTheItemLessTwoPixelsEachSideAndItsFullHeight)
{
    const int cornerSize = GetParam();
    CustomMenu menu (cornerSize);
    Item item;
    item.highlighted = true;

    // The item sits at x = 0 inside a taller image, so anything above or below it shows.
    const auto drawn = drawItem (menu.lookAndFeel, item, { 0, 10, 200, 24 }, 200, 44);

    // The box covers x 2 to 197 and the item's full 24 rows. Nothing is drawn in the 2-pixel
    // margins or above and below the item, and with empty text no glyph adds ink.
    EXPECT_EQ (inkBounds (drawn.image), Rectangle<int> (2, 10, 196, 24));

    if (cornerSize == 0)
    {
        for (int y = 10; y < 34; ++y)
            for (int x = 2; x < 198; ++x)
                ASSERT_EQ (drawn.image.getPixelAt (x, y).getARGB(), highlightBlue) << x << ", " << y;
    }
    else
    {
        // Rounded corners leave the box's own corner pixels transparent, while the middle of each
        // side edge is full highlight blue.
        EXPECT_EQ (drawn.image.getPixelAt (2, 10).getAlpha(), 0);
        EXPECT_EQ (drawn.image.getPixelAt (197, 33).getAlpha(), 0);
        EXPECT_EQ (drawn.image.getPixelAt (2, 22).getARGB(), highlightBlue);
        EXPECT_EQ (drawn.image.getPixelAt (197, 22).getARGB(), highlightBlue);
        // The highlight matches the framework's own rounded rectangle of radius cornerSize over
        // the inset box.
        EXPECT_TRUE (imagesMatch (
            drawn.image,
            roundedReference (200, 44, { 2.0f, 10.0f, 196.0f, 24.0f }, (float) cornerSize, Colour (highlightBlue)), 1));
    }
}

INSTANTIATE_TEST_SUITE_P (CornerSizes, MenuHighlight, ::testing::Values (0, 6));

struct SeparatorCase
{
    int cornerSize;
    Rectangle<int> area;
    // The dark row is at the area's y plus half its height, rounded down, minus one; the light row
    // is just below it.
    int darkRow, lightRow; // -1: no such row is drawn
    int left, right;       // columns left..right-1
};

class MenuSeparator : public ::testing::TestWithParam<SeparatorCase>
{
};

TEST_P (MenuSeparator, IsADarkAndALightRowInsetByCornerSize)
{
    const auto c = GetParam();
    CustomMenu menu (c.cornerSize);
    Item item;
    item.separator = true;
    item.text = "ignored";
    // Also sets text, which the separator must not draw either.
    item.highlighted = true; // a separator never shows the highlight

    const auto drawn = drawItem (menu.lookAndFeel, item, c.area, 120, 40);

    // Every pixel of the image is checked, so any stray text, highlight or extra row fails.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 120; ++x)
        {
            const bool inColumns = x >= c.left && x < c.right;
            auto expected = Colours::transparentBlack;

            // A translucent black row, then a translucent white row below it.
            if (inColumns && y == c.darkRow)
                expected = Colour (0x33000000);
            else if (inColumns && y == c.lightRow)
                expected = Colour (0x66FFFFFF);

            ASSERT_EQ (drawn.image.getPixelAt (x, y).getARGB(), expected.getARGB()) << x << ", " << y;
        }
}

// Traced: area y 20, height 7 gives the dark row 20 + 3 - 1 = 22 and the light row 23, with
// columns 10 + 3 = 13 up to 60 - 3 = 57. A 10-pixel width less 6 on each side leaves no column, so
// nothing is drawn.
INSTANTIATE_TEST_SUITE_P (Cases, MenuSeparator,
                          ::testing::Values (SeparatorCase{ 0, { 0, 0, 100, 10 }, 4, 5, 0, 100 },
                                             SeparatorCase{ 6, { 0, 0, 100, 10 }, 4, 5, 6, 94 },
                                             SeparatorCase{ 3, { 10, 20, 50, 7 }, 22, 23, 13, 57 },
                                             // 1 or 0 pixels high: the line starts one row above the area.
                                             SeparatorCase{ 6, { 0, 5, 100, 1 }, 4, 5, 6, 94 },
                                             SeparatorCase{ 6, { 0, 5, 100, 0 }, 4, -1, 6, 94 },
                                             // narrower than twice the inset: nothing is left to draw
                                             SeparatorCase{ 6, { 0, 0, 10, 10 }, -1, -1, 0, 0 }));

TEST (CustomMenuItem, InactiveTextTickAndArrowUseThirtyPercentOpacityButTheIconKeepsItsOwn)
{
    CustomMenu menu (0);
    auto& look = menu.lookAndFeel;
    look.fontHeight = 20;
    const Rectangle<int> area (0, 0, 200, 30);

    Item text, tick, arrow;
    text.text = "HHH";
    tick.ticked = true;
    arrow.subMenu = true;

    for (auto* item : { &text, &tick, &arrow })
    {
        item->active = true;
        const auto active = drawItem (look, *item, area).image;
        item->active = false;
        const auto inactive = drawItem (look, *item, area).image;

        // The most opaque pixel the active item draws.
        const auto full = maxAlpha (active);
        // The active drawing must be nearly opaque, so 30 percent of it is a clear, measurable
        // step.
        ASSERT_GT (full, 200);
        // Inactive text, tick and arrow are drawn at 0.3 of the active opacity, within 2 alpha
        // steps.
        EXPECT_NEAR (maxAlpha (inactive), full * 0.3, 2.0);
        // Only the opacity changes: the shape and position stay the same.
        EXPECT_EQ (inkBounds (inactive), inkBounds (active));
    }

    const auto icon = greenSquareIcon();
    Item withIcon;
    withIcon.icon = icon.get();
    withIcon.active = false;
    const auto drawn = drawItem (look, withIcon, area).image;
    const auto bounds = inkBounds (drawn);
    ASSERT_FALSE (bounds.isEmpty());
    const auto centre = drawn.getPixelAt (bounds.getCentreX(), bounds.getCentreY());
    // The inactive item's icon is still drawn fully opaque and in its own green.
    EXPECT_EQ (centre.getAlpha(), 255);
    EXPECT_TRUE (isGreen (centre)) << centre.toString();
}

TEST (CustomMenuItem, TickFillsTheIconColumnAndAnIconReplacesIt)
{
    CustomMenu menu (0);
    auto& look = menu.lookAndFeel;
    // Item (0, 0, 200, 24): text area (1, 1, 198, 22); icon column 22 * 5 / 4 = 27 wide,
    // less 3 on every side: (4, 4, 21, 16).
    const Rectangle<int> area (0, 0, 200, 24);
    const Rectangle<int> iconArea (4, 4, 21, 16);

    Item ticked;
    ticked.ticked = true;
    const auto tick = inkBounds (drawItem (look, ticked, area).image);
    ASSERT_FALSE (tick.isEmpty());
    // One pixel of slack on each side allows for the tick's anti-aliased edge.
    EXPECT_TRUE (iconArea.expanded (1).contains (tick)) << tick.toString();
    // The tick is scaled to nearly the column's 16-pixel height.
    EXPECT_GE (tick.getHeight(), 15) << "fitted to the column's height";
    EXPECT_NEAR (tick.toFloat().getCentreX(), iconArea.toFloat().getCentreX(), 1.0);

    const auto icon = greenSquareIcon();
    Item iconOnly;
    iconOnly.icon = icon.get();
    auto iconAndTick = iconOnly;
    iconAndTick.ticked = true;

    const auto withIcon = drawItem (look, iconOnly, area).image;
    const auto withIconAndTick = drawItem (look, iconAndTick, area).image;
    // With tolerance 0, the tick adds not a single pixel when an icon is present.
    EXPECT_TRUE (imagesMatch (withIconAndTick, withIcon, 0)) << "the tick must not be drawn over an icon";

    // Centred in the column and not enlarged: the 10 x 10 icon covers 10 pixels, or 11
    // where centring puts it on a half pixel.
    EXPECT_LE (inkBounds (withIcon).getWidth(), 11);
    // The icon is not scaled up to fill the 21 x 16 column.
    EXPECT_LE (inkBounds (withIcon).getHeight(), 11);
    EXPECT_NEAR (inkBounds (withIcon).toFloat().getCentreX(), iconArea.toFloat().getCentreX(), 1.0);
    EXPECT_NEAR (inkBounds (withIcon).toFloat().getCentreY(), iconArea.toFloat().getCentreY(), 1.0);
}

struct FontCase
{
    const char* name;
    bool withTypeface;
    // Decoded with String::fromUTF8 before drawing.
    const char* text; // UTF-8
    bool expectChosenTypeface;
};

class MenuItemFont : public ::testing::TestWithParam<FontCase>
{
};

// The chosen typeface is used only when the whole text is ASCII. Any other character, even one
// accented Latin letter, puts the whole item in the default sans-serif font.
TEST_P (MenuItemFont, AsciiTextUsesTheChosenTypefaceAndOtherTextTheDefault)
{
    const auto c = GetParam();
    CustomMenu menu (0);
    auto& look = menu.lookAndFeel;
    const auto chosen = Font (Font::getDefaultSerifFontName(), 10.0f, Font::plain).getTypefacePtr();
    // If the serif face were the default face, the two expected outcomes could not be told apart.
    ASSERT_NE (chosen->getName(), Font (10.0f).getTypefacePtr()->getName()) << "needs a face other than the default";

    if (c.withTypeface)
        look.typeface = chosen;

    Item item;
    item.text = String::fromUTF8 (c.text);
    // 30 pixels high: no cap below fontHeight 12.
    const auto drawn = drawItem (look, item, { 0, 0, 200, 30 });

    ASSERT_FALSE (drawn.glyphs.empty());

    // Every glyph is plain at fontHeight 12, whichever face is chosen.
    for (const auto& glyph : drawn.glyphs)
    {
        EXPECT_FLOAT_EQ (glyph.font.getHeight(), 12.0f);
        EXPECT_EQ (glyph.font.getStyleFlags(), Font::plain);

        if (c.expectChosenTypeface)
            EXPECT_EQ (glyph.font.getTypefaceName(), chosen->getName());
        else
            EXPECT_EQ (glyph.font.getTypefaceName(), Font::getDefaultSansSerifFontName());
    }
}

// Each test's name is taken from the case's name field.
INSTANTIATE_TEST_SUITE_P (Texts, MenuItemFont,
                          ::testing::Values (FontCase{ "ascii_with_typeface", true, "English", true },
                                             FontCase{ "simplified_with_typeface", true,
                                                       "\xe7\xae\x80\xe4\xbd\x93\xe4\xb8\xad\xe6\x96\x87", false },
                                             FontCase{ "mixed_with_typeface", true, "English \xe7\xb9\x81\xe9\xab\x94",
                                                       false },
                                             FontCase{ "accented_latin_with_typeface", true,
                                                       "Fran\xc3\xa7"
                                                       "ais",
                                                       false },
                                             FontCase{ "ascii_without_typeface", false, "English", false }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// The text font height is the smaller of fontHeight and itemHeight / 1.3.
TEST (CustomMenuItem, FontIsCappedAtItemHeightOverOnePointThreeAndShortcutIsSmallerAndRightAligned)
{
    CustomMenu menu (0);
    auto& look = menu.lookAndFeel;
    look.fontHeight = 16;
    Item item;
    item.text = "A";
    item.shortcut = "CtrlQ";

    struct Case
    {
        int itemHeight;
        float expectedHeight;
    };

    // Traced: 18 / 1.3 is about 13.85, below 16, so the height is capped; 30 / 1.3 is about 23.1,
    // so fontHeight 16 is kept.
    for (auto c : { Case{ 18, 18.0f / 1.3f }, Case{ 30, 16.0f } })
    {
        SCOPED_TRACE (c.itemHeight);
        const Rectangle<int> area (0, 0, 200, c.itemHeight);
        const auto drawn = drawItem (look, item, area);

        // "A" first, then the five shortcut glyphs.
        ASSERT_EQ (drawn.glyphs.size(), 6u);
        EXPECT_NEAR (drawn.glyphs[0].font.getHeight(), c.expectedHeight, 1e-3);
        EXPECT_FLOAT_EQ (drawn.glyphs[0].font.getHorizontalScale(), 1.0f);

        for (size_t i = 1; i < drawn.glyphs.size(); ++i)
        {
            // Shortcut glyphs are three quarters of the text height and drawn 0.95 as wide.
            EXPECT_NEAR (drawn.glyphs[i].font.getHeight(), c.expectedHeight * 0.75f, 1e-3);
            EXPECT_FLOAT_EQ (drawn.glyphs[i].font.getHorizontalScale(), 0.95f);
        }

        // Text area: 1 pixel in from the item, the icon column on the left, 3 pixels kept
        // free on the right.
        const auto textLeft = 1 + ((c.itemHeight - 2) * 5) / 4;
        // Traced: for height 18 the text starts at 1 + (16 * 5) / 4 = 21, and for height 30 at 1 +
        // (28 * 5) / 4 = 36; the right edge is 196 either way.
        const auto textRight = 199 - 3;
        const auto ink = inkBounds (drawn.image);
        EXPECT_GE (ink.getX(), textLeft);
        EXPECT_LE (ink.getX(), textLeft + 2);
        EXPECT_LE (ink.getRight(), textRight);
        // The shortcut is right-aligned, so the ink ends within 3 pixels of the text area's right
        // edge.
        EXPECT_GE (ink.getRight(), textRight - 3);
    }
}

TEST (CustomMenuItem, LongTextStaysOnOneLineInsideTheItem)
{
    CustomMenu menu (0);
    Item item;
    item.text = "A rather long menu item text that cannot fit into the width of this narrow item";
    const Rectangle<int> area (0, 0, 120, 24);
    // The image is wider than the item, so any text drawn past the item would show.
    const auto drawn = drawItem (menu.lookAndFeel, item, area, 200, 24);

    ASSERT_FALSE (drawn.glyphs.empty());

    // All glyphs share one baseline, so the text is not wrapped onto a second line.
    for (const auto& glyph : drawn.glyphs)
        EXPECT_FLOAT_EQ (glyph.transform.getTranslationY(), drawn.glyphs.front().transform.getTranslationY());

    // The text is clipped or fitted within the item's text area, 3 pixels short of its right edge.
    EXPECT_LE (inkBounds (drawn.image).getRight(), 119 - 3);
}

class SubMenuArrow : public ::testing::TestWithParam<int>
{
};

TEST_P (SubMenuArrow, IsATriangleAtTheRightSizedFromTheMenuFontNotTheCappedOne)
{
    CustomMenu menu (0);
    auto& look = menu.lookAndFeel;
    look.fontHeight = GetParam();
    Item item;
    item.subMenu = true;
    const Rectangle<int> area (0, 0, 200, 30);
    const auto drawn = drawItem (look, item, area);

    // The arrow's height is 0.6 of the ascent of the uncapped menu font, not of the font the text
    // was capped to.
    const auto arrowH = 0.6f * look.getPopupMenuFont().getAscent();
    // The arrow's left edge is at the text area's right edge, 199, less the arrow's height.
    const auto x = 199 - (int) arrowH;
    // The vertical centre of the text area, which starts at y 1 and is 28 pixels high.
    const auto cy = 1 + 28 / 2;
    // The arrow is 0.6 as wide as it is high.
    const Rectangle<float> expected ((float) x, (float) cy - arrowH * 0.5f, arrowH * 0.6f, arrowH);

    const auto ink = inkBounds (drawn.image).toFloat();
    EXPECT_NEAR (ink.getX(), expected.getX(), 1.0);
    EXPECT_NEAR (ink.getRight(), expected.getRight(), 1.0);
    EXPECT_NEAR (ink.getY(), expected.getY(), 1.0);
    EXPECT_NEAR (ink.getBottom(), expected.getBottom(), 1.0);
}

// 40 exceeds 30 / 1.3, so the text font is capped but the arrow is not.
INSTANTIATE_TEST_SUITE_P (FontHeights, SubMenuArrow, ::testing::Values (12, 40));

TEST (CustomMenuItem, TextColourIsTheItemsOwnUnlessHighlighted)
{
    CustomMenu menu (0);
    auto& look = menu.lookAndFeel;
    look.fontHeight = 20;
    const Rectangle<int> area (0, 0, 200, 30);
    // Starts at x 30, right of the tick and icon area, so only text ink is measured.
    const auto textRegion = Rectangle<int> (30, 0, 170, 30);

    // Returns the most opaque pixel in the region, which is fully covered text and not an
    // anti-aliased edge.
    const auto strongestInk = [&] (const Image& image)
    {
        Colour best;

        for (int y = textRegion.getY(); y < textRegion.getBottom(); ++y)
            for (int x = textRegion.getX(); x < textRegion.getRight(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > best.getAlpha())
                    best = image.getPixelAt (x, y);

        return best;
    };

    Item item;
    item.text = "HHH";
    // With no item colour, text uses the look's text colour.
    EXPECT_EQ (strongestInk (drawItem (look, item, area).image), look.findColour (PopupMenu::textColourId));

    item.colour = Colours::red;
    // An item colour replaces the text colour.
    EXPECT_EQ (strongestInk (drawItem (look, item, area).image), Colours::red);

    // Highlighted: blue box, text in the highlighted text colour, the item colour unused.
    item.highlighted = true;
    const auto highlighted = drawItem (look, item, area).image;
    const auto highlightText = look.findColour (PopupMenu::highlightedTextColourId);
    bool sawHighlightText = false;

    for (int y = textRegion.getY(); y < textRegion.getBottom(); ++y)
        for (int x = textRegion.getX(); x < textRegion.getRight() - 4; ++x)
        {
            const auto c = highlighted.getPixelAt (x, y);
            // Any pixel with red above 128 and green below 100 counts as red text; the highlight
            // blue (red 0x32) never trips this.
            ASSERT_FALSE (c.getRed() > 128 && c.getGreen() < 100) << "red text at " << x << ", " << y;
            sawHighlightText = sawHighlightText || c == highlightText;
        }

    // At least one pixel must be exactly the highlighted text colour, so highlighted text is still
    // drawn.
    EXPECT_TRUE (sawHighlightText);
}

// The framework logs an assertion when a look is destroyed while a menu still refers to
// it. That log shows both that the menu installed its look and that it let go of it in time.
TEST (CustomMenu, InstallsItsLookForItsWholeLifeAndDetachesItBeforeDestroyingIt)
{
#if ! (JUCE_DEBUG || JUCE_LOG_ASSERTIONS)
    // The test relies on the assertion log, so without assertions it has nothing to observe.
    GTEST_SKIP() << "assertions are compiled out";
#endif
    // Captures stderr while the action runs and reports whether the framework's assertion text
    // appeared in it.
    const auto assertionsLoggedBy = [] (auto&& action)
    {
        ::testing::internal::CaptureStderr();
        action();
        return String (::testing::internal::GetCapturedStderr()).contains ("JUCE Assertion failure");
    };

    // A menu with an item and a chosen typeface, destroyed normally, logs no assertion.
    EXPECT_FALSE (assertionsLoggedBy (
        []
        {
            CustomMenu menu (6);
            menu.addItem (1, "English");
            menu.lookAndFeel.typeface = Font (10.0f).getTypefacePtr();
        }));

    // A plain copy takes the installed look along; destroying the CustomMenu first leaves
    // the copy referring to a dead look, which the framework reports.
    std::unique_ptr<PopupMenu> copy;
    EXPECT_TRUE (assertionsLoggedBy (
        [&]
        {
            CustomMenu menu (6);
            // The copy outlives the CustomMenu and still refers to its look when that look is
            // destroyed.
            copy = std::make_unique<PopupMenu> (menu);
        }));
}
