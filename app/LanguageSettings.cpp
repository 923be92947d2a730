#include "app/LanguageSettings.h"

#include "toolkit/DataFolder.h"

#include <cstdlib>
#include <cstring>

using namespace juce;

namespace
{
constexpr int settingsFileSize = 32;
}

LanguageSettings::LanguageSettings (const String& subFolder, const String& fileName)
{
    setDataFolder (subFolder, String());
    settingsFileName = fileName;

    char buffer[settingsFileSize] = {};

    if (readFile (buffer, settingsFileSize, settingsFileName) == settingsFileSize)
    {
        languageCode = String::fromUTF8 (buffer, (int) strnlen (buffer, settingsFileSize));
    }
    else
    {
        languageCode = localeCodeFromEnvironment();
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

LanguageEntry LanguageSettings::findLanguage (const String& code) const
{
    if (languages.isEmpty())
        return {};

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

void LanguageSettings::installTranslations (const LanguageEntry& entry)
{
    const auto text = entry.translationText != nullptr ? String::fromUTF8 (entry.translationText) : String();
    // setCurrentMappings takes ownership and deletes the previous mappings.
    LocalisedStrings::setCurrentMappings (new LocalisedStrings (text, false));
}

String LanguageSettings::localeCodeFromName (const String& localeName)
{
    // language[_TERRITORY][.codeset][@modifier]
    const auto base = localeName.upToFirstOccurrenceOf (".", false, false).upToFirstOccurrenceOf ("@", false, false);
    const auto language = base.upToFirstOccurrenceOf ("_", false, false);
    const auto region = base.fromFirstOccurrenceOf ("_", false, false);

    if (language.isEmpty() || language == "C" || language == "POSIX")
        return {};

    return region.isEmpty() ? language : language + "-" + region;
}

String LanguageSettings::localeCodeFromEnvironment()
{
    // The messages category decides the interface language: LC_ALL overrides LC_MESSAGES,
    // which overrides LANG. Read the variables rather than calling setlocale, so number
    // formatting stays in the "C" locale.
    for (auto* name : { "LC_ALL", "LC_MESSAGES", "LANG" })
    {
        const auto* value = std::getenv (name);

        if (value != nullptr && *value != 0)
        {
            const auto code = localeCodeFromName (String::fromUTF8 (value));
            return code.isNotEmpty() ? code : String ("en");
        }
    }

    return "en";
}
