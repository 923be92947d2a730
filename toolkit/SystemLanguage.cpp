/*
 * Turns a POSIX locale name into a "language-REGION" code by cutting off the codeset and modifier,
 * then splitting the rest at the underscore.
 */
#include "toolkit/SystemLanguage.h"

namespace juce
{
String localeCodeFromName (const String& localeName)
{
    // language[_TERRITORY][.codeset][@modifier]
    const auto base = localeName.upToFirstOccurrenceOf (".", false, false).upToFirstOccurrenceOf ("@", false, false);
    const auto language = base.upToFirstOccurrenceOf ("_", false, false);
    // With no underscore the region comes out empty, so "de.UTF-8" gives just "de".
    const auto region = base.fromFirstOccurrenceOf ("_", false, false);

    if (language.isEmpty() || language == "C" || language == "POSIX")
        return {};

    return region.isEmpty() ? language : language + "-" + region;
}
} // namespace juce
