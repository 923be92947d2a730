// The geometry file that the build writes for the end-to-end scripts (ORV_GEOMETRY) against
// the real window, framed as the program frames it and laid out headless at its standard size:
// every child, the frame's parts and the colours are where and what the file says, and every
// value in the file is checked here, so the file cannot say what the program does not do.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "ui/MainContentComponent.h"
#include "ui/MyDocumentWindow.h"
#include "ui/ScreenGeometry.h"
#include "update/FirmwareFile.h"
#include "update/FirmwareLayout.h"

namespace juce
{
// Failures print rectangles and colours as text, not as bytes.
void PrintTo (const Rectangle<int>& r, std::ostream* out)
{
    *out << r.toString();
}

void PrintTo (const Colour& c, std::ostream* out)
{
    *out << c.toDisplayString (true);
}
} // namespace juce

using namespace juce;
namespace fw = orv::firmware;

namespace
{
/** The file's assignments; a line that is neither a comment nor NAME=VALUE assignments, or a
    name given twice, fails the test that reads it. */
std::map<std::string, std::string> readGeometryFile()
{
    std::map<std::string, std::string> values;
    const char* path = std::getenv ("ORV_GEOMETRY");

    if (path == nullptr)
    {
        ADD_FAILURE() << "ORV_GEOMETRY is not set";
        return values;
    }

    std::ifstream file (path, std::ios::binary);
    EXPECT_TRUE (file.is_open()) << path;
    const std::regex assignment ("([A-Z][A-Z0-9_]*)=(-?[0-9A-F]+)");
    std::string line;

    while (std::getline (file, line))
    {
        if (line.empty() || line[0] == '#')
            continue;

        std::istringstream words (line);
        std::string word;

        while (words >> word)
        {
            std::smatch match;

            if (! std::regex_match (word, match, assignment))
            {
                ADD_FAILURE() << "not an assignment: '" << word << "' in '" << line << "'";
                continue;
            }

            EXPECT_TRUE (values.emplace (match[1].str(), match[2].str()).second) << match[1] << " given twice";
        }
    }

    return values;
}

struct GeometryFile : ::testing::Test
{
    void SetUp() override
    {
        values = readGeometryFile();
        ASSERT_FALSE (values.empty());

        // As the program's window does it; not put on the desktop.
        window = std::make_unique<MyDocumentWindow> ("Orv Device Updater", Colour (0xFFD3D3D3),
                                                     DocumentWindow::closeButton, false);
        screen = new MainContentComponent (nullptr);
        window->frameScreen (screen);
        // The screen's first poll would empty the strip: the test sets its text itself.
        screen->stopTimer (MainContentComponent::pollTimerId);
    }

    void TearDown() override
    {
        // Every value the scripts can read was compared with the program.
        for (const auto& entry : values)
            EXPECT_EQ (checked.count (entry.first), 1u) << entry.first << " is in the file but not checked";
    }

    const std::string& value (const std::string& name)
    {
        checked.insert (name);
        const auto found = values.find (name);

        if (found == values.end())
        {
            ADD_FAILURE() << name << " is missing from the file";
            static const std::string none = "0";
            return none;
        }

        return found->second;
    }

    int number (const std::string& name) { return std::stoi (value (name)); }

    /** NAME_X, _Y, _W, _H; NAME_CX and NAME_CY must be its centre as the framework takes it. */
    Rectangle<int> box (const std::string& name)
    {
        const Rectangle<int> r (number (name + "_X"), number (name + "_Y"), number (name + "_W"), number (name + "_H"));
        EXPECT_EQ (number (name + "_CX"), r.getCentreX()) << name;
        EXPECT_EQ (number (name + "_CY"), r.getCentreY()) << name;
        return r;
    }

    Colour colour (const std::string& name)
    {
        const auto& text = value ("COLOUR_" + name);
        EXPECT_EQ (text.size(), 6u) << name;
        return Colour ((uint32) (0xFF000000u | std::stoul (text, nullptr, 16)));
    }

    void expectField (const std::string& name, const fw::Field& field)
    {
        EXPECT_EQ (number ("FW_" + name + "_AT"), field.offset) << name;
        EXPECT_EQ (number ("FW_" + name + "_SIZE"), field.size) << name;
    }

    Image snapshot() { return screen->createComponentSnapshot (screen->getLocalBounds(), false); }

    std::map<std::string, std::string> values;
    std::set<std::string> checked;
    std::unique_ptr<MyDocumentWindow> window;
    MainContentComponent* screen = nullptr; // owned by the window
};

// Rendering goes through premultiplied alpha: blended colours are compared per channel.
void expectColourNear (Colour actual, Colour expected, const char* what)
{
    EXPECT_NEAR (actual.getRed(), expected.getRed(), 2) << what << ": " << actual.toDisplayString (false);
    EXPECT_NEAR (actual.getGreen(), expected.getGreen(), 2) << what << ": " << actual.toDisplayString (false);
    EXPECT_NEAR (actual.getBlue(), expected.getBlue(), 2) << what << ": " << actual.toDisplayString (false);
}
} // namespace

TEST_F (GeometryFile, ChildrenFrameColoursAndFirmwareLayoutAreTheProgramsOwn)
{
    // ---- the frame ----
    EXPECT_EQ (window->getWidth(), number ("WINDOW_W"));
    EXPECT_EQ (window->getHeight(), number ("WINDOW_H"));
    const auto border = window->getBorderThickness();
    EXPECT_EQ (border, BorderSize<int> (number ("FRAME_BORDER")));
    EXPECT_EQ (window->getTitleBarArea(), box ("TITLE_BAR"));
    EXPECT_EQ (window->getTitleBarHeight(), box ("TITLE_BAR").getHeight());
    ASSERT_NE (window->getCloseButton(), nullptr);
    EXPECT_EQ (window->getCloseButton()->getBounds(), box ("CLOSE"));
    EXPECT_EQ (screen->getBounds(), box ("SCREEN"));

    // ---- the screen's children, in both layouts ----
    const auto children = [this] (const std::string& prefix)
    {
        EXPECT_EQ (screen->fileInfoEditor->getBounds(), box (prefix + "FILE_INFO"));
        EXPECT_EQ (screen->deviceStatusLabel->getBounds(), box (prefix + "DEVICE_LINE"));
        EXPECT_EQ (screen->versionLabel->getBounds(), box (prefix + "VERSION"));
        EXPECT_EQ (screen->progressStrip->getBounds(), box (prefix + "STRIP"));
        EXPECT_EQ (screen->selectFileButton->getBounds(), box (prefix + "SELECT"));
        EXPECT_EQ (screen->startUpdateButton->getBounds(), box (prefix + "START"));
        EXPECT_EQ (screen->deviceLabel->getBounds(), box (prefix + "DEVICE_LABEL"));
        EXPECT_EQ (screen->stepLabel->getBounds(), box (prefix + "STEP"));
        EXPECT_EQ (screen->languageButton->getBounds(), box (prefix + "LANGUAGE"));
        EXPECT_EQ (screen->refreshButton->getBounds(), box (prefix + "REFRESH"));
        EXPECT_EQ (screen->deviceComboBox->getBounds(), box (prefix + "DEVICE_LIST"));
    };
    children ("");
    EXPECT_EQ (screen->pathEditor->getBounds(), box ("PATH"));

    // ---- colours, read from pictures of the screen and the window ----
    const auto strip = box ("STRIP");
    const auto start = box ("START");
    const auto select = box ("SELECT");
    const Point<int> stripPoint (100, strip.getCentreY()), startPoint (start.getX() + 8, start.getCentreY()),
        selectPoint (select.getX() + 8, select.getCentreY());

    auto picture = snapshot();
    EXPECT_EQ (picture.getPixelAt (5, screen->getHeight() - 6), colour ("BACKGROUND"));
    // The strip's first text is 100: full.
    EXPECT_EQ (picture.getPixelAt (stripPoint.x, stripPoint.y), colour ("STRIP_FILLED"));
    expectColourNear (picture.getPixelAt (startPoint.x, startPoint.y), colour ("START_DISABLED"), "Start Update");
    expectColourNear (picture.getPixelAt (selectPoint.x, selectPoint.y), colour ("SELECT_ENABLED"), "Select File...");

    screen->progressStrip->setText ("0", dontSendNotification);
    screen->startUpdateButton->setEnabled (true);
    screen->selectFileButton->setEnabled (false);
    picture = snapshot();
    EXPECT_EQ (picture.getPixelAt (stripPoint.x, stripPoint.y), colour ("STRIP_EMPTY"));
    expectColourNear (picture.getPixelAt (startPoint.x, startPoint.y), colour ("START_ENABLED"), "Start Update");
    expectColourNear (picture.getPixelAt (selectPoint.x, selectPoint.y), colour ("SELECT_DISABLED"), "Select File...");

    screen->progressStrip->setText ("-1", dontSendNotification); // a failed transfer
    picture = snapshot();
    EXPECT_EQ (picture.getPixelAt (stripPoint.x, stripPoint.y), colour ("STRIP_FAILED"));

    const auto titleBar = box ("TITLE_BAR");
    const auto frame = window->createComponentSnapshot (window->getLocalBounds(), false);
    EXPECT_EQ (frame.getPixelAt (titleBar.getX() + 2, titleBar.getY() + 2), colour ("TITLE_BAR"));

    // ---- the second layout ----
    for (int i = 0; i < MainContentComponent::secondLayoutKeyCount; ++i)
        screen->keyPressed (KeyPress (MainContentComponent::secondLayoutKeys()[i]));

    ASSERT_EQ (screen->keySequenceIndex, MainContentComponent::secondLayoutActive);
    children ("SECOND_");
    EXPECT_NE (box ("SECOND_STRIP"), box ("STRIP"));

    // ---- the firmware file ----
    expectField ("MAGIC", fw::field::magic);
    expectField ("HEADER_TYPE", fw::field::headerType);
    expectField ("VERSION_QUERY", fw::field::deviceVersionQuery);
    expectField ("VENDOR_ID", fw::field::vendorId);
    expectField ("PRODUCT_ID", fw::field::productId);
    expectField ("PRODUCT_NAME", fw::field::productName);
    expectField ("MANUFACTURER_NAME", fw::field::manufacturerName);
    expectField ("VERSION_TEXT", fw::field::versionText);
    expectField ("NOTES_LENGTH", fw::field::notesLength);
    expectField ("NOTES_OFFSET", fw::field::notesOffset);
    expectField ("PAYLOAD_LENGTH", fw::field::payloadLength);
    expectField ("PAYLOAD_OFFSET", fw::field::payloadOffset);
    expectField ("EXTENSION_LENGTH", fw::field::extensionLength);
    expectField ("EXTENSION_OFFSET", fw::field::extensionOffset);
    expectField ("EXT_COMPLETION_DELAY", fw::extensionField::completionDelaySeconds);
    expectField ("EXT_DIGEST_TAG", fw::extensionField::digestTag);
    expectField ("EXT_PAYLOAD_DIGEST", fw::extensionField::payloadDigest);
    EXPECT_EQ (number ("FW_BASIC_HEADER_SIZE"), fw::basicHeaderSize);
    EXPECT_EQ (number ("FW_EXTENDED_HEADER_SIZE"), fw::extendedHeaderSize);
    EXPECT_EQ (number ("FW_EXTENSION_BLOCK_SIZE"), fw::extensionBlockSize);
    EXPECT_EQ (number ("FW_BLOCK_SIZE"), fw::blockSize);
    EXPECT_EQ (number ("FW_CHUNKS_PER_BLOCK"), fw::chunksPerBlock);
    EXPECT_EQ (number ("FW_CHUNK_SIZE"), fw::chunkSize);
    EXPECT_EQ (number ("FW_MAX_NOTES_BYTES"), (int) fw::maxNotesBytes);
    EXPECT_EQ (number ("FW_MAX_COMPLETION_DELAY_SECONDS"), fw::maxCompletionDelaySeconds);
}
