#pragma once

// A folder of a test's own below the temporary folder (TMPDIR: the build tree under ctest),
// removed with what is in it when the test ends; and what a file operation left in it.
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace orv::test
{
struct ScratchFolder
{
    ScratchFolder() { EXPECT_TRUE (folder.createDirectory().wasOk()); }
    ~ScratchFolder() { folder.deleteRecursively(); }

    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("orv-files-" + juce::Uuid().toDashedString(), {});
};

/** The names in `folder`, sorted and joined by ", ": a temporary file left behind shows. */
inline juce::String leftoversIn (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());

    names.sort (false);
    return names.joinIntoString (", ");
}
} // namespace orv::test
