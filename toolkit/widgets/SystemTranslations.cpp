/*
 * Installs the translation text that matches the user's locale and sets the default look's
 * sans-serif typeface name.
 */
#include "toolkit/widgets/SystemTranslations.h"

#include "toolkit/InterfaceLanguages.h"
#include "toolkit/SystemLanguage.h"

#include <iterator>

namespace juce
{
void loadTranslationsForSystemLanguage (const char* defaultText, const char* simplifiedChineseText,
                                        const char* traditionalChineseText)
{
    const char* const texts[] = { defaultText, simplifiedChineseText, traditionalChineseText };
    static_assert (std::size (texts) == std::size (interfaceLanguages));
    const auto& language = interfaceLanguageFor (userLocaleCode());
    // The index is the returned entry's position in interfaceLanguages, so texts must follow that
    // array's order.
    const char* chosen = texts[&language - interfaceLanguages];

    // LocalisedStrings takes ownership of the new object; false keeps key matching case-sensitive.
    LocalisedStrings::setCurrentMappings (new LocalisedStrings (String::fromUTF8 (chosen), false));
    LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName ("SimSun");
}
} // namespace juce
