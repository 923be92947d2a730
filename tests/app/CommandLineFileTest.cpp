#include <gtest/gtest.h>

#include "app/CommandLineFile.h"

// What a start's arguments choose: the first that is not an option; options the program does
// not know are never taken for a file.
TEST (CommandLineFile, TheFirstArgumentThatIsNoOptionIsTheFile)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const struct
    {
        const char* what;
        juce::StringArray arguments;
        juce::String chosen; // empty: none
    } cases[] = {
        { "nothing", {}, {} },
        { "an absolute path", { "/tmp/fx.bin" }, "/tmp/fx.bin" },
        { "a relative path, from the working directory",
          { "fw/fx.bin" },
          cwd.getChildFile ("fw/fx.bin").getFullPathName() },
        { "a path with spaces", { "/tmp/my firmware.bin" }, "/tmp/my firmware.bin" },
        { "unknown options are not files", { "--verbose", "-x" }, {} },
        { "options before the file", { "--verbose", "/tmp/fx.bin" }, "/tmp/fx.bin" },
        { "the first of two files", { "/tmp/a.bin", "/tmp/b.bin" }, "/tmp/a.bin" },
        { "a file named like an option after --",
          { "--", "-odd.bin" },
          cwd.getChildFile ("-odd.bin").getFullPathName() },
        { "an empty argument names nothing", { "", "/tmp/fx.bin" }, "/tmp/fx.bin" },
    };

    for (const auto& c : cases)
    {
        const auto file = fileFromCommandLine (c.arguments);
        EXPECT_EQ (file ? file->getFullPathName() : juce::String(), c.chosen) << c.what;
    }
}
