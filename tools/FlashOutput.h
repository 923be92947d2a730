#pragma once

// What orv-flash prints: its refusals on standard error, its JSON lines, and how units and
// files are named in both. Every text a unit or a file gives goes through printable().
#include <cstdint>

#include <juce_core/juce_core.h>

#include "tools/DeviceList.h"
#include "tools/FlashSession.h"
#include "tools/Json.h"

namespace orv::tools::cli
{
/** What the JSON result reports of one run; the human messages say the same on stderr. */
struct Outcome
{
    juce::String message;
    juce::String versionFile, versionBefore, versionAfter;
    ConnectedDevice device;
    int64_t bytesWritten = 0;
    int64_t totalBytes = 0;
    float stoppedAtPercent = -1.0f;
    juce::StringArray candidates; // JSON objects of the devices a refused guess lists
    /** A station shows refusals in its own table and lines: refuse() then only keeps them. */
    bool keepRefusalsQuiet = false;
};

void printJson (const JsonObject& object);
JsonObject deviceJson (const ConnectedDevice& device);

/** The "result" JSON line; the duration counts from the program's start. */
void printResult (int code, const Outcome& outcome);

/** Prints a usage error and gives the usage exit code. */
int usageError (const juce::String& message);

/** Prints the message on stderr and keeps it for the JSON result. */
int refuse (Outcome& outcome, int code, const juce::String& message);

/** A file's or a unit's ids, "vvvv:pppp". */
juce::String idPair (const WantedDevice& device);

/** A unit's line: path, bus position, names and serial. */
juce::String describe (const ConnectedDevice& device);

/** A unit's or a file's pair of names, quoted and printable. */
juce::String names (const juce::String& manufacturer, const juce::String& product);
} // namespace orv::tools::cli
