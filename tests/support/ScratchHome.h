#pragma once

// The program finds its settings file and the documents folder through HOME. Tests that
// reach either point HOME here first, so they never read or write the real user's files.
#include <juce_core/juce_core.h>

#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace orv::test
{
/** HOME pointed at a fresh, empty folder of this process below the temporary folder (TMPDIR:
    the build tree under ctest), so that test processes running in parallel never share a
    settings file. The folder goes, with what the test left in it, when this object does;
    HOME is not restored (nothing after a test may need the real one). */
class ScratchHome
{
public:
    ScratchHome()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("orv-home-" + juce::String ((int) ::getpid()), {}, false))
    {
        ready = folder.createDirectory().wasOk() && ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1) == 0;
    }

    ~ScratchHome() { folder.deleteRecursively(); }

    ScratchHome (const ScratchHome&) = delete;
    ScratchHome& operator= (const ScratchHome&) = delete;

    /** False when the folder could not be made or HOME not set: the test must stop. */
    bool isReady() const { return ready; }

    const juce::File& getFolder() const { return folder; }

    /** The locale of a first start under English (United States): LANG alone decides. */
    static void useEnglishLocale()
    {
        ::setenv ("LANG", "en_US.UTF-8", 1);
        ::unsetenv ("LC_ALL");
        ::unsetenv ("LC_MESSAGES");
    }

private:
    juce::File folder;
    bool ready = false;
};

/** A scratch home and an English locale; null when the home cannot be made. */
inline std::unique_ptr<ScratchHome> makeScratchHome()
{
    auto home = std::make_unique<ScratchHome>();

    if (! home->isReady())
        return nullptr;

    ScratchHome::useEnglishLocale();
    return home;
}
} // namespace orv::test
