#pragma once

#include <juce_core/juce_core.h>

// The station's record: one line per attempt, appended and on the disk before the next thing
// happens, so that a power cut loses no attempt that had ended.
namespace orv::tools::station
{
class StationLog
{
public:
    StationLog() = default;
    ~StationLog();

    /** Opens (or creates) FILE for appending; empty text when it is ready, else why not. The
        open is proven by writing and flushing nothing, so a log that cannot be written stops
        the station before any unit is touched. */
    juce::String open (const juce::String& path);

    /** Appends LINE and a line end, then flushes it to the disk; false when that failed. */
    bool append (const juce::String& line);

    bool isOpen() const noexcept { return fd >= 0; }

private:
    int fd = -1;
    juce::CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE (StationLog)
};
} // namespace orv::tools::station
