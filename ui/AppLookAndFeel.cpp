#include "ui/AppLookAndFeel.h"

using namespace juce;

namespace
{
bool simSunInstalled()
{
    static const bool installed = Font::findAllTypefaceNames().contains ("SimSun");
    return installed;
}
} // namespace

AppLookAndFeel::AppLookAndFeel() : LookAndFeel_V4 (LookAndFeel_V4::getLightColourScheme()) {}

AppLookAndFeel::~AppLookAndFeel() = default;

Typeface::Ptr AppLookAndFeel::cjkFallbackTypeface()
{
    if (! cjkFaceLoaded)
    {
        cjkFaceLoaded = true;
        cjkFace = loadCjkFallbackTypeface();
    }

    return cjkFace;
}

Typeface::Ptr AppLookAndFeel::getTypefaceForFont (const Font& font)
{
    // The program names "SimSun" as its default sans-serif face, so the default font and
    // "SimSun" both stand for it.
    const auto& name = font.getTypefaceName();
    const bool wantsSimSun = name == "SimSun" || name == Font::getDefaultSansSerifFontName();

    if (wantsSimSun && ! simSunInstalled())
        if (auto face = cjkFallbackTypeface())
            return face;

    return LookAndFeel_V4::getTypefaceForFont (font);
}
