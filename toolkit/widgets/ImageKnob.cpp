/*
 * Sets a slider up as a 0 to 100 rotary knob without a text box and hands its drawing to a nested
 * look. Style 0 picks one picture from the frame list by value. Style 1 draws a grey disc whose
 * pointer turns through the slider's rotary angles, with a drop shadow that the look hands out as
 * the slider effect.
 */
#include "toolkit/widgets/ImageKnob.h"

#include <cmath>

namespace juce
{
ImageKnob::ImageKnob (const Array<Frame>& frames)
{
    lookAndFeel.frames = frames;
    lookAndFeel.style = 0;
    setUp();
}

ImageKnob::ImageKnob (int style)
{
    lookAndFeel.style = style;
    shadow.setShadowProperties (DropShadow (Colours::black.withAlpha (0.5f), 3, {}));
    lookAndFeel.effect = &shadow;
    setUp();
}

// Clears the effect and the look before the shadow and look members are destroyed, so the slider
// never points at them afterwards.
ImageKnob::~ImageKnob()
{
    setComponentEffect (nullptr);
    setLookAndFeel (nullptr);
}

void ImageKnob::setUp()
{
    setLookAndFeel (&lookAndFeel);
    setRange (0.0, 100.0, 0.0);
    setSliderStyle (Slider::RotaryHorizontalVerticalDrag);
    setTextBoxStyle (Slider::NoTextBox, false, 80, 20);
}

void ImageKnob::LookAndFeelLocal::drawRotarySlider (Graphics& g, int, int, int width, int height,
                                                    float sliderPosProportional, float rotaryStartAngle,
                                                    float rotaryEndAngle, Slider& slider)
{
    if (style == 0)
        drawFrame (g, width, slider);
    else if (style == 1)
        drawKnob (g, width, height, rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle));
}

int ImageKnob::LookAndFeelLocal::getSliderPopupPlacement (Slider&)
{
    return BubbleComponent::below;
}

void ImageKnob::LookAndFeelLocal::drawFrame (Graphics& g, int width, Slider& slider)
{
    const auto numFrames = frames.size();

    if (numFrames < 2)
        return;

    // The slider's own value rather than the drawn position, rounded half away from zero.
    const auto proportion = (slider.getValue() - slider.getMinimum()) / (slider.getMaximum() - slider.getMinimum());
    // With five frames and a range of 0 to 100, value 60 gives 0.6 × 4 = 2.4, so frame 2; value
    // 62.5 gives 2.5, so frame 3.
    const auto index = std::round (proportion * (numFrames - 1));

    // Written so that a NaN (empty range) also fails the test.
    if (! (index >= 0.0 && index < (double) numFrames))
        return;

    const auto& frame = frames.getReference ((int) index);
    const auto picture = ImageCache::getFromMemory (frame.data, frame.size);

    // The picture is scaled into a width × width square at the top left, whatever the knob's
    // height.
    if (picture.isValid())
        g.drawImage (picture, 0, 0, width, width, 0, 0, picture.getWidth(), picture.getHeight());
}

void ImageKnob::LookAndFeelLocal::drawKnob (Graphics& g, int width, int height, float angle)
{
    g.fillAll (Colour (0xFFFFFFFF));

    // For a 64 × 64 knob, b is 4. The disc spans 8 to 56, and the pointer is 8 × 20 at x 28, y 8,
    // centred horizontally and rotated about the knob's centre.
    const auto b = width * 4 / 64;
    g.setColour (Colour (0xFFD7D7D7));
    g.fillEllipse ((float) (2 * b), (float) (2 * b), (float) (width - 4 * b), (float) (height - 4 * b));

    const auto w = (float) width;
    const auto h = (float) height;
    Path pointer;
    pointer.addRectangle (w * 0.4375f, h * 0.0625f + (float) b, w * 8.0f / 64.0f, h * 20.0f / 64.0f);
    g.setColour (Colour (0xFF4A4A4A));
    g.fillPath (pointer, AffineTransform::rotation (angle, w * 0.5f, h * 0.5f));
}
} // namespace juce
