#pragma once

#include <gtest/gtest.h>

#ifndef _WIN32   // file-size limits and named pipes: Unix only (the Windows build runs the rest)
 #include <fcntl.h>
 #include <sys/resource.h>
 #include <unistd.h>
#endif

#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include <juce_core/juce_core.h>

namespace toolkit_test
{
/** A new empty folder below TMPDIR (the build tree under ctest), removed by the destructor. Its
    name is unique to the object: test processes running in parallel would otherwise pick the
    same free name and delete each other's files. */
class ScratchFolder
{
public:
    explicit ScratchFolder (const juce::String& prefix)
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (prefix + "-" + juce::Uuid().toDashedString(), {}))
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

#ifndef _WIN32
/** While it exists, no file of this process grows beyond `bytes`: a write past the limit
    fails with EFBIG, as on a full disk. SIGXFSZ is ignored meanwhile, so that the write
    reports the failure instead of ending the process. */
class FileSizeLimit
{
public:
    explicit FileSizeLimit (rlim_t bytes) : previousHandler (std::signal (SIGXFSZ, SIG_IGN))
    {
        EXPECT_EQ (getrlimit (RLIMIT_FSIZE, &previous), 0);
        auto limited = previous;
        limited.rlim_cur = bytes;
        EXPECT_EQ (setrlimit (RLIMIT_FSIZE, &limited), 0);
    }

    ~FileSizeLimit()
    {
        EXPECT_EQ (setrlimit (RLIMIT_FSIZE, &previous), 0);
        std::signal (SIGXFSZ, previousHandler);
    }

private:
    rlimit previous {};
    void (*previousHandler) (int);
};

/** Runs `read` (which opens the named pipe at pipePath, or should not) on a thread of its own
    and returns its result, or nothing when it was still waiting after `seconds`: then a writer
    opens and closes the pipe so that the call can end and the test can report it. */
inline std::optional<int> resultWithin (int seconds, const juce::String& pipePath, std::function<int()> read)
{
    std::promise<int> result;
    auto future = result.get_future();
    std::thread reader ([&] { result.set_value (read()); });

    const auto finished = future.wait_for (std::chrono::seconds (seconds)) == std::future_status::ready;

    while (future.wait_for (std::chrono::milliseconds (10)) != std::future_status::ready)
    {
        const auto fd = ::open (pipePath.toRawUTF8(), O_WRONLY | O_NONBLOCK);

        if (fd >= 0)
            ::close (fd);
    }

    reader.join();
    return finished ? std::optional<int> (future.get()) : std::nullopt;
}
#endif

/** The names in a folder, hidden ones included. */
inline juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());

    names.sort (false);
    return names;
}

inline juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    (void) file.loadFileAsData (block);
    return block;
}
} // namespace toolkit_test
