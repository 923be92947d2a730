#pragma once

#include <juce_core/juce_core.h>

namespace juce
{
/** "language-REGION" for a POSIX locale name such as "zh_HK.UTF-8@euro" (gives zh-HK);
    just the language when no region is named; empty for C, POSIX or an empty name. */
String localeCodeFromName (const String& localeName);

/** The user's interface language as "language-REGION". On Windows: the user's language and
    region settings. On Linux: read from the locale variables that decide message language
    (LC_ALL, then LC_MESSAGES, then LANG); "en" when they name none. */
String userLocaleCode();
} // namespace juce
