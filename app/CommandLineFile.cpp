/*
 * Picks the firmware file named on the command line: fileArgument skips options until a bare "--",
 * and fileFromCommandLine opens the first argument left through orv::firmware::fileAtPath.
 */
#include "app/CommandLineFile.h"

#include "update/FirmwareFile.h"

std::optional<juce::File> fileFromCommandLine (const juce::StringArray& arguments)
{
    if (const auto argument = fileArgument (arguments))
        return orv::firmware::fileAtPath (*argument);

    return std::nullopt;
}

std::optional<juce::String> fileArgument (const juce::StringArray& arguments)
{
    bool optionsEnded = false;

    for (const auto& argument : arguments)
    {
        if (! optionsEnded && argument == "--")
        {
            optionsEnded = true;
            continue;
        }

        // Empty arguments are skipped even after "--", so {"-v", "--", "-x"} yields "-x".
        if (argument.isEmpty() || (! optionsEnded && argument.startsWith ("-")))
            continue;

        return argument;
    }

    return std::nullopt;
}
