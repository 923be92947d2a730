#include <gtest/gtest.h>

#include "tools/Json.h"

using orv::tools::JsonObject;
using orv::tools::jsonString;

// What a script's JSON parser needs: every character that would end the string or the line
// escaped, everything else kept, UTF-8 left whole.
TEST (JsonString, EscapesWhatWouldBreakTheDocument)
{
    struct Case
    {
        const char* what;
        juce::String text;
        const char* json;
    };
    const Case cases[] = {
        { "plain", "FX Pedal DFU", "\"FX Pedal DFU\"" },
        { "quote", "say \"hi\"", "\"say \\\"hi\\\"\"" },
        { "backslash", "C:\\fw\\a.bin", "\"C:\\\\fw\\\\a.bin\"" },
        { "newline and tab", "a\nb\tc\r", "\"a\\nb\\tc\\r\"" },
        { "other control characters", juce::String::charToString (1) + juce::String::charToString (0x1f)
                                          + juce::String::charToString (0x7f) + "\b\f",
          "\"\\u0001\\u001f\\u007f\\b\\f\"" },
        // A device may name itself with any bytes; "\a" (which juce::JSON writes) is no JSON.
        { "bell", "FX\a", "\"FX\\u0007\"" },
        { "non-ASCII stays UTF-8", juce::String (juce::CharPointer_UTF8 ("\xe5\xbe\xb7 \xc3\xa9")),
          "\"\xe5\xbe\xb7 \xc3\xa9\"" },
        { "empty", "", "\"\"" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (jsonString (c.text).toStdString(), std::string (c.json)) << c.what;
}

TEST (JsonObject, KeepsOrderAndTypes)
{
    const auto text = JsonObject()
                          .add ("event", "result")
                          .add ("exit_code", 8)
                          .add ("ok", false)
                          .addOrNull ("version_after", "")
                          .addOrNull ("serial", "0\"1")
                          .add ("ratio", 1.5)
                          .addRaw ("devices", orv::tools::jsonArray ({ "{}", "{\"a\":1}" }))
                          .toString();

    EXPECT_EQ (text.toStdString(), "{\"event\":\"result\",\"exit_code\":8,\"ok\":false,\"version_after\":null,"
                                   "\"serial\":\"0\\\"1\",\"ratio\":1.500,\"devices\":[{},{\"a\":1}]}");
}
