#include "toolkit/InterfaceLanguages.h"

namespace juce
{
const InterfaceLanguage& interfaceLanguageFor (const String& localeCode)
{
    for (const auto& language : interfaceLanguages)
    {
        // Split at every "|" with no quoting and no trimming; compare with case.
        StringArray codes;
        codes.addTokens (language.localeCodes, "|", "");

        if (codes.contains (localeCode, false))
            return language;
    }

    return interfaceLanguages[0];
}

const InterfaceLanguage& interfaceLanguageOfMenuItem (int menuItemId)
{
    for (const auto& language : interfaceLanguages)
        if (language.menuItemId == menuItemId)
            return language;

    return interfaceLanguages[0];
}
} // namespace juce
