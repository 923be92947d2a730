/*
 * Writes JSON text without a parser. jsonString turns any text into a quoted, escaped literal.
 * Each typed add of JsonObject turns its value into JSON text and passes it to addRaw, which
 * quotes the key and stores one "key":value member. Nested objects and arrays are built first and
 * passed in as raw text.
 */
#include "tools/Json.h"

#include <cmath>

namespace orv::tools
{
juce::String jsonString (const juce::String& text)
{
    juce::MemoryOutputStream out;
    out << "\"";

    // Byte by byte over the UTF-8 form: multi-byte sequences are all >= 0x80 and go through
    // unchanged, so only ASCII needs a look.
    for (auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        const auto c = (unsigned char) *p;

        switch (c)
        {
            case '"': out << "\\\""; break;
            case '\\': out << "\\\\"; break;
            case '\n': out << "\\n"; break;
            case '\r': out << "\\r"; break;
            case '\t': out << "\\t"; break;
            case '\b': out << "\\b"; break;
            case '\f': out << "\\f"; break;
            default:
                if (c < 0x20 || c == 0x7f)
                    out << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
                else
                    out.writeByte ((char) c);
        }
    }

    out << "\"";
    return out.toUTF8();
}

JsonObject& JsonObject::add (const char* key, const juce::String& value)
{
    return addRaw (key, jsonString (value));
}

JsonObject& JsonObject::add (const char* key, const char* value)
{
    return add (key, juce::String (juce::CharPointer_UTF8 (value)));
}

JsonObject& JsonObject::add (const char* key, int64_t value)
{
    return addRaw (key, juce::String (value));
}

JsonObject& JsonObject::add (const char* key, double value)
{
    // JSON has no NaN or infinity.
    return addRaw (key, std::isfinite (value) ? juce::String (value, 3) : juce::String ("null"));
}

JsonObject& JsonObject::add (const char* key, bool value)
{
    return addRaw (key, value ? "true" : "false");
}

JsonObject& JsonObject::addNull (const char* key)
{
    return addRaw (key, "null");
}

JsonObject& JsonObject::addOrNull (const char* key, const juce::String& value)
{
    // Empty text comes out as null, so this call never writes an empty string.
    return value.isEmpty() ? addNull (key) : add (key, value);
}

JsonObject& JsonObject::addRaw (const char* key, const juce::String& json)
{
    // Keys get the same escaping as values. Duplicate keys are not checked and are written twice.
    members.add (jsonString (key) + ":" + json);
    return *this;
}

juce::String jsonArray (const juce::StringArray& jsonValues)
{
    return "[" + jsonValues.joinIntoString (",") + "]";
}
} // namespace orv::tools
