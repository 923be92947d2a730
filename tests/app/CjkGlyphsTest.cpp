// Chinese texts must come out as real glyphs under the application's default look: the
// framework has no per-glyph fallback, so a face without Chinese draws its missing-glyph
// box (or nothing) for every character.

#include "tests/menu/RecordingGraphics.h"
#include "ui/AppLookAndFeel.h"
#include "ui/CustomMenu.h"

#include <gtest/gtest.h>

using namespace juce;

namespace
{
constexpr int cell = 48;

// One character drawn black at 36 pixels with the default font, as the program's texts are.
Image renderCharacter (juce_wchar c)
{
    auto image = makeClearImage (cell, cell);
    Graphics g (image);
    g.setColour (Colours::black);
    g.setFont (Font (36.0f));
    g.drawText (String::charToString (c), image.getBounds(), Justification::centred, false);
    return image;
}

bool sameImage (const Image& a, const Image& b)
{
    for (int y = 0; y < cell; ++y)
        for (int x = 0; x < cell; ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}

class CjkGlyphs : public ::testing::Test
{
protected:
    // As the application starts: its look is the default and names "SimSun" as the default
    // sans-serif face. Cached typefaces from earlier tests must not answer for it.
    void SetUp() override
    {
        LookAndFeel::setDefaultLookAndFeel (&look);
        look.setDefaultSansSerifTypefaceName ("SimSun");
        Typeface::clearTypefaceCache();
    }

    void TearDown() override
    {
        LookAndFeel::setDefaultLookAndFeel (nullptr);
        Typeface::clearTypefaceCache();
    }

    AppLookAndFeel look;
};

struct Sample
{
    const char* name;
    const char* text;
};

class CjkGlyphsPerText : public CjkGlyphs, public ::testing::WithParamInterface<Sample>
{
};
} // namespace

TEST_P (CjkGlyphsPerText, EveryCharacterIsARealGlyph)
{
    // Code points that no font maps: what they draw is the face's missing-glyph image.
    const Image missing[] = { renderCharacter (0xE000), renderCharacter (0xFDD0), renderCharacter (0x10FFFD) };
    const auto text = String::fromUTF8 (GetParam().text);
    std::vector<std::pair<juce_wchar, Image>> seen;

    for (auto c : text)
    {
        const auto image = renderCharacter (c);
        const auto label = String::charToString (c) + " U+" + String::toHexString ((int) c).toUpperCase();

        EXPECT_FALSE (inkBounds (image).isEmpty()) << label << " draws nothing";

        for (const auto& m : missing)
            EXPECT_FALSE (sameImage (image, m)) << label << " is the missing-glyph box";

        // A face without these characters draws one and the same box for all of them.
        for (const auto& [other, otherImage] : seen)
        {
            if (other != c)
            {
                EXPECT_FALSE (sameImage (image, otherImage)) << label << " looks like " << String::charToString (other);
            }
        }

        seen.emplace_back (c, image);
    }
}

INSTANTIATE_TEST_SUITE_P (Texts, CjkGlyphsPerText,
                          ::testing::Values (Sample { "simplified", "简体中文设备升级" },
                                             Sample { "traditional", "繁體中文設備升級韌體" },
                                             Sample { "latin", "EnglishDvc" },
                                             Sample { "punctuation", "：。，‘’" }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST_F (CjkGlyphs, LanguageMenuNamesGetAFaceWithChineseEvenWhenTheMenuTypefaceHasNone)
{
    const auto face = look.cjkFallbackTypeface();
    ASSERT_NE (face, nullptr) << "no Chinese font found (fonts-wqy-microhei)";

    CustomMenu menu (0);
    // A Latin-only face for the menu: the Chinese names must not be drawn with it.
    menu.lookAndFeel.typeface = Font ("DejaVu Sans", 12.0f, Font::plain).getTypefacePtr();
    menu.lookAndFeel.fontHeight = 16;

    for (auto* name : { "简体中文", "繁體中文" })
    {
        SCOPED_TRACE (name);
        auto image = makeClearImage (200, 24);
        RecordingGraphics context (image);

        {
            Graphics g (context);
            menu.lookAndFeel.drawPopupMenuItem (g, { 0, 0, 200, 24 }, false, true, false, true, false,
                                                String::fromUTF8 (name), {}, nullptr, nullptr);
        }

        ASSERT_EQ (context.glyphs.size(), 4u);

        for (const auto& glyph : context.glyphs)
        {
            auto drawnFace = glyph.font.getTypefacePtr();
            ASSERT_NE (drawnFace, nullptr);
            EXPECT_EQ (drawnFace->getName(), face->getName());
        }
    }
}
