#pragma once

// The program finds its settings file and the documents folder through HOME. Tests and
// benchmarks that reach either point HOME here first, so they never read or write the real
// user's files. Plain C++ (no framework), for the probes that only start the program.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace orv::test
{
/** HOME pointed at a fresh, empty folder of its own below the temporary folder (TMPDIR: the
    build tree under ctest), so that test processes running in parallel never share a settings
    file. The folder goes, with what the test left in it, when this object does; HOME is not
    restored (nothing after a test may need the real one). */
class ScratchHome
{
public:
    ScratchHome()
    {
        const char* temp = std::getenv ("TMPDIR");
        const std::string pattern = std::string (temp != nullptr && *temp != 0 ? temp : "/tmp") + "/orv-home-XXXXXX";
        std::vector<char> name (pattern.begin(), pattern.end());
        name.push_back (0);

        if (::mkdtemp (name.data()) != nullptr)
        {
            folder = name.data();
            ready = ::setenv ("HOME", folder.c_str(), 1) == 0;
        }
    }

    ~ScratchHome()
    {
        std::error_code ignored;

        if (! folder.empty())
            std::filesystem::remove_all (folder, ignored);
    }

    ScratchHome (const ScratchHome&) = delete;
    ScratchHome& operator= (const ScratchHome&) = delete;

    /** False when the folder could not be made or HOME not set: the test must stop. */
    bool isReady() const { return ready; }

    /** The folder's absolute path (empty when it could not be made). */
    const std::string& path() const { return folder; }

    /** The locale of a first start under English (United States): LANG alone decides. */
    static void useEnglishLocale()
    {
        ::setenv ("LANG", "en_US.UTF-8", 1);
        ::unsetenv ("LC_ALL");
        ::unsetenv ("LC_MESSAGES");
    }

private:
    std::string folder;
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
