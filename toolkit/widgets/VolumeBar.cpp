#include "toolkit/widgets/VolumeBar.h"

#include <cmath>
#include <cstdio>

namespace juce
{
VolumeBar::VolumeBar() : Label (String(), String())
{
    setLookAndFeel (&lookAndFeel);
}

VolumeBar::~VolumeBar()
{
    setLookAndFeel (nullptr);
}

void VolumeBar::setLevel (float level, NotificationType notification)
{
    char text[64] = {};
    std::snprintf (text, sizeof (text), "%f", (double) level);
    setText (text, notification);
}

float VolumeBar::getLevel() const
{
    return getText().getFloatValue();
}

void VolumeBar::setImage (const Image& newImage)
{
    lookAndFeel.image = newImage;
    repaint();
}

void VolumeBar::setBoundsScaled (int x, int y, int width, int height)
{
    lookAndFeel.rescaleImage (width, height);
    setBounds (x, y, width, height);
}

void VolumeBar::LookAndFeelLocal::rescaleImage (int width, int height)
{
    image = image.rescaled (width, height, Graphics::highResamplingQuality);
}

void VolumeBar::LookAndFeelLocal::drawLabel (Graphics& g, Label& label)
{
    // A share of the height: above 1 the picture would be drawn shifted up out of the bar, a
    // huge level or "nan" would make the conversions to pixels undefined. Not a number shows
    // nothing, like any other text that is not a number.
    const auto text = label.getText().getFloatValue();
    const auto level = std::isnan (text) ? 0.0f : jlimit (0.0f, 1.0f, text);
    const auto destHeight = (int) ((float) label.getHeight() * level);
    const auto sourceHeight = (int) ((float) image.getHeight() * level);

    g.drawImage (image, 0, label.getHeight() - destHeight, label.getWidth(), destHeight, 0,
                 image.getHeight() - sourceHeight, image.getWidth(), sourceHeight);
}
} // namespace juce
