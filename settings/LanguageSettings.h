#pragma once

#include <juce_core/juce_core.h>

/** One interface language: its menu id, its name, the codes that select it ("a|b") and its
    embedded translation file (zero-terminated UTF-8, not owned). */
struct LanguageEntry
{
    int menuItemId = 0;
    juce::String languageName;
    juce::String countryCodes;
    const char* translationText = nullptr;
};

/** The interface language code, the 32-byte settings file that remembers it, and the list
    of interface languages. */
class LanguageSettings
{
public:
    /** Fixes the data folder (<documents>/<subFolder>), then reads the code from the settings
        file, or takes it from the user's locale (userLocaleCode) and saves it. */
    LanguageSettings (const juce::String& subFolder, const juce::String& fileName);

    /** Writes the code to the settings file: 32 bytes, the code's first 31 UTF-8 bytes, zeros. */
    void saveLanguageCode();
    void addLanguage (int menuItemId, const juce::String& name, const juce::String& countryCodes,
                      const char* translationText);
    /** The program's three interface languages, in menu order: English ("en", the fallback),
        Simplified Chinese ("zh-CN|zh-SG") and Traditional Chinese ("zh-TW|zh-HK|zh-MO"). */
    void addInterfaceLanguages();
    /** The entry listing the code exactly (case kept) among entries 1..n, else entry 0. */
    LanguageEntry findLanguage (const juce::String& code) const;
    /** Stores, saves and installs the translations of the code's language. */
    void setLanguage (const juce::String& code);

    /** The code a choice in the language menu stores: "zh-CN" for item 2, "zh-TW" for item 3,
        "en" for any other item. */
    static juce::String codeForMenuItem (int menuItemId);
    /** The code of the language that `code` selects, as a menu choice of it stores it: en-US and
        de-DE give "en", zh-HK and zh-MO give "zh-TW", zh-SG gives "zh-CN". Release notes are
        tagged with these codes, whatever code the locale gave. */
    juce::String canonicalCode (const juce::String& code) const;

    static void installTranslations (const LanguageEntry& entry);
    /** Installs the translations of the current code's language. */
    void installCurrentLanguage() const { installTranslations (findLanguage (languageCode)); }

    juce::String settingsFileName;
    juce::String languageCode;
    juce::Array<LanguageEntry> languages;
};
