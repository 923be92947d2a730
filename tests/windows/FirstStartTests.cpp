// The first start on Windows: with no settings file, the language code comes from the user's
// language and region settings and picks the interface language. ctest runs this program once
// per locale (Wine takes the user's locale from LANG) and names the expected code and language
// in ORV_EXPECTED_CODE and ORV_EXPECTED_LANGUAGE.
#include <gtest/gtest.h>

#include "settings/LanguageSettings.h"
#include "toolkit/DataFolder.h"

#include <cstdlib>

using namespace juce;

namespace
{
String fromEnvironment (const char* name)
{
    const auto* value = std::getenv (name);
    return value != nullptr ? String::fromUTF8 (value) : String();
}
} // namespace

TEST (FirstStart, CodeAndLanguageComeFromTheUsersLocale)
{
    const auto expectedCode = fromEnvironment ("ORV_EXPECTED_CODE");
    const auto expectedMenuItem = fromEnvironment ("ORV_EXPECTED_MENU_ITEM").getIntValue();
    const String names[] = { {}, "English", CharPointer_UTF8 ("\xe7\xae\x80\xe4\xbd\x93\xe4\xb8\xad\xe6\x96\x87"),
                             CharPointer_UTF8 ("\xe7\xb9\x81\xe9\xab\x94\xe4\xb8\xad\xe6\x96\x87") };
    ASSERT_TRUE (expectedMenuItem >= 1 && expectedMenuItem <= 3);
    ASSERT_TRUE (expectedCode.isNotEmpty()) << "run by ctest, which names the expected code";

    const auto folder = File::getSpecialLocation (File::userDocumentsDirectory).getChildFile ("Orv\\USB_HID_Updater");
    const auto settingsFile = folder.getChildFile ("config.cfg");
    (void) settingsFile.deleteFile();
    ASSERT_FALSE (settingsFile.exists());

    LanguageSettings settings ("Orv/USB_HID_Updater", "config.cfg");
    settings.addInterfaceLanguages();
    EXPECT_EQ (settings.languageCode, expectedCode);
    const auto language = settings.findLanguage (settings.languageCode);
    EXPECT_EQ (language.menuItemId, expectedMenuItem);
    EXPECT_EQ (language.languageName, names[expectedMenuItem]);

    // The code was saved: 32 bytes, the code and zeros, in the backslash data folder.
    MemoryBlock saved;
    ASSERT_TRUE (settingsFile.loadFileAsData (saved)) << settingsFile.getFullPathName();
    EXPECT_EQ (saved.getSize(), 32u);
    EXPECT_EQ (String::fromUTF8 ((const char*) saved.getData()), expectedCode);
    EXPECT_EQ (dataFolderFile ("config.cfg"), settingsFile);

    // The second start reads the file, whatever the locale says then.
    const char other[32] = "zh-CN";
    ASSERT_TRUE (settingsFile.replaceWithData (other, sizeof (other)));
    LanguageSettings again ("Orv/USB_HID_Updater", "config.cfg");
    EXPECT_EQ (again.languageCode, "zh-CN");
    (void) settingsFile.deleteFile();
}
