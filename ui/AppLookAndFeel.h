#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The application's default look: LookAndFeel_V4 with the light colour scheme. It also
    resolves typefaces for every look in the program (the framework asks the default look),
    and serves an installed CJK-capable face for "SimSun" where no face of that name exists,
    so Chinese texts are drawn as glyphs on systems without that font. */
class AppLookAndFeel : public juce::LookAndFeel_V4
{
public:
    AppLookAndFeel();
    ~AppLookAndFeel() override;

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

    /** The face served for "SimSun" when none is installed (null when no CJK font is found,
        and always on Windows, which has SimSun). */
    static juce::Typeface::Ptr cjkFallbackTypeface();

private:
    JUCE_DECLARE_NON_COPYABLE (AppLookAndFeel)
};
