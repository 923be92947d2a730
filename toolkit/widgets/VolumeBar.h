#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace juce
{
/** A vertical level meter: a label whose text is the level as a fraction of the full
    height; it reveals that share of its picture from the bottom and draws nothing else.
    Levels are limited to 0..1 when drawn (above 1 the whole picture, below 0 or not a
    number nothing). */
class VolumeBar : public Label
{
public:
    VolumeBar();
    ~VolumeBar() override;

    void setLevel (float level, NotificationType notification = sendNotificationAsync);
    float getLevel() const;

    /** The picture, drawn stretched to the bar's size. */
    void setImage (const Image& newImage);

    /** Sets the bounds and rescales the picture to the new size once, so that painting
        does not resample it every time. */
    void setBoundsScaled (int x, int y, int width, int height);

    class LookAndFeelLocal : public LookAndFeel_V2
    {
    public:
        void drawLabel (Graphics&, Label&) override;
        void rescaleImage (int width, int height);

        Image image;
    };

private:
    LookAndFeelLocal lookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VolumeBar)
};
} // namespace juce
