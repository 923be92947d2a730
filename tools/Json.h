#pragma once

#include <cstdint>

#include <juce_core/juce_core.h>

// The JSON orv-flash prints for scripts: one object per line for events, one document for the
// device list. Only writing is needed, so this is a small builder, not a parser.
//
// Not juce::JSON: it writes a BEL character as "\a", which no JSON parser accepts, so a device
// or file name holding one would break a line script's jq at that record; and it writes every
// non-ASCII character as a \u escape, where the documented lines keep UTF-8 readable.
namespace orv::tools
{
/** `text` as a JSON string literal: quotes, backslashes and control characters escaped,
    everything else (non-ASCII included) passed through as UTF-8. */
juce::String jsonString (const juce::String& text);

/** Builds one JSON object, members in the order they are added. Values given as `raw` must be
    JSON already (a nested object or array). */
class JsonObject
{
public:
    JsonObject& add (const char* key, const juce::String& value);
    JsonObject& add (const char* key, const char* value);
    JsonObject& add (const char* key, int64_t value);
    JsonObject& add (const char* key, int value) { return add (key, (int64_t) value); }
    JsonObject& add (const char* key, double value);
    JsonObject& add (const char* key, bool value);
    JsonObject& addNull (const char* key);
    /** The text, or null when it is empty (a value nobody gave, such as an unanswered version). */
    JsonObject& addOrNull (const char* key, const juce::String& value);
    JsonObject& addRaw (const char* key, const juce::String& json);

    juce::String toString() const { return "{" + members.joinIntoString (",") + "}"; }

private:
    juce::StringArray members;
};

/** "[a,b,...]" of values that are JSON already. */
juce::String jsonArray (const juce::StringArray& jsonValues);
} // namespace orv::tools
