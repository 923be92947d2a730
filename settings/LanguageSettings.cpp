/*
 * Keeps the interface language as a code stored in a fixed 32-byte settings file, plus a list of
 * entries that tie a menu id and "|"-separated codes to an embedded translation text. The
 * constructor only reads the code, so until the languages are added, findLanguage gives the empty
 * default entry. Selecting an entry is an exact, case-sensitive token match, with entry 0 as the
 * fallback. Installing an entry replaces the process-wide JUCE translation mappings.
 */
#include "settings/LanguageSettings.h"

#include <BinaryData.h>

#include "toolkit/DataFolder.h"
#include "toolkit/InterfaceLanguages.h"
#include "toolkit/SystemLanguage.h"

#include <cstring>
#include <iterator>

using namespace juce;

namespace
{
// A read counts only when it returns exactly this many bytes, and a write always pads to it, so
// the last byte stays zero.
constexpr int settingsFileSize = 32;
}

LanguageSettings::LanguageSettings (const String& subFolder, const String& fileName)
{
    setDataFolder (subFolder, String());
    settingsFileName = fileName;

    char buffer[settingsFileSize] = {};

    if (readFile (buffer, settingsFileSize, settingsFileName) == settingsFileSize)
    {
        // strnlen stops at the first zero or at byte 32, so 32 non-zero bytes give a 32-byte code
        // that the next save cuts to 31.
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
    // The cut counts bytes, so a long UTF-8 code can end inside a character, e.g. 11 three-byte
    // characters (33 bytes) keep 31 bytes.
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
    // The translation files, in the order of the interface language table.
    const char* const translations[] = { BinaryData::languageEN_txt, BinaryData::languageCN_txt,
                                         BinaryData::languageTW_txt };
    static_assert (std::size (translations) == std::size (interfaceLanguages));

    for (size_t i = 0; i < std::size (interfaceLanguages); ++i)
    {
        const auto& language = interfaceLanguages[i];
        addLanguage (language.menuItemId, CharPointer_UTF8 (language.name), language.localeCodes, translations[i]);
    }
}

LanguageEntry LanguageSettings::findLanguage (const String& code) const
{
    if (languages.isEmpty())
        return {};

    // Entry 0 is the fallback, so its codes are never checked. "zh-SG" matches an entry listing
    // "zh-CN|zh-SG", while "zh-sg" or " zh-SG" fall to entry 0.
    for (int i = 1; i < languages.size(); ++i)
    {
        // Split at every "|" with no quoting and no trimming; compare with case.
        StringArray tokens;
        tokens.addTokens (languages.getReference (i).countryCodes, "|", "");

        if (tokens.contains (code, false))
            return languages.getReference (i);
    }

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
    return interfaceLanguageOfMenuItem (menuItemId).code;
}

String LanguageSettings::canonicalCode (const String& code) const
{
    // Goes through the menu id, so "zh-HK" gives the Traditional entry's item 3 and then "zh-TW".
    return codeForMenuItem (findLanguage (code).menuItemId);
}

void LanguageSettings::installTranslations (const LanguageEntry& entry)
{
    // A null text installs empty mappings, under which translate returns each key unchanged.
    const auto text = entry.translationText != nullptr ? String::fromUTF8 (entry.translationText) : String();
    // setCurrentMappings takes ownership and deletes the previous mappings.
    LocalisedStrings::setCurrentMappings (new LocalisedStrings (text, false));
}
