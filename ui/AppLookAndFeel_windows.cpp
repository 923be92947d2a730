#include "ui/AppLookAndFeel.h"

using namespace juce;

Typeface::Ptr AppLookAndFeel::loadCjkFallbackTypeface()
{
    // Windows has SimSun itself; where it is missing, the system's font fallback draws the
    // Chinese texts, so nothing is served in its place.
    return {};
}
