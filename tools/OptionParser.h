#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <juce_core/juce_core.h>

// The tools' one command-line parser (orv-flash, orv-fwtool, orv-sample-firmware). Options are
// declared with what they take, and every tool words the same mistake the same way:
//   unknown option --colour
//   --wait needs a value
//   --delay needs a whole number, not "soon"
//   --wait needs a number of seconds, not "soon"
//   --vid needs a 16-bit hex id (such as 9527), not "95g7"
// "--" ends the options; every other word that does not start with "-" is an argument.
namespace orv::tools
{
class OptionParser
{
public:
    /** An option without a value, such as --json; `alias` is a second spelling ("-q"). */
    OptionParser& flag (const juce::String& name, bool& target, const juce::String& alias = {});
    /** An option with a text value (any text, the empty one too). */
    OptionParser& text (const juce::String& name, juce::String& target);
    /** A decimal integer that fits in 32 signed bits. */
    OptionParser& wholeNumber (const juce::String& name, int32_t& target);
    /** A non-negative number of seconds, a fraction allowed. */
    OptionParser& seconds (const juce::String& name, double& target);
    /** A 16-bit USB id in hex, with or without "0x". */
    OptionParser& hexId (const juce::String& name, uint16_t& target);
    /** A value the caller reads: `read` returns empty text when it takes the value, else the
        message of the usage error. */
    OptionParser& custom (const juce::String& name, std::function<juce::String (const juce::String&)> read);

    /** Reads the words; false with error() set at the first mistake. */
    bool parse (const juce::StringArray& words);
    bool parse (int argc, char** argv, int first = 1);

    const juce::String& error() const noexcept { return failure; }
    /** The words that are not options, in their order. */
    const juce::StringArray& arguments() const noexcept { return positional; }
    /** Whether the option (by its name) was given. */
    bool given (const juce::String& name) const { return seen.contains (name); }

    /** The wording of a value that is not what an option takes: `what` is "a whole number" and
        the like. */
    static juce::String badValue (const juce::String& name, const juce::String& what, const juce::String& value);

private:
    struct Option
    {
        juce::String name, alias;
        bool takesValue = false;
        std::function<juce::String (const juce::String&)> read;   // for a flag: called with ""
    };

    OptionParser& add (Option option);
    const Option* find (const juce::String& word) const;

    std::vector<Option> options;
    juce::StringArray positional, seen;
    juce::String failure;
};
} // namespace orv::tools
