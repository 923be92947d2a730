#pragma once

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

namespace toolkit_test
{
/** A new empty folder below TMPDIR (the build tree under ctest), removed by the destructor. */
class ScratchFolder
{
public:
    explicit ScratchFolder (const juce::String& prefix)
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (prefix, {}))
    {
        EXPECT_TRUE (folder.createDirectory().wasOk());
    }

    ~ScratchFolder() { (void) folder.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }
    juce::String path (const juce::String& name) const { return file (name).getFullPathName(); }
    const juce::File& get() const noexcept { return folder; }

private:
    juce::File folder;
};

inline juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    (void) file.loadFileAsData (block);
    return block;
}
} // namespace toolkit_test
