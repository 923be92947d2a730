#pragma once

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace widget_test
{
/** The component painted headless into a cleared software image of its size. */
inline juce::Image render (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true,
                       juce::SoftwareImageType());
    juce::Graphics g (image);
    component.paintEntireComponent (g, false);
    return image;
}

inline juce::uint32 pixel (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y).getARGB();
}

/** True when nothing at all was drawn. */
inline bool isBlank (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return false;

    return true;
}

/** PNG bytes of a picture: the top `topRows` rows in `top`, the rest in `bottom`. */
inline juce::MemoryBlock pngBytes (int width, int height, juce::Colour top, int topRows, juce::Colour bottom)
{
    juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        g.setColour (bottom);
        g.fillAll();
        g.setColour (top);
        g.fillRect (0, 0, width, topRows);
    }

    juce::MemoryOutputStream out;
    EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    return out.getMemoryBlock();
}

inline juce::MemoryBlock pngBytes (int width, int height, juce::Colour colour)
{
    return pngBytes (width, height, colour, 0, colour);
}
} // namespace widget_test
