/*
 * Parses command-line words against options declared beforehand. Each declaring call stores an
 * Option whose read function writes into a caller's variable captured by reference, so those
 * variables must outlive parse. parse walks the words once: it collects arguments, looks each
 * option up by name or alias, and takes the next word as the value when one is needed. It stops at
 * the first mistake and keeps the message for error(). The typed options share one reader that
 * turns a rejected value into badValue's wording.
 */
#include "tools/OptionParser.h"

#include "tools/CommandLine.h"

namespace orv::tools
{
juce::String OptionParser::badValue (const juce::String& name, const juce::String& what, const juce::String& value)
{
    return name + " needs " + what + ", not \"" + value + "\"";
}

OptionParser& OptionParser::add (Option option)
{
    // Options are searched in the order they were added, so if a name is declared twice the first
    // declaration wins.
    options.push_back (std::move (option));
    return *this;
}

OptionParser& OptionParser::flag (const juce::String& name, bool& target, const juce::String& alias)
{
    // A flag's read ignores the empty value parse passes it and can only set true, so giving the
    // flag twice changes nothing.
    return add ({ name, alias, false, [&target] (const juce::String&)
                  {
                      target = true;
                      return juce::String();
                  } });
}

OptionParser& OptionParser::text (const juce::String& name, juce::String& target)
{
    return add ({ name, {}, true, [&target] (const juce::String& value)
                  {
                      target = value;
                      return juce::String();
                  } });
}

namespace
{
/** What reads a value of one kind into its target, or words why it is not one. */
template <typename Value, typename Parse>
std::function<juce::String (const juce::String&)> reader (const juce::String& name, Value& target, Parse parse,
                                                          const char* what)
{
    return [name, &target, parse, what] (const juce::String& text)
    {
        // parse is tested for truth and dereferenced, so it must return something optional-like
        // that is empty for rejected text; target is left untouched then.
        const auto value = parse (text);

        if (! value)
            return OptionParser::badValue (name, what, text);

        target = *value;
        return juce::String();
    };
}
} // namespace

OptionParser& OptionParser::wholeNumber (const juce::String& name, int32_t& target)
{
    return custom (name, reader (name, target, parseInt32, "a whole number"));
}

OptionParser& OptionParser::seconds (const juce::String& name, double& target)
{
    return custom (name, reader (name, target, parseSeconds, "a number of seconds"));
}

OptionParser& OptionParser::hexId (const juce::String& name, uint16_t& target)
{
    return custom (name, reader (name, target, parseHexId, "a 16-bit hex id (such as 9527)"));
}

OptionParser& OptionParser::custom (const juce::String& name, std::function<juce::String (const juce::String&)> read)
{
    return add ({ name, {}, true, std::move (read) });
}

const OptionParser::Option* OptionParser::find (const juce::String& word) const
{
    for (const auto& option : options)
        if (word == option.name || (option.alias.isNotEmpty() && word == option.alias))
            return &option;

    return nullptr;
}

bool OptionParser::parse (const juce::StringArray& words)
{
    bool optionsEnded = false;

    for (int i = 0; i < words.size(); ++i)
    {
        const auto& word = words[i];

        // A lone "-" is an argument, and after "--" every word is, even one that looks like an
        // option.
        if (optionsEnded || ! word.startsWith ("-") || word == "-")
        {
            positional.add (word);
            continue;
        }

        if (word == "--")
        {
            optionsEnded = true;
            continue;
        }

        const auto* option = find (word);

        if (option == nullptr)
        {
            failure = "unknown option " + word;
            return false;
        }

        juce::String value;

        if (option->takesValue)
        {
            // The value is the next word whatever it looks like: "--name --json" gives --name the
            // text "--json", not a missing-value error.
            if (i + 1 >= words.size())
            {
                failure = option->name + " needs a value";
                return false;
            }

            value = words[++i];
        }

        // The option is recorded by its canonical name before its value is read. So given()
        // answers for an alias by its name, and also for an option whose value was then rejected.
        seen.addIfNotAlreadyThere (option->name);

        if (const auto problem = option->read (value); problem.isNotEmpty())
        {
            failure = problem;
            return false;
        }
    }

    return true;
}

bool OptionParser::parse (int argc, char** argv, int first)
{
    juce::StringArray words;

    // first skips the program name by default; each argument is decoded as UTF-8.
    for (int i = first; i < argc; ++i)
        words.add (juce::String (juce::CharPointer_UTF8 (argv[i])));

    return parse (words);
}
} // namespace orv::tools
