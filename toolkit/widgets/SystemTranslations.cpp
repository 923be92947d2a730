#include "toolkit/widgets/SystemTranslations.h"

#include "toolkit/SystemLanguage.h"

namespace juce
{
void loadTranslationsForSystemLanguage (const char* defaultText, const char* simplifiedChineseText,
                                        const char* traditionalChineseText)
{
    const auto language = userLocaleCode();
    const char* chosen = defaultText;

    if (language == "zh-HK" || language == "zh-TW" || language == "zh-MO")
        chosen = traditionalChineseText;
    else if (language == "zh-SG" || language == "zh-CN")
        chosen = simplifiedChineseText;

    LocalisedStrings::setCurrentMappings (new LocalisedStrings (String::fromUTF8 (chosen), false));
    LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName ("SimSun");
}
} // namespace juce
