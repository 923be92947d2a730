#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace juce
{
/** A vertical slider whose thumb is a picture scaled to the control's width, over a thin
    rounded track. Its set-up calls write "init", "setImage" and "setBgImage" lines to
    standard output as a trace for the applications that use it. */
class VImageSlider : public Slider
{
public:
    VImageSlider();

    /** Range, thumb picture bytes (ignored when null or empty), track colour (ARGB) and a
        second picture that, when given, replaces the first as the thumb. */
    VImageSlider (double minimum, double maximum, double interval, const void* thumbData, int thumbDataSize,
                  uint32 trackColour, const void* secondData, int secondDataSize);

    ~VImageSlider() override;

    /** Installs the look, the vertical style without text box, and a transparent track. */
    void init();

    /** With resizeToImage and a valid picture the control takes the picture's size. */
    void setImage (const Image& newThumb, bool repaintNow, bool resizeToImage);

    /** Stored for the owner; not drawn. */
    void setBgImage (const Image& newBackground, bool repaintNow);

    const Image& getImage() const noexcept { return thumb; }
    const Image& getBgImage() const noexcept { return background; }

    void setTrackColour (Colour newColour);
    Colour getTrackColour() const noexcept { return trackColour; }

    class LookAndFeelLocal : public LookAndFeel_V2
    {
    public:
        void drawLinearSlider (Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                               float maxSliderPos, const Slider::SliderStyle, Slider&) override;

        /** The track leaves half a thumb free at each end, so the thumb never leaves the
            control. */
        Slider::SliderLayout getSliderLayout (Slider&) override;
    };

private:
    Image thumb;
    Image background;
    Colour trackColour { 0x00000000 };
    LookAndFeelLocal lookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VImageSlider)
};
} // namespace juce
