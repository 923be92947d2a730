// Every step text of every language is shown whole in the step label, drawn as the program
// draws it: the screen in its window frame, under the application's look with the typeface it
// serves for "SimSun".
#include <gtest/gtest.h>

#include "settings/LanguageSettings.h"
#include "tests/menu/RecordingGraphics.h"
#include "tests/ui/ScreenHarness.h"
#include "ui/AppLookAndFeel.h"
#include "ui/MyDocumentWindow.h"

using namespace juce;

namespace
{
class StepTexts : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        home = orv::test::makeScratchHome();
        ASSERT_NE (home, nullptr);
        LookAndFeel::setDefaultLookAndFeel (&look);
        look.setDefaultSansSerifTypefaceName ("SimSun");
        Typeface::clearTypefaceCache();

        settings = std::make_unique<LanguageSettings> ("Orv/USB_HID_Updater", "config.cfg");
        settings->addInterfaceLanguages();
        settings->setLanguage (GetParam());

        // As the main window builds itself: content sized 350 x 350, then the taller title bar.
        window = std::make_unique<MyDocumentWindow> ("Orv Device Updater", Colours::lightgrey,
                                                     DocumentWindow::closeButton, false);
        window->setUsingNativeTitleBar (false);
        screen = new MainContentComponent (settings.get());
        screen->stopTimer (MainContentComponent::pollTimerId);
        window->setContentOwned (screen, true);
        window->setTitleBarHeight (40);
    }

    void TearDown() override
    {
        window = nullptr;
        settings = nullptr;
        LookAndFeel::setDefaultLookAndFeel (nullptr);
        Typeface::clearTypefaceCache();
        LocalisedStrings::setCurrentMappings (nullptr);
    }

    AppLookAndFeel look;
    std::unique_ptr<orv::test::ScratchHome> home;
    std::unique_ptr<LanguageSettings> settings;
    std::unique_ptr<MyDocumentWindow> window;
    MainContentComponent* screen = nullptr;
};

Rectangle<float> glyphBounds (const RecordingGraphics::Glyph& glyph)
{
    Path outline;

    if (auto face = glyph.font.getTypefacePtr())
        face->getOutlineForGlyph (glyph.glyphNumber, outline);

    const auto height = glyph.font.getHeight();
    return outline.getBoundsTransformed (
        AffineTransform::scale (height * glyph.font.getHorizontalScale(), height).followedBy (glyph.transform));
}

int visibleCharacters (const String& text)
{
    int count = 0;

    for (auto c : text)
        if (! CharacterFunctions::isWhitespace (c))
            ++count;

    return count;
}
} // namespace

TEST_P (StepTexts, EveryStepIsShownWholeInsideTheLabel)
{
    ASSERT_EQ (screen->getWidth(), 350);
    ASSERT_EQ (screen->getHeight(), 336);
    auto& label = *screen->stepLabel;
    // The label reaches 10 pixels past the screen's right edge: only the rest can be seen.
    const auto shown = label.getLocalArea (screen, screen->getLocalBounds()).getIntersection (label.getLocalBounds());
    ASSERT_EQ (shown, Rectangle<int> (0, 0, 350, 28));

    for (const int status : { AwaitingFile, NotFirmware, AwaitingDevice, ReadyToUpdate, Updating, UpdateSucceeded,
                              UpdateFailed, AwaitingDeviceAgain })
    {
        screen->showStatus (status);
        const auto text = label.getText();
        SCOPED_TRACE ("status " + std::to_string (status) + ": " + text.toStdString());
        ASSERT_TRUE (String ("1234").containsChar (text[0])) << "not a translated step text";

        auto image = makeClearImage (label.getWidth(), label.getHeight());
        RecordingGraphics context (image);
        {
            Graphics g (context);
            label.paintEntireComponent (g, false);
        }

        // Every character is drawn: nothing is dropped for an ellipsis.
        EXPECT_EQ ((int) context.glyphs.size(), visibleCharacters (text));

        for (const auto& glyph : context.glyphs)
        {
            const auto bounds = glyphBounds (glyph);
            EXPECT_TRUE (shown.toFloat().contains (bounds))
                << "glyph " << glyph.glyphNumber << " at " << bounds.toString() << " is cut";
        }

        // A glyph cut by the label's edge leaves ink on its outermost rows and columns.
        const auto ink = inkBounds (image);
        EXPECT_FALSE (ink.isEmpty());
        EXPECT_TRUE (shown.reduced (1).contains (ink)) << "ink at " << ink.toString();
    }
}

INSTANTIATE_TEST_SUITE_P (Languages, StepTexts, ::testing::Values ("en", "zh-CN", "zh-TW"),
                          [] (const auto& testInfo)
                          { return String (testInfo.param).removeCharacters ("-").toStdString(); });
