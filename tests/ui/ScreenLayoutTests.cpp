// The main screen as a view: its children, their places in both layouts, and the key
// sequence that switches between them.
#include <gtest/gtest.h>

#include "ui/MainContentComponent.h"

using namespace juce;

namespace
{
struct Screen : ::testing::Test
{
    void SetUp() override
    {
        screen = std::make_unique<MainContentComponent> (nullptr);
        // The window sizes the screen 350 x 350, then takes 14 pixels for its taller title bar.
        screen->setSize (350, 336);
    }

    void press (int keyCode, ModifierKeys mods = {}) { screen->keyPressed (KeyPress (keyCode, mods, 0)); }

    void enterSequence()
    {
        for (int i = 0; i < MainContentComponent::secondLayoutKeyCount; ++i)
            press (MainContentComponent::secondLayoutKeys()[i]);
    }

    std::unique_ptr<MainContentComponent> screen;
};

using Bounds = Rectangle<int>;
} // namespace

TEST_F (Screen, TwelveChildrenInCreationOrderWithThreeHidden)
{
    ASSERT_EQ (screen->getNumChildComponents(), 12);
    const Component* expectedOrder[] = { screen->fileInfoEditor.get(),   screen->deviceStatusLabel.get(),
                                         screen->versionLabel.get(),     screen->progressStrip.get(),
                                         screen->selectFileButton.get(), screen->pathEditor.get(),
                                         screen->startUpdateButton.get(), screen->deviceLabel.get(),
                                         screen->stepLabel.get(),        screen->languageButton.get(),
                                         screen->refreshButton.get(),    screen->deviceComboBox.get() };

    for (int i = 0; i < 12; ++i)
    {
        EXPECT_EQ (screen->getChildComponent (i), expectedOrder[i]) << i;
        const bool hidden = expectedOrder[i] == screen->pathEditor.get() || expectedOrder[i] == screen->deviceLabel.get()
                            || expectedOrder[i] == screen->deviceComboBox.get();
        EXPECT_EQ (expectedOrder[i]->isVisible(), ! hidden) << i;
    }

    // The version comes from project() in CMakeLists.txt, like the program's.
    EXPECT_EQ (screen->versionLabel->getText(), String ("v") + ORV_VERSION_STRING);
    EXPECT_EQ (screen->stepLabel->getText(), "step1.ok");
    EXPECT_FALSE (screen->startUpdateButton->isEnabled());
    EXPECT_TRUE (screen->selectFileButton->isEnabled());
    EXPECT_TRUE (screen->fileInfoEditor->isReadOnly());
    EXPECT_TRUE (screen->fileInfoEditor->isMultiLine());
    EXPECT_EQ (screen->pathEditor->getBounds(), Bounds (40, 200, 256, 25));
    // The strip shows its first text, a full bar, until the first poll.
    EXPECT_EQ (screen->progressStrip->getText(), "100");
    EXPECT_EQ (&screen->progressStrip->getLookAndFeel(), &screen->customLookAndFeel);
    EXPECT_EQ (&screen->startUpdateButton->getLookAndFeel(), &screen->customLookAndFeel);
    EXPECT_NE (&screen->stepLabel->getLookAndFeel(), &screen->customLookAndFeel);
}

TEST_F (Screen, NormalLayout)
{
    EXPECT_EQ (screen->fileInfoEditor->getBounds(), Bounds (0, 32, 350, 204));
    EXPECT_EQ (screen->deviceStatusLabel->getBounds(), Bounds (0, 0, 350, 25));
    EXPECT_EQ (screen->versionLabel->getBounds(), Bounds (0, 312, 350, 25));
    EXPECT_EQ (screen->progressStrip->getBounds(), Bounds (-1, 236, 352, 5));
    EXPECT_EQ (screen->selectFileButton->getBounds(), Bounds (200, 290, 120, 33));
    EXPECT_EQ (screen->startUpdateButton->getBounds(), Bounds (40, 290, 120, 33));
    EXPECT_EQ (screen->deviceLabel->getBounds(), Bounds (0, 32, 44, 25));
    EXPECT_EQ (screen->stepLabel->getBounds(), Bounds (0, 256, 360, 28));
    EXPECT_EQ (screen->languageButton->getBounds(), Bounds (272, 64, 70, 25));
    EXPECT_EQ (screen->refreshButton->getBounds(), Bounds (272, 34, 70, 25));
    EXPECT_EQ (screen->deviceComboBox->getBounds(), Bounds (48, 32, 216, 25));
}

TEST_F (Screen, KeySequenceSwitchesToTheSecondLayoutAndCtrlEBack)
{
    // Ctrl+E in the normal layout does nothing.
    press ('E', ModifierKeys::ctrlModifier);
    EXPECT_TRUE (screen->refreshButton->isVisible());
    EXPECT_EQ (screen->keySequenceIndex, 0);

    enterSequence();
    EXPECT_EQ (screen->keySequenceIndex, 200);
    EXPECT_EQ (screen->fileInfoEditor->getBounds(), Bounds (-1, 0, 352, 206));
    EXPECT_EQ (screen->progressStrip->getBounds(), Bounds (-1, 206, 352, 4));
    EXPECT_EQ (screen->stepLabel->getBounds(), Bounds (0, 256, 360, 28));
    EXPECT_EQ (screen->refreshButton->getBounds(), Bounds (272, 34, 70, 25));

    // E without Ctrl changes nothing; Ctrl+E returns and hides the refresh button.
    press ('E');
    EXPECT_EQ (screen->keySequenceIndex, 200);
    press ('E', ModifierKeys::ctrlModifier);
    EXPECT_EQ (screen->keySequenceIndex, 0);
    EXPECT_FALSE (screen->refreshButton->isVisible());
    EXPECT_EQ (screen->fileInfoEditor->getBounds(), Bounds (0, 32, 350, 204));

    // It stays hidden until the sequence is entered again.
    press ('X');
    EXPECT_FALSE (screen->refreshButton->isVisible());
    enterSequence();
    EXPECT_TRUE (screen->refreshButton->isVisible());
}

TEST_F (Screen, AWrongKeyRestartsTheSequenceAndDoesNotCountAsItsStart)
{
    const auto* keys = MainContentComponent::secondLayoutKeys();

    for (int i = 0; i < 5; ++i)
        press (keys[i]);

    EXPECT_EQ (screen->keySequenceIndex, 5);
    // The first key of the sequence, out of place: it resets and is not taken as element 0.
    press (keys[0] == keys[5] ? 'Z' : keys[0]);
    EXPECT_EQ (screen->keySequenceIndex, 0);

    // Modifiers are not looked at.
    for (int i = 0; i < MainContentComponent::secondLayoutKeyCount; ++i)
        press (keys[i], ModifierKeys::shiftModifier);

    EXPECT_EQ (screen->keySequenceIndex, 200);
}

// X11 reports letters by their lower-case codes unless Shift is held; either case counts.
TEST_F (Screen, LettersOfTheSequenceAndCtrlECountInEitherCase)
{
    const auto* keys = MainContentComponent::secondLayoutKeys();

    for (const bool lowerCase : { true, false })
    {
        SCOPED_TRACE (lowerCase ? "lower case" : "upper case");

        for (int i = 0; i < MainContentComponent::secondLayoutKeyCount; ++i)
        {
            const bool letter = keys[i] >= 'A' && keys[i] <= 'Z';
            press (letter && lowerCase ? keys[i] - 'A' + 'a' : keys[i]);
        }

        EXPECT_EQ (screen->keySequenceIndex, 200);
        EXPECT_TRUE (screen->refreshButton->isVisible());

        press (lowerCase ? 'e' : 'E', ModifierKeys::ctrlModifier);
        EXPECT_EQ (screen->keySequenceIndex, 0);
        EXPECT_FALSE (screen->refreshButton->isVisible());
    }

    // A cursor key's code shares its low byte with a letter's (under X11, Up is 0x52, an 'R'):
    // the letter, in either case, never counts for it.
    for (const int letter : { keys[0] & 0xFF, (int) CharacterFunctions::toLowerCase ((juce_wchar) (keys[0] & 0xFF)) })
    {
        press (letter);
        EXPECT_EQ (screen->keySequenceIndex, 0);
    }
}

TEST_F (Screen, KeyPressesAreAlwaysPassedOn)
{
    EXPECT_FALSE (screen->keyPressed (KeyPress (KeyPress::upKey)));
    EXPECT_FALSE (screen->keyPressed (KeyPress ('E', ModifierKeys::ctrlModifier, 0)));
}

TEST_F (Screen, PaintsSilver)
{
    Image image (Image::ARGB, 350, 336, true, SoftwareImageType());
    {
        Graphics g (image);
        screen->paint (g);
    }
    EXPECT_EQ (image.getPixelAt (10, 300).getARGB(), 0xFFC0C0C0u);
}
