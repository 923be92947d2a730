/*
 * Keeps the interface language. The constructor reads a 32-byte record from the data folder; when
 * the read is not exactly that size, it takes the user's locale code and writes it back. Languages
 * are registered in order, and findLanguage matches a code against the country codes of each entry
 * after the first, falling back to the first. setLanguage stores the code before installing that
 * entry's translations.
 */
#include "app/LanguageSettings.h"

#include <BinaryData.h>

#include "toolkit/DataFolder.h"
#include "toolkit/SystemLanguage.h"

#include <cstring>

using namespace juce;

namespace
{
// Codes are stored zero-padded to this size, so at most 31 bytes of a code survive.
constexpr int settingsFileSize = 32;
}

LanguageSettings::LanguageSettings (const String& subFolder, const String& fileName)
{
    setDataFolder (subFolder, String());
    settingsFileName = fileName;

    char buffer[settingsFileSize] = {};

    if (readFile (buffer, settingsFileSize, settingsFileName) == settingsFileSize)
    {
        // The code ends at the first zero byte, or after 32 bytes.
        languageCode = String::fromUTF8 (buffer, (int) strnlen (buffer, settingsFileSize));
    }
    else
    {
        languageCode = userLocaleCode();
        saveLanguageCode();
    }
}

void LanguageSettings::saveLanguageCode()
{
    char buffer[settingsFileSize] = {};
    const auto utf8 = languageCode.toRawUTF8();
    std::memcpy (buffer, utf8, jmin ((size_t) settingsFileSize - 1, std::strlen (utf8)));
    writeFile (buffer, settingsFileSize, settingsFileName);
}

void LanguageSettings::addLanguage (int menuItemId, const String& name, const String& countryCodes,
                                    const char* translationText)
{
    languages.add ({ menuItemId, name, countryCodes, translationText });
}

void LanguageSettings::addInterfaceLanguages()
{
    addLanguage (1, "English", "en", BinaryData::languageEN_txt);
    addLanguage (2, CharPointer_UTF8 ("\xe7\xae\x80\xe4\xbd\x93\xe4\xb8\xad\xe6\x96\x87"), "zh-CN|zh-SG",
                 BinaryData::languageCN_txt);
    addLanguage (3, CharPointer_UTF8 ("\xe7\xb9\x81\xe9\xab\x94\xe4\xb8\xad\xe6\x96\x87"), "zh-TW|zh-HK|zh-MO",
                 BinaryData::languageTW_txt);
}

LanguageEntry LanguageSettings::findLanguage (const String& code) const
{
    if (languages.isEmpty())
        return {};

    // The first entry is only the fallback, and its country codes are never compared.
    for (int i = 1; i < languages.size(); ++i)
    {
        // Split at every "|" with no quoting and no trimming; compare with case.
        StringArray tokens;
        tokens.addTokens (languages.getReference (i).countryCodes, "|", "");

        if (tokens.contains (code, false))
            return languages.getReference (i);
    }

    // For example, "fr" matches nothing and gets English once addInterfaceLanguages has run.
    return languages.getReference (0);
}

void LanguageSettings::setLanguage (const String& code)
{
    languageCode = code;
    saveLanguageCode();
    installTranslations (findLanguage (code));
}

String LanguageSettings::codeForMenuItem (int menuItemId)
{
    return menuItemId == 2 ? "zh-CN" : menuItemId == 3 ? "zh-TW" : "en";
}

String LanguageSettings::canonicalCode (const String& code) const
{
    // "zh-HK" matches item 3 and comes back as "zh-TW".
    return codeForMenuItem (findLanguage (code).menuItemId);
}

void LanguageSettings::installTranslations (const LanguageEntry& entry)
{
    const auto text = entry.translationText != nullptr ? String::fromUTF8 (entry.translationText) : String();
    // setCurrentMappings takes ownership and deletes the previous mappings.
    LocalisedStrings::setCurrentMappings (new LocalisedStrings (text, false));
}
