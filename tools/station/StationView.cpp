/*
 * Turns the station's unit rows, summary and attempt records into text: the terminal table, one
 * line per state change, JSON events and the log's JSON line. Each function is pure and takes its
 * data from its arguments. Serials, bus positions, paths and reasons are passed through
 * `printable` or `printablePath` before they reach the table or the lines. `tableText` builds on
 * `cell`, `serialText`, `stateText` and `summaryText`, while the log line gets its outcome word
 * from `flashExitCodes`.
 */
#include "tools/station/StationView.h"

#include <cmath>
#include <ctime>

#include "text/PrintableText.h"
#include "tools/ExitCodes.h"
#include "tools/FlashSession.h"

namespace orv::tools::station
{
const char* stateName (UnitState state)
{
    switch (state)
    {
    case UnitState::waiting:
        return "waiting";
    case UnitState::busy:
        return "busy";
    case UnitState::upToDate:
        return "up_to_date";
    case UnitState::notForFile:
        return "not_for_this_file";
    case UnitState::notListed:
        return "not_listed";
    case UnitState::writing:
        return "writing";
    case UnitState::applying:
        return "applying";
    case UnitState::verifying:
        return "verifying";
    case UnitState::done:
        return "done";
    case UnitState::failed:
        return "failed";
    }

    // Reached only by a value outside the enum's listed states, which is then named like a waiting
    // unit.
    return "waiting";
}

juce::String stateText (const UnitRow& row)
{
    switch (row.state)
    {
    case UnitState::waiting:
        return "waiting";
    case UnitState::busy:
        return "busy: another program is updating it";
    case UnitState::upToDate:
        return "up to date";
    case UnitState::notForFile:
        return "not for this file";
    case UnitState::notListed:
        return "not listed in --serials";
    case UnitState::writing:
        // The percent is floored and padded to three places, so 42.7 shows as " 42 %". The bar is
        // cut after its first "]" so that only the bracketed bar follows.
        return "writing " + juce::String ((int) std::floor (row.percent)).paddedLeft (' ', 3) + " % " +
               ProgressDisplay::barLine (row.percent, 20).upToFirstOccurrenceOf ("]", true, false);
    case UnitState::applying:
        return "applying";
    case UnitState::verifying:
        return "verifying";
    case UnitState::done:
        return "done";
    case UnitState::failed:
        return "failed: " + printable (row.reason);
    }

    return {};
}

namespace
{
juce::String elapsedText (double seconds)
{
    // Fractions are dropped and minutes are not wrapped into hours: 125.9 seconds gives "2:05",
    // and 3700 seconds gives "61:40".
    const auto whole = (int) seconds;
    return juce::String (whole / 60) + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
}

juce::String cell (const juce::String& text, int width)
{
    // Text that fills or overflows the width still gets one trailing space, so columns stay
    // separated even if the row then runs past the column. With a width of 10, a 12-character bus
    // position takes 13 characters.
    return text.length() >= width ? text + " " : text.paddedRight (' ', width);
}

juce::String serialText (const UnitRow& row)
{
    // An empty serial is shown as "(none)" rather than as a blank column.
    return row.serial.isEmpty() ? juce::String ("(none)") : printable (row.serial);
}
} // namespace

juce::String summaryText (const Summary& summary)
{
    auto text = "done " + juce::String (summary.done) + ", failed " + juce::String (summary.failed) + ", in progress " +
                juce::String (summary.running) + ", elapsed " + elapsedText (summary.elapsedSeconds);

    if (summary.withoutSerial > 0)
        text << "; " << summary.withoutSerial << (summary.withoutSerial == 1 ? " unit had" : " units had")
             << " no serial number and could be told apart only by their place on the bus";

    return text;
}

juce::String tableText (const std::vector<UnitRow>& rows, const Summary& summary)
{
    juce::String text;
    text << cell ("BUS", 10) << cell ("SERIAL", 18) << "STATE\n";

    for (const auto& row : rows)
        text << cell (row.busPosition.isEmpty() ? juce::String ("-") : printable (row.busPosition), 10)
             << cell (serialText (row), 18) << stateText (row) << (row.present ? "" : "  (unplugged)") << "\n";

    text << summaryText (summary) << "\n";
    return text;
}

juce::String changeLine (const UnitRow& row)
{
    // A line per change: the progress is the table's, not a change.
    const auto state = row.state == UnitState::writing ? juce::String ("writing") : stateText (row);
    return "unit " + (row.busPosition.isEmpty() ? juce::String ("-") : printable (row.busPosition)) + " serial " +
           serialText (row) + " " + printablePath (row.path) + ": " + state +
           (row.attempts > 0 ? " (attempt " + juce::String (row.attempts) + ")" : juce::String());
}

JsonObject changeEvent (const UnitRow& row)
{
    JsonObject event;
    event.add ("event", "unit")
        .add ("state", stateName (row.state))
        .addOrNull ("serial", row.serial)
        .addOrNull ("bus_position", row.busPosition)
        .add ("path", row.path)
        .add ("attempt", row.attempts);

    if (row.state == UnitState::failed)
        event.add ("reason", row.reason);

    return event;
}

juce::String attemptJson (const AttemptRecord& record)
{
    juce::String outcome = "failed";

    // Every entry is checked and the last one whose code matches wins; an exit code with no entry
    // keeps the outcome "failed".
    for (const auto& info : flashExitCodes)
        if (info.code == record.exitCode)
            outcome = info.name;

    return JsonObject()
        .add ("start", record.start)
        .add ("end", record.end)
        .add ("station", record.station)
        .addOrNull ("serial", record.serial)
        .addOrNull ("bus_position", record.busPosition)
        .add ("device", record.devicePath)
        .addOrNull ("version_before", record.versionBefore)
        .addOrNull ("version_after", record.versionAfter)
        .add ("file", record.fileName)
        .add ("sha256", record.fileSha256)
        .add ("signer", record.signer.isEmpty() ? juce::String ("unsigned") : record.signer)
        .add ("outcome", outcome)
        .add ("exit_code", record.exitCode)
        .add ("bytes_sent", record.bytesSent)
        .add ("duration_s", std::round (record.durationSeconds * 1000.0) / 1000.0)
        .add ("attempt", record.attempt)
        .toString();
}

juce::String utcTimestamp (juce::int64 millisecondsSinceEpoch)
{
    // Integer division drops the milliseconds here and the remainder is added back after the
    // seconds, so 1500 milliseconds gives "1970-01-01T00:00:01.500Z".
    const auto seconds = (std::time_t) (millisecondsSinceEpoch / 1000);
    std::tm utc {};
#if JUCE_WINDOWS
    gmtime_s (&utc, &seconds);
#else
    gmtime_r (&seconds, &utc);
#endif
    char text[32];
    // The fixed format is 19 characters long, which fits the 32-character buffer with its
    // terminator.
    std::strftime (text, sizeof (text), "%Y-%m-%dT%H:%M:%S", &utc);
    return juce::String (text) + "." + juce::String ((int) (millisecondsSinceEpoch % 1000)).paddedLeft ('0', 3) + "Z";
}
} // namespace orv::tools::station
