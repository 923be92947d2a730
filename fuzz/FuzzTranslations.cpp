// The translation text parse, on the program's own path: an interface language whose
// translation file is the input (zero-terminated, as the embedded files are) is installed as
// the main window installs one, then texts are looked up the way the screens do.
#include "app/LanguageSettings.h"
#include "fuzz/FuzzSupport.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    std::vector<char> text (data, data + size);
    text.push_back (0);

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
