#include "toolkit/widgets/VolumeBar.h"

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
    // Not limited to 0..1: the source rectangle is clipped to the picture when drawn.
    const auto level = label.getText().getFloatValue();
    const auto destHeight = (int) ((float) label.getHeight() * level);
    const auto sourceHeight = (int) ((float) image.getHeight() * level);

    g.drawImage (image, 0, label.getHeight() - destHeight, label.getWidth(), destHeight, 0,
                 image.getHeight() - sourceHeight, image.getWidth(), sourceHeight);
}
} // namespace juce
