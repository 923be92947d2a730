#include "toolkit/SystemLanguage.h"

#include <cstdlib>

namespace juce
{
// The variables are read directly: asking the C library would switch the whole process to
// the user's locale and change how numbers are formatted and parsed.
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
