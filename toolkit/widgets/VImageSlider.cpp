/*
 * Makes a vertical linear slider without a text box. Its nested look draws a rounded track in the
 * track colour and a thumb picture scaled to the control's width, centred on the slider position.
 * getSliderLayout narrows the travel by the thumb's height so the thumb stays inside the control.
 * Both look methods fall back to LookAndFeel_V2 for other sliders.
 */
#include "toolkit/widgets/VImageSlider.h"

#include <cmath>
#include <cstdio>

namespace juce
{
namespace
{
void trace (const char* line)
{
    std::printf ("%s\n", line);
    std::fflush (stdout);
}

// A null pointer or zero size gives an empty image, which the constructor does not store.
Image loadPicture (const void* data, int size)
{
    return data != nullptr && size != 0 ? ImageCache::getFromMemory (data, size) : Image();
}
} // namespace

VImageSlider::VImageSlider()
{
    init();
}

VImageSlider::VImageSlider (double minimum, double maximum, double interval, const void* thumbData,
                            int thumbDataSize, uint32 newTrackColour, const void* secondData, int secondDataSize)
{
    init();
    setRange (minimum, maximum, interval);

    if (auto first = loadPicture (thumbData, thumbDataSize); first.isValid())
        thumb = first;

    if (auto second = loadPicture (secondData, secondDataSize); second.isValid())
        thumb = second;

    setTrackColour (Colour (newTrackColour));
}

VImageSlider::~VImageSlider()
{
    setLookAndFeel (nullptr);
}

void VImageSlider::init()
{
    setLookAndFeel (&lookAndFeel);
    setSliderStyle (Slider::LinearVertical);
    setTextBoxStyle (Slider::NoTextBox, false, 80, 20);
    trace ("init");
    // Transparent until a colour is set, so the track is invisible by default.
    trackColour = Colour (0x00000000);
}

void VImageSlider::setImage (const Image& newThumb, bool repaintNow, bool resizeToImage)
{
    trace ("setImage");
    thumb = newThumb;

    // Resizes to the picture's own pixel size; an empty image keeps the current size.
    if (resizeToImage && thumb.isValid())
        setSize (thumb.getWidth(), thumb.getHeight());

    if (repaintNow)
        repaint();
}

void VImageSlider::setBgImage (const Image& newBackground, bool repaintNow)
{
    trace ("setBgImage");
    background = newBackground;

    if (repaintNow)
        repaint();
}

void VImageSlider::setTrackColour (Colour newColour)
{
    trackColour = newColour;
    repaint();
}

Slider::SliderLayout VImageSlider::LookAndFeelLocal::getSliderLayout (Slider& slider)
{
    auto* owner = dynamic_cast<VImageSlider*> (&slider);

    if (owner == nullptr)
        return LookAndFeel_V2::getSliderLayout (slider);

    const auto& picture = owner->thumb;
    const auto width = slider.getWidth();

    // Without a thumb there is nothing to keep inside the control.
    const auto thumbHeight = picture.isValid()
                                 ? (int) ((double) width * ((double) picture.getHeight() / picture.getWidth()))
                                 : 0;

    // For example, width 40 and an 80 × 20 picture give thumb height 10, so in a 200-high control
    // the positions run from 5 to 195 and half the thumb never leaves the control.
    Slider::SliderLayout layout;
    layout.sliderBounds = { 0, thumbHeight / 2, width, slider.getHeight() - thumbHeight };
    return layout;
}

void VImageSlider::LookAndFeelLocal::drawLinearSlider (Graphics& g, int x, int y, int width, int height,
                                                       float sliderPos, float minSliderPos, float maxSliderPos,
                                                       const Slider::SliderStyle style, Slider& slider)
{
    auto* owner = dynamic_cast<VImageSlider*> (&slider);

    if (owner == nullptr)
    {
        LookAndFeel_V2::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style,
                                          slider);
        return;
    }

    const auto& picture = owner->thumb;
    const auto controlWidth = slider.getWidth();
    const auto controlHeight = slider.getHeight();

    // The product is the scaled thumb height over the control height. A 40 × 30 control with a 20
    // × 20 picture gives 40 / 30 > 1, so neither the track nor the thumb is drawn.
    if (picture.isValid()
        && ((double) controlWidth / controlHeight) * ((double) picture.getHeight() / picture.getWidth()) > 1.0)
        return; // the thumb would be taller than the control

    const auto w = (float) width;
    g.setColour (owner->trackColour);
    // The track takes the middle 30 % of the width, with a corner radius of half its width so both
    // ends are round.
    g.fillRoundedRectangle (w * 0.35f, (float) y, w * 0.3f, (float) height, w * 0.15f);

    if (! picture.isValid())
        return;

    // Integer arithmetic truncates the height, and floor keeps the top edge at or above the exact
    // centred position.
    const auto thumbHeight = picture.getHeight() * controlWidth / picture.getWidth();
    g.drawImage (picture, 0, (int) std::floor (sliderPos - (float) thumbHeight * 0.5f), controlWidth, thumbHeight, 0,
                 0, picture.getWidth(), picture.getHeight());
}
} // namespace juce
