/*
 * Tests loadTranslationsForSystemLanguage, which picks one of three translation texts from the
 * locale in LC_ALL, LC_MESSAGES or LANG and installs it for translate. The fixture clears those
 * variables before each test and restores them afterwards, so each case sees only the variable it
 * sets. It also resets the mappings and the default sans-serif name. defaultSansNameIs probes that
 * name, which every case expects to be SimSun after loading.
 */
#include "toolkit/widgets/SystemTranslations.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace juce;

namespace
{
// All three texts map the same key "greeting", so translate reveals which one was loaded.
const char* const english = "language: English\n\"greeting\" = \"first\"\n";
const char* const simplified = "language: Chinese (Simplified)\n\"greeting\" = \"\xe7\xae\x80\"\n";
const char* const traditional = "language: Chinese (Traditional)\n\"greeting\" = \"\xe7\xb9\x81\"\n";

struct SystemTranslations : ::testing::Test
{
    void SetUp() override
    {
        for (auto* name : { "LC_ALL", "LC_MESSAGES", "LANG" })
        {
            auto* value = std::getenv (name);
            saved.push_back ({ name, value != nullptr ? std::optional<std::string> (value) : std::nullopt });
            unsetenv (name);
        }
    }

    void TearDown() override
    {
        for (auto& [name, value] : saved)
            if (value)
                setenv (name, value->c_str(), 1);
            else
                unsetenv (name);

        // Clearing the mappings makes translate return its argument again for later tests.
        LocalisedStrings::setCurrentMappings (nullptr);
        LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName ({});
    }

    // LookAndFeel has no getter for the name. Setting a typeface object and then the name
    // again keeps that object only when the name was already the same.
    static bool defaultSansNameIs (const String& name)
    {
        auto& look = LookAndFeel::getDefaultLookAndFeel();
        const auto marker = Typeface::createSystemTypefaceFor (Font());
        look.setDefaultSansSerifTypeface (marker);
        look.setDefaultSansSerifTypefaceName (name);
        return look.getTypefaceForFont (Font()) == marker;
    }

    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};
} // namespace

TEST_F (SystemTranslations, ChoosesTheTextByExactLanguageCode)
{
    // Only zh_TW, zh_HK and zh_MO select the traditional text, and zh_CN and zh_SG the simplified
    // one. A bare zh, a lowercase region or C falls back to English.
    const struct
    {
        const char* variable;
        const char* locale;
        const char* expected;
    } cases[] = {
        { "LANG", "zh_TW.UTF-8", "\xe7\xb9\x81" },
        { "LANG", "zh_HK.UTF-8", "\xe7\xb9\x81" },
        { "LC_ALL", "zh_MO", "\xe7\xb9\x81" },
        { "LC_ALL", "zh_CN.UTF-8", "\xe7\xae\x80" },
        { "LC_MESSAGES", "zh_SG.UTF-8", "\xe7\xae\x80" },
        { "LANG", "en_US.UTF-8", "first" },
        { "LANG", "zh", "first" },
        { "LANG", "zh_tw.UTF-8", "first" }, // codes are compared case-sensitively
        { "LANG", "C", "first" },
    };

    // The probe itself tells names apart.
    LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName ("Something Else");
    EXPECT_FALSE (defaultSansNameIs ("SimSun"));

    for (const auto& c : cases)
    {
        setenv (c.variable, c.locale, 1);
        // The probe leaves the name set to whatever it tested, so the name is reset before each
        // load.
        LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName ("Something Else");

        loadTranslationsForSystemLanguage (english, simplified, traditional);

        EXPECT_EQ (translate ("greeting"), String::fromUTF8 (c.expected)) << c.locale;
        EXPECT_TRUE (defaultSansNameIs ("SimSun")) << c.locale;
        unsetenv (c.variable);
    }
}

TEST_F (SystemTranslations, KeysAreCaseSensitive)
{
    setenv ("LANG", "en_US.UTF-8", 1);
    loadTranslationsForSystemLanguage (english, simplified, traditional);
    EXPECT_EQ (translate ("greeting"), String ("first"));
    // A key that differs only in case is not found, and translate returns it unchanged.
    EXPECT_EQ (translate ("Greeting"), String ("Greeting"));
}
