#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace juce
{
/** A rotary knob (range 0 to 100, drag in either direction, no text box) drawn either from
    a strip of pictures, one per position, or as a plain grey disc with a pointer. */
class ImageKnob : public Slider
{
public:
    /** One embedded picture (PNG, JPEG or GIF bytes). */
    struct Frame
    {
        const void* data = nullptr;
        int size = 0;
    };

    /** Drawn from the frames: the value picks the nearest frame (needs at least two). */
    explicit ImageKnob (const Array<Frame>& frames);

    /** Drawn in the given style (1 = disc with a pointer; any other value draws nothing),
        with a soft drop shadow. */
    explicit ImageKnob (int style);

    ~ImageKnob() override;

    class LookAndFeelLocal : public LookAndFeel_V2
    {
    public:
        void drawRotarySlider (Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                               float rotaryStartAngle, float rotaryEndAngle, Slider&) override;

        /** Value pop-ups appear below the knob. */
        int getSliderPopupPlacement (Slider&) override;

        /** A slider takes its component effect from its look whenever the look changes,
            so the shadow is handed out here to survive such changes. */
        ImageEffectFilter* getSliderEffect (Slider&) override { return effect; }

        Array<Frame> frames;
        int style = 0; // 0 = picture strip, 1 = drawn knob
        ImageEffectFilter* effect = nullptr;

    private:
        void drawFrame (Graphics&, int width, Slider&);
        static void drawKnob (Graphics&, int width, int height, float angle);
    };

private:
    void setUp();

    LookAndFeelLocal lookAndFeel;
    DropShadowEffect shadow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageKnob)
};
} // namespace juce
