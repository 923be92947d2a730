#include "toolkit/SystemLanguage.h"

#include <cstdlib>

namespace juce
{
String localeCodeFromName (const String& localeName)
{
    // language[_TERRITORY][.codeset][@modifier]
    const auto base = localeName.upToFirstOccurrenceOf (".", false, false).upToFirstOccurrenceOf ("@", false, false);
    const auto language = base.upToFirstOccurrenceOf ("_", false, false);
    const auto region = base.fromFirstOccurrenceOf ("_", false, false);

    if (language.isEmpty() || language == "C" || language == "POSIX")
        return {};

    return region.isEmpty() ? language : language + "-" + region;
}

String userLocaleCode()
{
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
} // namespace juce
