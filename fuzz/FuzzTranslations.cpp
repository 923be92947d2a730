// The translation text parse, on the program's own path: an interface language whose
// translation file is the input (zero-terminated, as the embedded files are) is installed as
// the main window installs one, then texts are looked up the way the screens do.
#include "settings/LanguageSettings.h"
#include "fuzz/FuzzSupport.h"

#include <cstring>
#include <vector>

namespace
{
// Known faults of the framework's parser (JUCE 7.0.5, LocalisedStrings::loadFromText), kept in
// fuzz/findings/translations/: a line that starts with a quote but lacks the four quotes of a
// whole "key"="value" pair makes it search on from beyond the end of the line, and text that
// is not valid UTF-8 makes it step over the end of a line; both read past the heap block. The
// program parses only its own embedded files, which hold neither, so such inputs are set aside.
bool hitsKnownParserFault (const char* text)
{
    if (! juce::CharPointer_UTF8::isValidString (text, (int) std::strlen (text)))
        return true;

    juce::StringArray lines;
    lines.addLines (juce::String::fromUTF8 (text));

    for (const auto& l : lines)
    {
        const auto line = l.trim();

        if (! line.startsWithChar ('"'))
            continue;

        // Where the parser's quote search ends when it starts at `from`; -1 when `from` lies
        // beyond the end of the line, where the parser would read outside it.
        const auto length = line.length();
        const auto findQuote = [&] (int from)
        {
            if (from > length)
                return -1;

            juce::juce_wchar last = 0;

            for (int i = from; i < length; ++i)
            {
                if (line[i] == '"' && last != '\\')
                    return i;

                last = line[i];
            }

            return length;
        };

        const auto keyEnd = findQuote (1);

        if (keyEnd > 1)   // a key: the parser goes on to the value
        {
            const auto valueStart = findQuote (keyEnd + 1);

            if (valueStart < 0 || findQuote (valueStart + 1) < 0)
                return true;
        }
    }

    return false;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    std::vector<char> text (data, data + size);
    text.push_back (0);

    if (orv::fuzz::setAsideKnownFaults() && hitsKnownParserFault (text.data()))
        return 0;

    LanguageEntry entry;
    entry.menuItemId = 1;
    entry.languageName = "Fuzzed";
    entry.countryCodes = "xx";
    entry.translationText = text.data();
    LanguageSettings::installTranslations (entry);

    // Every key the parse produced translates to its value; other texts to themselves.
    const auto mappings = juce::LocalisedStrings (juce::String::fromUTF8 (text.data()), false).getMappings();

    for (int i = 0; i < juce::jmin (mappings.size(), 64); ++i)
        ORV_FUZZ_CHECK (juce::translate (mappings.getAllKeys()[i]) == mappings.getAllValues()[i]);

    for (auto* key : { "device", "step1.ok", "Product:", "(no device found)" })
        ORV_FUZZ_CHECK (juce::translate (key) == mappings.getValue (key, key));

    juce::LocalisedStrings::setCurrentMappings (nullptr);
    return 0;
}
