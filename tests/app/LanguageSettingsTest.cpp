// The language code: taken from the locale at first start, remembered in the 32-byte
// config.cfg in <documents>/Orv/USB_HID_Updater, changed from the language menu.
// HOME points at a scratch folder of this process (see SetUpTestSuite).

#include "settings/LanguageSettings.h"

#include <BinaryData.h>
#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include "tests/support/Hex.h"
#include "tests/support/ScratchHome.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>

using namespace juce;

namespace
{
// The order matches setLocale's arguments and savedLocale's slots. As the cases show, LC_ALL wins
// over LC_MESSAGES, which wins over LANG.
const char* const localeVariables[] = { "LC_ALL", "LC_MESSAGES", "LANG" };

// What translate("device") gives under each installed language.
const String englishDevice = "Device";
const String simplifiedDevice = String::fromUTF8 ("设备");
const String traditionalDevice = String::fromUTF8 ("設備");

// Builds the bytes saveLanguageCode writes: 32 zeros with up to 31 code bytes at the start, e.g.
// "zh-TW" gives 5 bytes and 27 zeros.
MemoryBlock settingsRecord (const std::string& code)
{
    MemoryBlock record (32, true);
    record.copyFrom (code.data(), 0, std::min<size_t> (code.size(), 31));
    return record;
}

// Hex makes zero bytes and length differences visible when two records differ.
std::string describe (const MemoryBlock& bytes)
{
    return orv::test::hexBytes (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize());
}

class LanguageSettingsTest : public ::testing::Test
{
protected:
    // One home for the suite: the first-start cases each remove the data folder below it.
    static void SetUpTestSuite()
    {
        scratchHome() = std::make_unique<orv::test::ScratchHome>();
        ASSERT_TRUE (scratchHome()->isReady());
    }

    static void TearDownTestSuite() { scratchHome().reset(); }

    // A function-local static lets the static suite setup and teardown share one owner without a
    // separate definition.
    static std::unique_ptr<orv::test::ScratchHome>& scratchHome()
    {
        static std::unique_ptr<orv::test::ScratchHome> home;
        return home;
    }

    static File home() { return File (scratchHome()->path()); }

    void SetUp() override
    {
        // Deleting runs only once the data folder is shown to lie inside the scratch home, so a
        // run whose home was not redirected deletes nothing.
        ASSERT_TRUE (dataFolder().isAChildOf (home())) << dataFolder().getFullPathName();
        // Without config.cfg, the constructor takes the code from the locale and writes the file.
        dataFolder().deleteRecursively();

        // Each variable is saved and then cleared, so a test sees only what setLocale sets and
        // TearDown can restore the run's own values.
        for (auto* name : localeVariables)
        {
            const auto* value = std::getenv (name);
            savedLocale.push_back (value != nullptr ? std::optional<std::string> (value) : std::nullopt);
            ::unsetenv (name);
        }
    }

    void TearDown() override
    {
        for (size_t i = 0; i < savedLocale.size(); ++i)
        {
            // An absent variable is unset again rather than set to an empty value.
            if (savedLocale[i])
                ::setenv (localeVariables[i], savedLocale[i]->c_str(), 1);
            else
                ::unsetenv (localeVariables[i]);
        }

        // Drops the installed mappings, so translate in the next test starts from keys.
        LocalisedStrings::setCurrentMappings (nullptr);
    }

    static File dataFolder()
    {
        return File::getSpecialLocation (File::userDocumentsDirectory).getChildFile ("Orv/USB_HID_Updater");
    }

    static File settingsFile() { return dataFolder().getChildFile ("config.cfg"); }

    static MemoryBlock settingsBytes()
    {
        MemoryBlock bytes;
        settingsFile().loadFileAsData (bytes);
        return bytes;
    }

    static void writeSettings (const std::string& bytes)
    {
        ASSERT_TRUE (dataFolder().createDirectory());
        // Writes the bytes exactly as given, embedded zeros included, because the cases depend on
        // the file's length.
        ASSERT_TRUE (settingsFile().replaceWithData (bytes.data(), bytes.size()));
    }

    static void setLocale (const char* lcAll, const char* lcMessages, const char* lang)
    {
        // A null value leaves that variable unset, since SetUp already cleared all three.
        const char* values[] = { lcAll, lcMessages, lang };

        for (size_t i = 0; i < 3; ++i)
            if (values[i] != nullptr)
                ::setenv (localeVariables[i], values[i], 1);
    }

    // The main window's start: read the code, add the three languages, save, install.
    static std::unique_ptr<LanguageSettings> startLikeTheMainWindow()
    {
        // The constructor reads the code before any language exists, so selection happens only
        // after addInterfaceLanguages.
        auto settings = std::make_unique<LanguageSettings> ("Orv/USB_HID_Updater", "config.cfg");
        settings->addInterfaceLanguages();
        // Rewrites the file in the 32-byte form even when it was read, so a 40-byte file is left
        // at 32 bytes.
        settings->saveLanguageCode();
        settings->installCurrentLanguage();
        return settings;
    }

    std::vector<std::optional<std::string>> savedLocale;
};

// Compares the whole file, so a wrong length fails as well as a wrong code.
#define EXPECT_SETTINGS_FILE(code)                                                                                     \
    EXPECT_EQ (describe (settingsBytes()), describe (settingsRecord (code)))

struct FirstStartCase
{
    const char* name;
    const char *lcAll, *lcMessages, *lang;
    const char* code;
    int menuItemId;
    const String* deviceText;
};

class FirstStart : public LanguageSettingsTest, public ::testing::WithParamInterface<FirstStartCase>
{
};

// Trace for "hong_kong": LANG "zh_HK.UTF-8" gives the code "zh-HK", which selects item 3.
// Translating "device" gives the Traditional text, and the file holds "zh-HK" plus 27 zeros.
TEST_P (FirstStart, TakesTheCodeFromTheLocaleAndSavesIt)
{
    const auto& c = GetParam();
    setLocale (c.lcAll, c.lcMessages, c.lang);
    // SetUp removed the data folder, so this start must take the locale path.
    ASSERT_FALSE (settingsFile().exists());

    const auto settings = startLikeTheMainWindow();

    EXPECT_EQ (settings->languageCode, c.code);
    EXPECT_EQ (settings->findLanguage (settings->languageCode).menuItemId, c.menuItemId);
    EXPECT_EQ (translate ("device"), *c.deviceText);
    EXPECT_SETTINGS_FILE (c.code);
}

// The locale's code is stored as it is, not canonicalised: "de-DE" stays "de-DE" and only selects
// the fallback item 1.
INSTANTIATE_TEST_SUITE_P (
    Locales, FirstStart,
    ::testing::Values (
        FirstStartCase { "hong_kong", nullptr, nullptr, "zh_HK.UTF-8", "zh-HK", 3, &traditionalDevice },
        FirstStartCase { "united_states", nullptr, nullptr, "en_US.UTF-8", "en-US", 1, &englishDevice },
        FirstStartCase { "china", nullptr, nullptr, "zh_CN.UTF-8", "zh-CN", 2, &simplifiedDevice },
        FirstStartCase { "singapore", nullptr, nullptr, "zh_SG.UTF-8", "zh-SG", 2, &simplifiedDevice },
        FirstStartCase { "macau", nullptr, nullptr, "zh_MO.UTF-8", "zh-MO", 3, &traditionalDevice },
        FirstStartCase { "germany", nullptr, nullptr, "de_DE.UTF-8", "de-DE", 1, &englishDevice },
        FirstStartCase { "lc_all_first", "zh_TW.UTF-8", "en_US.UTF-8", "en_US.UTF-8", "zh-TW", 3,
                         &traditionalDevice },
        FirstStartCase { "lc_messages_before_lang", nullptr, "zh_CN.UTF-8", "en_GB.UTF-8", "zh-CN", 2,
                         &simplifiedDevice }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

struct StoredFileCase
{
    const char* name;
    std::string fileBytes;
    std::string code;  // read at start
    int menuItemId;    // the language it selects
    std::string after; // the code the file holds after the start
};

class StoredFile : public LanguageSettingsTest, public ::testing::WithParamInterface<StoredFileCase>
{
};

// Every case first sets the locale to en-US, so a file the constructor rejects shows up as the
// code "en-US".
TEST_P (StoredFile, IsUsedOnlyWhenAtLeast32BytesAndRewrittenAs32)
{
    const auto& c = GetParam();
    setLocale (nullptr, nullptr, "en_US.UTF-8");
    writeSettings (c.fileBytes);

    const auto settings = startLikeTheMainWindow();

    EXPECT_EQ (settings->languageCode.toStdString(), c.code);
    EXPECT_EQ (settings->findLanguage (settings->languageCode).menuItemId, c.menuItemId);
    EXPECT_SETTINGS_FILE (c.after);
}

// Pads a five-byte code such as "zh-TW" to the 32-byte record.
const std::string zeros27 (27, '\0');

INSTANTIATE_TEST_SUITE_P (
    Contents, StoredFile,
    ::testing::Values (
        StoredFileCase { "exact_32", "zh-TW" + zeros27, "zh-TW", 3, "zh-TW" },
        StoredFileCase { "ten_bytes_ignored", std::string ("zh-TW\0\0\0\0\0", 10), "en-US", 1, "en-US" },
        StoredFileCase { "empty_ignored", "", "en-US", 1, "en-US" },
        StoredFileCase { "forty_bytes_first_32_used", "zh-CN" + zeros27 + "zh-TW\0\0\0", "zh-CN", 2, "zh-CN" },
        // No zero byte in the first 32: the code stops at byte 32 and is saved cut to 31.
        StoredFileCase { "forty_bytes_no_zero", std::string (40, 'a'), std::string (32, 'a'), 1,
                         std::string (31, 'a') },
        // Nothing is trimmed, validated or matched without case.
        StoredFileCase { "untrimmed", " zh-TW" + std::string (26, '\0'), " zh-TW", 1, " zh-TW" },
        StoredFileCase { "unknown_kept", "fr-FR" + zeros27, "fr-FR", 1, "fr-FR" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// Entries are added in menu order, so languages[id - 1] is the entry with menu id id.
TEST_F (LanguageSettingsTest, CodesSelectALanguageOnlyByExactCaseSensitiveMatch)
{
    const auto settings = startLikeTheMainWindow();

    const std::pair<const char*, int> cases[] = {
        { "zh-CN", 2 }, { "zh-SG", 2 }, { "zh-TW", 3 },   { "zh-HK", 3 },      { "zh-MO", 3 },
        { "en", 1 },    { "zh", 1 },    { "zh-cn", 1 },   { "ZH-CN", 1 },      { "zh-hk", 1 },
        { "en-GB", 1 }, { "fr-FR", 1 }, { "", 1 },        { "zh-CN|zh-SG", 1 }, { " zh-TW", 1 },
    };

    for (const auto& [code, id] : cases)
    {
        const auto entry = settings->findLanguage (code);
        EXPECT_EQ (entry.menuItemId, id) << "code '" << code << "'";
        EXPECT_EQ (entry.translationText, settings->languages[id - 1].translationText) << code;
    }

    // This object never adds languages, so findLanguage returns a default-constructed entry: id 0,
    // no name, null text.
    LanguageSettings empty ("Orv/USB_HID_Updater", "config.cfg");
    const auto none = empty.findLanguage ("en");
    EXPECT_EQ (none.menuItemId, 0);
    EXPECT_TRUE (none.languageName.isEmpty());
    EXPECT_EQ (none.translationText, nullptr);
}

// Release notes are tagged [en], [zh-CN] and [zh-TW]: a locale code is taken to the code that a
// menu choice of its language stores.
TEST_F (LanguageSettingsTest, EachCodeResolvesToTheCodeOfTheLanguageItSelects)
{
    const auto settings = startLikeTheMainWindow();

    // Case and whole-token matching apply here as in findLanguage: "zh-cn" and "zh" give "en".
    const std::pair<const char*, const char*> cases[] = {
        { "en-US", "en" },    { "de-DE", "en" },    { "en", "en" },       { "zh", "en" },
        { "zh-cn", "en" },    { "", "en" },         { "zh-CN", "zh-CN" }, { "zh-SG", "zh-CN" },
        { "zh-TW", "zh-TW" }, { "zh-HK", "zh-TW" }, { "zh-MO", "zh-TW" },
    };

    for (const auto& [code, canonical] : cases)
        EXPECT_EQ (settings->canonicalCode (code), canonical) << "code '" << code << "'";

    // Each menu item stores the code that selects it again.
    for (const auto& entry : settings->languages)
        EXPECT_EQ (settings->findLanguage (LanguageSettings::codeForMenuItem (entry.menuItemId)).menuItemId,
                   entry.menuItemId);
}

// With LANG en_US the first start stores "en-US", which selects item 1 only as the fallback.
TEST_F (LanguageSettingsTest, MenuChoicesStoreTheirOwnCodeAndInstallTheLanguage)
{
    setLocale (nullptr, nullptr, "en_US.UTF-8");
    auto settings = startLikeTheMainWindow();
    ASSERT_EQ (settings->languageCode, "en-US");

    struct Choice
    {
        const char* code;
        const String* deviceText;
    };

    // "en" comes last, so the file the next start reads holds "en", not the locale's "en-US".
    for (const auto& choice : { Choice { "zh-CN", &simplifiedDevice }, Choice { "zh-TW", &traditionalDevice },
                                Choice { "en", &englishDevice } })
    {
        SCOPED_TRACE (choice.code);
        settings->setLanguage (choice.code);
        EXPECT_EQ (settings->languageCode, choice.code);
        EXPECT_SETTINGS_FILE (choice.code);
        EXPECT_EQ (translate ("device"), *choice.deviceText);
    }

    // The next start keeps the choice rather than the locale.
    settings = startLikeTheMainWindow();
    EXPECT_EQ (settings->languageCode, "en");
    EXPECT_SETTINGS_FILE ("en");
}

// settingsRecord cuts to 31 bytes as saveLanguageCode does, so the file check passes even for a
// code longer than the record.
TEST_F (LanguageSettingsTest, LongCodesAreStoredCutTo31Bytes)
{
    auto settings = startLikeTheMainWindow();

    // 40 ASCII characters, and 11 three-byte characters (33 bytes): the cut counts bytes,
    // even inside a character.
    const std::string codes[] = { "abcdefghijklmnopqrstuvwxyz0123456789ABCD", "一二三四五六七八九十百" };

    for (const auto& code : codes)
    {
        SCOPED_TRACE (code);
        settings->setLanguage (String::fromUTF8 (code.c_str()));
        EXPECT_SETTINGS_FILE (code);
    }

    // Reading the 40-character code back gives its first 31 characters, the 32nd byte being the
    // zero pad.
    settings->setLanguage ("abcdefghijklmnopqrstuvwxyz0123456789ABCD");
    settings = startLikeTheMainWindow();
    EXPECT_EQ (settings->languageCode, "abcdefghijklmnopqrstuvwxyz01234");
}

TEST_F (LanguageSettingsTest, EnglishStepTwoShowsOnTwoLines)
{
    setLocale (nullptr, nullptr, "en_US.UTF-8");
    const auto settings = startLikeTheMainWindow();

    struct Case
    {
        const char* code;
        int lines;
    };

    // The Traditional Chinese text has no line break in its file.
    for (const auto& c : { Case { "en", 2 }, Case { "zh-CN", 2 }, Case { "zh-TW", 1 } })
    {
        SCOPED_TRACE (c.code);
        settings->setLanguage (c.code);
        const auto text = translate ("step2");
        // The file writes the break as backslash-n; the installed mappings turn it into a real
        // line break.
        EXPECT_FALSE (text.contains ("\\n"));

        AttributedString attributed (text);
        attributed.setFont (Font (14.0f));
        TextLayout layout;
        // The width keeps wrapping out, so the line count is the number of line breaks plus one.
        layout.createLayout (attributed, 100000.0f); // wide enough that nothing wraps
        EXPECT_EQ (layout.getNumLines(), c.lines);
    }

    settings->setLanguage ("en");
    // The English text with its break resolved, exactly as the English file holds it.
    EXPECT_EQ (translate ("step2"), "2. Turn the device to DFU mode and connect to the computer.\n"
                                    "Ensure the firmware is match the device.");
}
} // namespace
