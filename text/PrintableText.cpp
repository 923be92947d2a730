#include "text/PrintableText.h"

#include <vector>

namespace orv
{
namespace
{
juce::String escaped (const juce::String& text, bool doubleBackslashes)
{
    std::vector<juce::juce_wchar> out;
    out.reserve ((size_t) text.length() + 1);

    const auto append = [&out] (const char* ascii)
    {
        while (*ascii != 0)
            out.push_back ((juce::juce_wchar) *ascii++);
    };

    const auto hex = [&out] (uint32_t value, int digits)
    {
        for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
            out.push_back ((juce::juce_wchar) "0123456789abcdef"[(value >> shift) & 0xF]);
    };

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = (uint32_t) p.getAndAdvance();

        // C0 and C1 controls and DEL move the cursor, clear the screen or start escape
        // sequences; the invisible format characters reorder or hide text (bidirectional
        // overrides and isolates, zero-width characters, the byte order mark).
        const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        const bool format = (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
                            (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);

        if (c == '\\' && doubleBackslashes)
        {
            append ("\\\\");
        }
        else if (control)
        {
            append ("\\x");
            hex (c, 2);
        }
        else if (format)
        {
            append ("\\u");
            hex (c, 4);
        }
        else
        {
            out.push_back ((juce::juce_wchar) c);
        }
    }

    out.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (out.data()));
}
} // namespace

juce::String printable (const juce::String& text)
{
    return escaped (text, true);
}

juce::String printablePath (const juce::String& path)
{
    return escaped (path, false);
}
} // namespace orv
