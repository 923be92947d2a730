// The Windows forms of the toolkit's platform pieces: starting a program, the data folder
// below the user's Documents with backslash paths, and the face the program asks for.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <hidapi.h>

#include "toolkit/DataFolder.h"
#include "toolkit/Utilities.h"
#include "ui/AppLookAndFeel.h"

#include <array>

using namespace juce;

namespace
{
File scratchFolder (const String& name)
{
    auto folder = File::getSpecialLocation (File::tempDirectory).getNonexistentChildFile (name + "-" + Uuid().toDashedString(), {});
    EXPECT_TRUE (folder.createDirectory().wasOk());
    return folder;
}

bool waitForFile (const File& file, int timeoutMs)
{
    const auto end = Time::getMillisecondCounter() + (uint32) timeoutMs;

    while (! file.existsAsFile() && Time::getMillisecondCounter() < end)
        Thread::sleep (20);

    return file.existsAsFile();
}

File helperProgram()
{
    // Built next to the test programs.
    return File::getSpecialLocation (File::currentExecutableFile).getSiblingFile ("orv_leave_file.exe");
}
} // namespace

TEST (RunCommand, StartsAProgramThatLeavesAFile)
{
    const auto folder = scratchFolder ("run-command");
    const auto marker = folder.getChildFile ("started.txt");
    ASSERT_TRUE (helperProgram().existsAsFile()) << helperProgram().getFullPathName();

    EXPECT_TRUE (runCommand (helperProgram().getFullPathName().quoted() + " started " + marker.getFullPathName().quoted()));
    ASSERT_TRUE (waitForFile (marker, 10000));
    Thread::sleep (100);   // the program may still be writing
    EXPECT_EQ (marker.loadFileAsString().trim(), "started");

    // A folder with a blank in its name, quoted as a Windows command line quotes it.
    const auto spaced = folder.getChildFile ("with space");
    ASSERT_TRUE (spaced.createDirectory().wasOk());
    const auto copy = spaced.getChildFile ("leave file.exe");
    ASSERT_TRUE (helperProgram().copyFileTo (copy));
    const auto secondMarker = spaced.getChildFile ("second.txt");
    EXPECT_TRUE (runCommand (copy.getFullPathName().quoted() + " again " + secondMarker.getFullPathName().quoted()));
    ASSERT_TRUE (waitForFile (secondMarker, 10000));

    (void) folder.deleteRecursively();
}

TEST (RunCommand, FalseWhenNothingStarted)
{
    const auto folder = scratchFolder ("run-command-missing");
    EXPECT_FALSE (runCommand (folder.getChildFile ("no-such-program.exe").getFullPathName().quoted() + " --help"));
    EXPECT_FALSE (runCommand ("   "));
    EXPECT_FALSE (runCommand (""));

    // A file that is not a program.
    const auto text = folder.getChildFile ("notes.exe");
    ASSERT_TRUE (text.replaceWithText ("not a program"));
    EXPECT_FALSE (runCommand (text.getFullPathName().quoted()));
    (void) folder.deleteRecursively();
}

TEST (DataFolder, IsTheBackslashPathBelowTheUsersDocuments)
{
    const auto documents = File::getSpecialLocation (File::userDocumentsDirectory).getFullPathName();
    // Wine's user profile: C:\users\<name>\Documents.
    EXPECT_TRUE (documents.matchesWildcard ("C:\\users\\*\\Documents", true)) << documents;

    setDataFolder ("Orv/USB_HID_Updater", {});
    EXPECT_EQ (getDataFolderPath(), documents + "\\Orv\\USB_HID_Updater\\");
    EXPECT_FALSE (getDataFolderPath().containsChar ('/'));
    EXPECT_TRUE (File (documents + "\\Orv\\USB_HID_Updater").isDirectory());
    EXPECT_EQ (dataFolderFile ("config.cfg").getFullPathName(), documents + "\\Orv\\USB_HID_Updater\\config.cfg");

    std::array<char, 32> written {}, read {};

    for (size_t i = 0; i < written.size(); ++i)
        written[i] = (char) (0x41 + i);

    (void) dataFolderFile ("roundtrip.cfg").deleteFile();
    EXPECT_EQ (readFile (read.data(), 32, "roundtrip.cfg"), -1);
    writeFile (written.data(), 32, "roundtrip.cfg");
    EXPECT_EQ (readFile (read.data(), 32, "roundtrip.cfg"), 32);
    EXPECT_EQ (read, written);
    EXPECT_EQ (readFile (nullptr, 0, "roundtrip.cfg"), 32);
    writeFile (written.data(), 0, "roundtrip.cfg");
    EXPECT_FALSE (dataFolderFile ("roundtrip.cfg").exists());
}

TEST (DataFolder, FilesInAFolderWithAChineseNameAreFound)
{
    // The user's name, and so the Documents path, may lie outside the ANSI code page.
    const auto base = scratchFolder ("data-folder");
    const auto folder = base.getChildFile (String (CharPointer_UTF8 ("\xe6\x95\xb0\xe6\x8d\xae")));
    setDataFolderPath (folder.getFullPathName());
    ASSERT_TRUE (folder.isDirectory());

    const char bytes[4] = { 1, 2, 3, 4 };
    writeFile (bytes, 4, "config.cfg");
    ASSERT_TRUE (folder.getChildFile ("config.cfg").existsAsFile());
    char read[4] = {};
    EXPECT_EQ (readFile (read, 4, "config.cfg"), 4);
    EXPECT_EQ (std::memcmp (read, bytes, 4), 0);

    // A folder in the file's place counts as missing.
    ASSERT_TRUE (folder.getChildFile ("folder.cfg").createDirectory().wasOk());
    EXPECT_EQ (readFile (read, 4, "folder.cfg"), -1);
    (void) base.deleteRecursively();
}

TEST (SimSun, TheProgramsFaceIsUsedAsWindowsHasIt)
{
    // The test prefix lists "SimSun" as Windows does (scripts/windows-test.sh).
    ASSERT_TRUE (Font::findAllTypefaceNames().contains ("SimSun"));
    EXPECT_EQ (AppLookAndFeel::loadCjkFallbackTypeface(), nullptr);

    AppLookAndFeel look;
    const auto face = look.getTypefaceForFont (Font ("SimSun", 20.0f, Font::plain));
    ASSERT_NE (face, nullptr);
    EXPECT_EQ (face->getName(), "SimSun");

    // And it draws Chinese glyphs: two different words give two different pictures (empty
    // boxes for missing glyphs would look alike), each with ink.
    auto draw = [&face] (const char* utf8)
    {
        Image image (Image::RGB, 120, 40, true);
        Graphics g (image);
        g.fillAll (Colours::white);
        g.setColour (Colours::black);
        g.setFont (Font (face).withHeight (24.0f));
        g.drawText (String (CharPointer_UTF8 (utf8)), image.getBounds(), Justification::centred);
        return image;
    };

    auto ink = [] (const Image& image)
    {
        int dark = 0;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getBrightness() < 0.5f)
                    ++dark;

        return dark;
    };

    const auto traditional = draw ("\xe7\xb9\x81\xe9\xab\x94");   // two Traditional characters
    const auto simplified = draw ("\xe4\xb8\xad\xe6\x96\x87");    // two Simplified characters
    EXPECT_GT (ink (traditional), 40);
    EXPECT_GT (ink (simplified), 40);

    int differing = 0;

    for (int y = 0; y < traditional.getHeight(); ++y)
        for (int x = 0; x < traditional.getWidth(); ++x)
            if (traditional.getPixelAt (x, y) != simplified.getPixelAt (x, y))
                ++differing;

    EXPECT_GT (differing, 40) << "the glyphs look alike: boxes for missing glyphs?";
}

TEST (HidLibrary, StartsAndFindsNoDeviceUnderWine)
{
    // With Wine's own cfgmgr32.dll hid_init fails (a function is missing); the tests' stand-in
    // provides it. No device is ever present here.
    ASSERT_EQ (hid_init(), 0) << String (hid_error (nullptr));
    auto* devices = hid_enumerate (0x9527, 0xC157);
    EXPECT_EQ (devices, nullptr);
    hid_free_enumeration (devices);
    EXPECT_EQ (hid_open (0x9527, 0xC157, nullptr), nullptr);
    EXPECT_EQ (hid_exit(), 0);
}
