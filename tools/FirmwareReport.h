#pragma once

#include <juce_core/juce_core.h>

// What the tools say about a firmware file. The verdict is the app's own file check; the
// reason only explains a rejection.
namespace orv::tools
{
struct Verdict
{
    bool accepted = false;
    bool readable = false;   // false: missing, a folder, or cannot be opened
    juce::String reason;     // why the file is not a firmware file; empty when accepted
};

/** Runs the app's file check on the file and, when it rejects it, names the reason:
    "not found", "a folder", "cannot be read", "too short ...", "no magic ...",
    "payload outside the file ...". */
Verdict checkVerdict (const juce::File& file);

/** "accepted" or "not a firmware file: <reason>" */
juce::String verdictText (const Verdict& verdict);

/** The report of "orv-fwtool info": header fields, the notes and their sections per
    interface language, the payload and its blocks, the extension block, and the verdict.
    For a readable file only. */
juce::String describeFirmwareFile (const juce::File& file, const Verdict& verdict);
} // namespace orv::tools
