/*
 * Tests four picture-based widgets: ImageKnob, VImageSlider, TextButtonWithIcon and VolumeBar.
 * Each test builds its pictures as PNG bytes with pngBytes and renders the widget offscreen with
 * render. It then compares single pixels with the colours expected, where 0 means nothing was
 * drawn there. Colour choices are checked by giving each state or id a distinct opaque colour.
 * Layout rules are checked by placing pixels just inside and just outside the expected edges.
 */
#include "toolkit/widgets/ImageKnob.h"
#include "toolkit/widgets/TextButtonWithIcon.h"
#include "toolkit/widgets/VImageSlider.h"
#include "toolkit/widgets/VolumeBar.h"

#include "WidgetTestSupport.h"

using namespace juce;
using widget_test::isBlank;
using widget_test::pixel;
using widget_test::pngBytes;
using widget_test::render;

namespace
{
// A reference cast, so a look without the slider methods throws std::bad_cast rather than
// returning null.
Slider::LookAndFeelMethods& sliderLook (Slider& slider)
{
    return dynamic_cast<Slider::LookAndFeelMethods&> (slider.getLookAndFeel());
}
} // namespace

//==============================================================================
TEST (ImageKnob, PicksTheNearestFrameRoundingHalvesUp)
{
    // Five distinct reds, so a single pixel tells which frame was drawn.
    const uint32 colours[] = { 0xFF100000, 0xFF200000, 0xFF300000, 0xFF400000, 0xFF500000 };
    std::vector<MemoryBlock> pictures;
    Array<ImageKnob::Frame> frames;

    for (auto c : colours)
        pictures.push_back (pngBytes (8, 8, Colour (c)));

    // The frames point into the PNG blocks, so pictures is filled completely first and must live
    // as long as the knob.
    for (auto& p : pictures)
        frames.add ({ p.getData(), (int) p.getSize() });

    ImageKnob knob (frames);
    knob.setSize (20, 30);

    const struct
    {
        double value;
        int frame;
    } cases[] = { { 0.0, 0 }, { 12.4, 0 }, { 12.5, 1 }, { 60.0, 2 }, { 62.5, 3 }, { 100.0, 4 } };

    for (const auto& c : cases)
    {
        knob.setValue (c.value, dontSendNotification);
        const auto image = render (knob);
        EXPECT_EQ (pixel (image, 10, 10), colours[c.frame]) << c.value;
        // The knob is 20 by 30 and the frame fills a 20 by 20 square at the top, so row 25 stays
        // empty.
        EXPECT_EQ (pixel (image, 10, 25), 0u) << "the picture fills a width-sized square only";
    }
}

TEST (ImageKnob, NeedsAtLeastTwoFrames)
{
    const auto picture = pngBytes (8, 8, Colours::red);
    ImageKnob knob (Array<ImageKnob::Frame> { { picture.getData(), (int) picture.getSize() } });
    knob.setSize (20, 20);
    knob.setValue (100.0);
    // With a single frame nothing is drawn, even at the maximum.
    EXPECT_TRUE (isBlank (render (knob)));
}

TEST (ImageKnob, IsSetUpAsAPlainRotaryKnob)
{
    ImageKnob knob (1);
    EXPECT_EQ (knob.getMinimum(), 0.0);
    EXPECT_EQ (knob.getMaximum(), 100.0);
    EXPECT_EQ (knob.getInterval(), 0.0);
    EXPECT_EQ (knob.getSliderStyle(), Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (knob.getTextBoxPosition(), Slider::NoTextBox);
    // The popup placement is compared with the value as it stands.
    EXPECT_EQ (sliderLook (knob).getSliderPopupPlacement (knob), 2);
    EXPECT_NE (dynamic_cast<DropShadowEffect*> (knob.getComponentEffect()), nullptr);
    // The constructor taking frames, with none given, sets no drop shadow; the int constructor
    // sets one.
    EXPECT_EQ (ImageKnob (Array<ImageKnob::Frame>()).getComponentEffect(), nullptr);
}

TEST (ImageKnob, DrawnStyleShowsADiscWithARotatedPointer)
{
    // The background, disc and pointer colours of the drawn style.
    constexpr uint32 white = 0xFFFFFFFF, disc = 0xFFD7D7D7, pointer = 0xFF4A4A4A;
    ImageKnob knob (1);
    knob.setSize (64, 64);

    // Halfway the angle is a full turn: the pointer stands upright above the centre.
    knob.setValue (50.0);
    auto image = render (knob);
    EXPECT_EQ (pixel (image, 1, 1), white);
    EXPECT_EQ (pixel (image, 32, 50), disc);
    // The centre is at 32,32, so 32,15 lies 17 pixels straight above it, on the upright pointer.
    EXPECT_EQ (pixel (image, 32, 15), pointer);
    // At the half-way value, the lower-left point is plain disc.
    EXPECT_EQ (pixel (image, 24, 43), disc);

    // At the minimum it is turned by the start angle (216 degrees) to the lower left.
    knob.setValue (0.0);
    image = render (knob);
    EXPECT_EQ (pixel (image, 32, 15), disc);
    EXPECT_EQ (pixel (image, 24, 43), pointer);

    ImageKnob nothing (2);
    nothing.setSize (64, 64);
    // Built with 2, the knob draws nothing at all.
    EXPECT_TRUE (isBlank (render (nothing)));
}

//==============================================================================
namespace
{
struct ImageSlider : ::testing::Test
{
    static constexpr uint32 thumbColour = 0xFFE01010, trackColour = 0xFF10E010;
    MemoryBlock thumb = pngBytes (64, 32, Colour (thumbColour));
    // Range 0 to 10, value 0, the thumb picture, a track colour and no second picture.
    VImageSlider slider { 0.0, 10.0, 0.0, thumb.getData(), (int) thumb.getSize(), trackColour, nullptr, 0 };
};
} // namespace

TEST_F (ImageSlider, KeepsHalfAThumbFreeAtEachEnd)
{
    slider.setSize (40, 200);
    // The 64 by 32 thumb scaled to the 40-pixel width is 20 high, so half of it, 10 rows, is kept
    // free at each end: y 10, height 180.
    EXPECT_EQ (sliderLook (slider).getSliderLayout (slider).sliderBounds, Rectangle<int> (0, 10, 40, 180));

    slider.setValue (10.0);
    auto image = render (slider);

    // At the maximum the thumb fills rows 0 to 19 at the top.
    for (int y = 0; y < 20; ++y)
        EXPECT_EQ (pixel (image, 2, y), thumbColour) << y; // thumb 20 high at the top

    EXPECT_EQ (pixel (image, 2, 21), 0u);
    EXPECT_EQ (pixel (image, 20, 100), trackColour);
    // The track is 30 % of 40, that is 12 pixels centred around x = 20, so x = 10 lies outside it.
    EXPECT_EQ (pixel (image, 10, 100), 0u); // the track is the middle 30 % only

    slider.setValue (0.0);
    image = render (slider);
    // At the minimum the thumb fills rows 180 to 199.
    EXPECT_EQ (pixel (image, 2, 180), thumbColour);
    EXPECT_EQ (pixel (image, 2, 199), thumbColour);
    EXPECT_EQ (pixel (image, 2, 178), 0u);
}

TEST_F (ImageSlider, DrawsNothingWhenTheThumbWouldBeTallerThanTheControl)
{
    // A 20-row thumb in a 19-row control leaves nothing drawn; at 21 rows it is drawn.
    slider.setSize (40, 19); // the thumb would be 20 high
    EXPECT_TRUE (isBlank (render (slider)));

    slider.setSize (40, 21);
    EXPECT_FALSE (isBlank (render (slider)));
}

TEST_F (ImageSlider, SecondPictureReplacesTheFirst)
{
    const auto second = pngBytes (10, 30, Colours::blue);
    VImageSlider both (0.0, 1.0, 0.0, thumb.getData(), (int) thumb.getSize(), 0, second.getData(),
                       (int) second.getSize());
    // The second picture, 10 by 30, is the one kept.
    EXPECT_EQ (both.getImage().getBounds(), Rectangle<int> (0, 0, 10, 30));
    EXPECT_EQ (slider.getImage().getBounds(), Rectangle<int> (0, 0, 64, 32));
    // The single-picture slider keeps its first picture, its track colour and the vertical style.
    EXPECT_EQ (slider.getTrackColour().getARGB(), trackColour);
    EXPECT_EQ (slider.getSliderStyle(), Slider::LinearVertical);
}

TEST (ImageSliderTrace, WritesItsSetUpCallsToStandardOutput)
{
    const Image picture (Image::ARGB, 12, 34, true, SoftwareImageType());

    ::testing::internal::CaptureStdout();
    {
        VImageSlider slider;
        slider.setTopLeftPosition (5, 6);
        // The slider takes the picture's size and keeps its position.
        slider.setImage (picture, false, true);
        EXPECT_EQ (slider.getBounds(), Rectangle<int> (5, 6, 12, 34));
        slider.setBgImage (picture, true);
        // Setting a background picture leaves the track colour at 0.
        EXPECT_EQ (slider.getTrackColour().getARGB(), 0u);
    }
    // Construction, setImage and setBgImage each print one line.
    EXPECT_EQ (::testing::internal::GetCapturedStdout(), "init\nsetImage\nsetBgImage\n");
}

//==============================================================================
namespace
{
struct IconButton : ::testing::Test
{
    TextButtonWithIcon button;

    IconButton()
    {
        button.setSize (60, 30);

        // Every id from fillNormalColourId to outlineDisabledColourId gets a colour, so the ids
        // are walked as one consecutive range.
        for (int id = TextButtonWithIcon::fillNormalColourId; id <= TextButtonWithIcon::outlineDisabledColourId; ++id)
            button.setColour (id, Colour (colourFor (id)));
    }

    // A distinct opaque colour for each id.
    static uint32 colourFor (int id) { return 0xFF000000 | (uint32) ((id & 0xF) * 0x101010); }
};
} // namespace

TEST_F (IconButton, ChoosesColoursByTheFirstStateThatApplies)
{
    using B = TextButtonWithIcon;

    // Precedence as the cases show it: disabled before down or toggled, those before focused, and
    // focused before normal.
    const struct
    {
        const char* state;
        bool enabled, focused, toggled, down;
        int fill, text, outline;
    } cases[] = {
        { "normal", true, false, false, false, B::fillNormalColourId, B::textNormalColourId, B::outlineNormalColourId },
        { "focused", true, true, false, false, B::fillFocusedColourId, B::textFocusedColourId,
          B::outlineFocusedColourId },
        { "toggled", true, true, true, false, B::fillDownColourId, B::textDownColourId, B::outlineDownColourId },
        { "down", true, true, false, true, B::fillDownColourId, B::textDownColourId, B::outlineDownColourId },
        { "disabled", false, true, true, true, B::fillDisabledColourId, B::textDisabledColourId,
          B::outlineDisabledColourId },
    };

    for (const auto& c : cases)
    {
        button.setEnabled (c.enabled);

        if (c.focused)
            button.focusGained (Component::focusChangedDirectly);
        else
            button.focusLost (Component::focusChangedDirectly);

        button.setToggleState (c.toggled, dontSendNotification);
        button.setState (c.down ? Button::buttonDown : Button::buttonNormal);

        const auto image = render (button);
        EXPECT_EQ (pixel (image, 20, 15), colourFor (c.fill)) << c.state;
        // Point 40,12 lies on the drop-down triangle, which takes the text colour.
        EXPECT_EQ (pixel (image, 40, 12), colourFor (c.text)) << c.state << ": the drop-down triangle";

        // The fill covers the inner half of the outline: only its outer half shows, on row 0,
        // semi-transparent (so compared with a little tolerance).
        const auto edge = image.getPixelAt (30, 0);
        const auto expected = Colour (colourFor (c.outline));
        EXPECT_GT (edge.getAlpha(), 0) << c.state;
        EXPECT_NEAR (edge.getRed(), expected.getRed(), 3) << c.state;
        EXPECT_NEAR (edge.getBlue(), expected.getBlue(), 3) << c.state;
    }
}

TEST_F (IconButton, DefaultColoursComeFromTheLook)
{
    TextButtonWithIcon plain;
    const LookAndFeel_V2 v2;

    // The normal and down fills and the normal text take LookAndFeel_V2's button colours; the
    // disabled colours are fixed greys and the focused outline is transparent.
    EXPECT_EQ (plain.findColour (TextButtonWithIcon::fillNormalColourId), v2.findColour (TextButton::buttonColourId));
    EXPECT_EQ (plain.findColour (TextButtonWithIcon::fillDownColourId), v2.findColour (TextButton::buttonOnColourId));
    EXPECT_EQ (plain.findColour (TextButtonWithIcon::textNormalColourId),
               v2.findColour (TextButton::textColourOffId));
    EXPECT_EQ (plain.findColour (TextButtonWithIcon::fillDisabledColourId).getARGB(), 0xFFEEEEEEu);
    EXPECT_EQ (plain.findColour (TextButtonWithIcon::textDisabledColourId).getARGB(), 0xFFDDDDDDu);
    EXPECT_EQ (plain.findColour (TextButtonWithIcon::outlineFocusedColourId).getARGB(), 0u);
}

TEST_F (IconButton, WithoutArrowTheCaptionAreaIsFilled)
{
    button.setShowArrow (false);
    // With no arrow, the triangle's place shows the normal fill.
    EXPECT_EQ (pixel (render (button), 40, 12),
               colourFor (TextButtonWithIcon::fillNormalColourId));
}

TEST_F (IconButton, CaptionFontScalesWithHeightDownToTwelve)
{
    auto& look = dynamic_cast<Button::LookAndFeelMethods&> (button.getLookAndFeel());
    button.setButtonText ("Hello");

    // The caption font is 0.6 of the height: 30 gives 18, and 15 gives 9, raised to the minimum of
    // 12; with the share at 0.5, 40 gives 20.
    EXPECT_FLOAT_EQ (look.getTextButtonFont (button, 30).getHeight(), 18.0f);
    EXPECT_FLOAT_EQ (look.getTextButtonFont (button, 15).getHeight(), 12.0f);
    button.setFontHeightRatio (0.5f);
    EXPECT_FLOAT_EQ (look.getTextButtonFont (button, 40).getHeight(), 20.0f);

    // The button's typeface serves pure ASCII captions only.
    const auto typeface = Font().getTypefacePtr();
    button.setTypeface (typeface);
    EXPECT_EQ (look.getTextButtonFont (button, 30).getTypefacePtr(), typeface);
    // A caption with non-ASCII characters falls back to the default sans-serif typeface.
    button.setButtonText (String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f"));
    EXPECT_EQ (look.getTextButtonFont (button, 30).getTypefaceName(), Font::getDefaultSansSerifFontName());
}

TEST_F (IconButton, FittedTextSetsTheWidthWithinItsLimits)
{
    button.setWidthLimits (50, 200);
    button.setTopLeftPosition (3, 4);

    button.setTextFitted ("W");
    // "W" is narrower than the 50-pixel minimum, so the width is 50; position and height stay.
    EXPECT_EQ (button.getBounds(), Rectangle<int> (3, 4, 50, 30));

    const String medium ("Medium caption");
    button.setTextFitted (medium);
    // Between the limits, the width is the caption's width in an 18-pixel font, that is 0.6 of the
    // 30-pixel height.
    EXPECT_EQ (button.getWidth(), Font (18.0f).getStringWidth (medium));
    EXPECT_EQ (button.getButtonText(), medium);

    button.setTextFitted (String::repeatedString ("Long ", 40));
    // A caption wider than 200 is held at the maximum.
    EXPECT_EQ (button.getWidth(), 200);

    // The same caption again changes nothing, not even a width set in between.
    button.setSize (77, 30);
    button.setTextFitted (String::repeatedString ("Long ", 40));
    EXPECT_EQ (button.getWidth(), 77);

    button.setWidthLimits (0, 0);
    button.setTextFitted ("Other");
    // With both limits at zero, fitting leaves the width as it is.
    EXPECT_EQ (button.getWidth(), 77);
}

TEST (IconButtonConstructor, StoresCaptionListenerAndColours)
{
    struct Clicks : Button::Listener
    {
        void buttonClicked (Button*) override { ++count; }
        int count = 0;
    } clicks;

    // The first colour goes to all four outlines, the second to every text colour except disabled,
    // and the next three to the normal, focused and down fills.
    TextButtonWithIcon button ("Go", &clicks, 0.25f, false, 0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004,
                               0xFF000005);
    EXPECT_EQ (button.getButtonText(), String ("Go"));

    using B = TextButtonWithIcon;
    const std::pair<int, uint32> expected[] = {
        { B::outlineNormalColourId, 0xFF000001 }, { B::outlineDownColourId, 0xFF000001 },
        { B::outlineFocusedColourId, 0xFF000001 }, { B::outlineDisabledColourId, 0xFF000001 },
        { B::textNormalColourId, 0xFF000002 }, { B::textDownColourId, 0xFF000002 },
        { B::textFocusedColourId, 0xFF000002 }, { B::textDisabledColourId, 0xFFDDDDDD },
        { B::fillNormalColourId, 0xFF000003 }, { B::fillFocusedColourId, 0xFF000004 },
        { B::fillDownColourId, 0xFF000005 }, { B::fillDisabledColourId, 0xFFEEEEEE },
    };

    for (const auto& [id, colour] : expected)
        EXPECT_EQ (button.findColour (id).getARGB(), colour) << std::hex << id;

    button.triggerClick();
    // The click is delivered through the message loop, so the loop runs for 50 ms before the count
    // is read.
    MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (clicks.count, 1);
}

//==============================================================================
TEST (VolumeBar, RevealsTheBottomShareOfThePicture)
{
    // 40 rows: 30 blue above 10 green; drawn stretched to 100 rows.
    const auto bytes = pngBytes (10, 40, Colours::blue, 30, Colours::lime);
    VolumeBar bar;
    bar.setImage (ImageCache::getFromMemory (bytes.getData(), (int) bytes.getSize()));
    bar.setSize (10, 100);

    // The level is kept as the label's text, in the form "0.250000".
    bar.setLevel (0.25f, dontSendNotification);
    EXPECT_EQ (bar.getText(), String ("0.250000"));
    EXPECT_FLOAT_EQ (bar.getLevel(), 0.25f);

    // The picture is stretched to 100 rows, blue on rows 0 to 74 and green on 75 to 99; a level of
    // 0.25 shows the bottom 25 rows only.
    auto image = render (bar);
    EXPECT_EQ (pixel (image, 5, 74), 0u);
    EXPECT_EQ (pixel (image, 5, 76), Colours::lime.getARGB());
    EXPECT_EQ (pixel (image, 5, 99), Colours::lime.getARGB());

    bar.setLevel (1.0f, dontSendNotification);
    image = render (bar);
    EXPECT_EQ (pixel (image, 5, 10), Colours::blue.getARGB());
    EXPECT_EQ (pixel (image, 5, 90), Colours::lime.getARGB());

    bar.setLevel (0.0f, dontSendNotification);
    // At level 0 nothing is drawn.
    EXPECT_TRUE (isBlank (render (bar)));
}

// Levels outside 0..1 are limited before they become pixels: above 1 the whole picture in
// place (not shifted up out of the bar), below 0 or not a number nothing, and a huge level no
// overflowing conversion.
TEST (VolumeBar, LevelsOutsideZeroToOneAreLimitedBeforeDrawing)
{
    const auto bytes = pngBytes (10, 40, Colours::blue, 30, Colours::lime);
    const auto picture = ImageCache::getFromMemory (bytes.getData(), (int) bytes.getSize());

    // The level is set as text, so values that are out of range or not numbers can be passed.
    const auto drawn = [&] (const String& text)
    {
        VolumeBar bar;
        bar.setImage (picture);
        bar.setSize (10, 100);
        bar.setText (text, dontSendNotification);
        return render (bar);
    };

    // The whole picture at level 1, used as the reference for every row.
    const auto full = drawn ("1");
    ASSERT_EQ (pixel (full, 5, 0), Colours::blue.getARGB());
    ASSERT_EQ (pixel (full, 5, 99), Colours::lime.getARGB());

    const struct
    {
        const char* text;
        bool whole; // false: nothing drawn
    } cases[] = {
        { "1.5", true },   { "2", true },     { "1e30", true }, { "inf", true },
        { "-0.5", false }, { "-inf", false }, { "nan", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto image = drawn (c.text);

        if (! c.whole)
        {
            EXPECT_TRUE (isBlank (image));
            continue;
        }

        for (int y = 0; y < 100; ++y)
            ASSERT_EQ (pixel (image, 5, y), pixel (full, 5, y)) << "row " << y;
    }
}

TEST (VolumeBar, ScaledBoundsRescaleThePictureOnce)
{
    const auto bytes = pngBytes (10, 40, Colours::blue, 30, Colours::lime);
    VolumeBar bar;
    bar.setImage (ImageCache::getFromMemory (bytes.getData(), (int) bytes.getSize()));
    // Scaled bounds are applied as given, and the look's picture is resized to them once, to 20 by
    // 100.
    bar.setBoundsScaled (2, 3, 20, 100);
    EXPECT_EQ (bar.getBounds(), Rectangle<int> (2, 3, 20, 100));

    auto& look = dynamic_cast<VolumeBar::LookAndFeelLocal&> (bar.getLookAndFeel());
    EXPECT_EQ (look.image.getBounds(), Rectangle<int> (0, 0, 20, 100));

    bar.setLevel (0.5f, dontSendNotification);
    const auto image = render (bar);
    // At 0.5, rows 50 to 99 show: row 49 is empty, row 60 falls in the blue part (rows 0 to 74)
    // and row 90 in the green part.
    EXPECT_EQ (pixel (image, 10, 49), 0u);
    EXPECT_EQ (pixel (image, 10, 60), Colours::blue.getARGB());
    EXPECT_EQ (pixel (image, 10, 90), Colours::lime.getARGB());
}
