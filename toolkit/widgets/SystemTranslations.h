#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace juce
{
/** Installs the translations for the user's display language and makes "SimSun" the
    default sans-serif typeface name of the default look.
    Each argument is a complete translation file (LocalisedStrings text format) in UTF-8,
    terminated by a zero byte. The traditional Chinese file serves zh-HK, zh-TW and zh-MO,
    the simplified one zh-SG and zh-CN (exact, case-sensitive codes), the default one every
    other language. */
void loadTranslationsForSystemLanguage (const char* defaultText, const char* simplifiedChineseText,
                                        const char* traditionalChineseText);
} // namespace juce
