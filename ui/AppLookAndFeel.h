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

    /** The face served for "SimSun" when none is installed (null when no CJK font is found).
        Loaded on first use and held by this look only: the face caches its glyphs, and a face
        kept alive past the framework's shutdown (in a static) is reported as leaked. */
    juce::Typeface::Ptr cjkFallbackTypeface();

    /** Loads the face to serve for "SimSun" where the system has none: a CJK font file on
        Linux; nothing on Windows, which has SimSun. Each call loads it anew. */
    static juce::Typeface::Ptr loadCjkFallbackTypeface();

private:
    juce::Typeface::Ptr cjkFace;
    bool cjkFaceLoaded = false;

    JUCE_DECLARE_NON_COPYABLE (AppLookAndFeel)
};
