#pragma once

// What a flashing station shows of its units: the terminal's table, the lines written
// elsewhere, the JSON events and the log's record of an attempt. Pure functions of the
// station's state; every text a unit or a file gave is escaped here.
#include <cstdint>
#include <vector>

#include <juce_core/juce_core.h>

#include "tools/Json.h"

namespace orv::tools::station
{
enum class UnitState
{
    waiting,    ///< seen, not yet taken (another unit's turn under --parallel, or stopping)
    busy,       ///< another program is updating it: nothing is sent
    upToDate,   ///< already on the file's version: left alone
    notForFile, ///< on the file's ids with other strings: never written
    notListed,  ///< its serial is not in --serials: never written
    writing,
    applying,  ///< the file's completion delay
    verifying, ///< waiting for its restart, then its version
    done,
    failed
};

/** One unit the station has seen. */
struct UnitRow
{
    juce::String serial, busPosition, path;
    UnitState state = UnitState::waiting;
    float percent = 0.0f;
    juce::String reason; ///< why the last attempt failed
    int attempts = 0;
    bool present = true;
};

struct Summary
{
    int done = 0, failed = 0, running = 0;
    double elapsedSeconds = 0.0;
    /** Units seen without a serial number: told apart only by their place on the bus. */
    int withoutSerial = 0;
};

/** The state's word in the log and JSON: "waiting", "up_to_date", "not_for_this_file"... */
const char* stateName (UnitState state);

/** The state as the table and the lines show it: "writing  42 % [####......]", "failed: why". */
juce::String stateText (const UnitRow& row);

/** "done 3, failed 1, in progress 2, elapsed 0:41" (and the units without a serial). */
juce::String summaryText (const Summary& summary);

/** The terminal's table: a header, one line per unit, the summary; lines end in "\n". */
juce::String tableText (const std::vector<UnitRow>& rows, const Summary& summary);

/** A line for one change of a unit's state, where no table can be drawn. */
juce::String changeLine (const UnitRow& row);

/** The JSON event of one change of a unit's state. */
JsonObject changeEvent (const UnitRow& row);

/** What the log keeps of one attempt. */
struct AttemptRecord
{
    juce::String start, end; ///< UTC, ISO 8601
    juce::String station, serial, busPosition, devicePath;
    juce::String versionBefore, versionAfter;
    juce::String fileName, fileSha256, signer;
    int exitCode = 0;
    int64_t bytesSent = 0;
    double durationSeconds = 0.0;
    int attempt = 1;
};

/** One line of the log: a JSON object, no line end. */
juce::String attemptJson (const AttemptRecord& record);

/** A moment as UTC ISO 8601 with milliseconds: "2026-12-17T18:20:01.123Z". */
juce::String utcTimestamp (juce::int64 millisecondsSinceEpoch);
} // namespace orv::tools::station
