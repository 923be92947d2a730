#pragma once

// Shared by the fuzz targets: a file whose bytes are the fuzzer's input without touching the
// disk, and a check that ends the process when a property of the code under test fails (the
// fuzzer then keeps the input as a crash).

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <juce_core/juce_core.h>

#define ORV_FUZZ_CHECK(condition)                                                                                     \
    do                                                                                                                 \
    {                                                                                                                  \
        if (! (condition))                                                                                             \
        {                                                                                                              \
            std::fprintf (stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition);                  \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)

// The entry points libFuzzer (or the replay main) calls.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);

namespace orv::fuzz
{
/** An anonymous in-memory file, reachable by an absolute path (/proc/self/fd/N) like any file
    the user picks. */
class MemoryFile
{
public:
    MemoryFile() : fd (memfd_create ("orv-fuzz", 0))
    {
        if (fd < 0)
        {
            std::perror ("memfd_create");
            std::abort();
        }
    }

    ~MemoryFile() { close (fd); }

    void setContent (const void* data, size_t size)
    {
        ORV_FUZZ_CHECK (ftruncate (fd, 0) == 0);
        ORV_FUZZ_CHECK (size == 0 || pwrite (fd, data, size, 0) == (ssize_t) size);
    }

    juce::String path() const { return "/proc/self/fd/" + juce::String (fd); }

private:
    const int fd;

    JUCE_DECLARE_NON_COPYABLE (MemoryFile)
};

/** Inputs that hit a known, reported fault (see fuzz/findings/) are set aside so that fuzzing
    goes on past it; with ORV_FUZZ_EXPOSE_KNOWN_FAULTS set they are run like any other, which is
    how the findings are replayed to see whether the fault is still there. */
inline bool setAsideKnownFaults()
{
    static const bool setAside = std::getenv ("ORV_FUZZ_EXPOSE_KNOWN_FAULTS") == nullptr;
    return setAside;
}

/** Reads a little-endian uint32 at offset (0 beyond the end), as the formats store them. */
inline uint32_t readU32 (const uint8_t* data, size_t size, size_t offset)
{
    uint32_t value = 0;

    for (size_t i = 0; i < 4; ++i)
        if (offset + i < size)
            value |= (uint32_t) data[offset + i] << (8 * i);

    return value;
}
} // namespace orv::fuzz
