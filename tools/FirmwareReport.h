#pragma once

#include <juce_core/juce_core.h>

#include "update/FirmwareFile.h"
#include "text/PrintableText.h"

// What the tools say about a firmware file. The verdict is the app's own file check; the
// reason only explains a rejection.
namespace orv::tools
{
struct Verdict
{
    bool accepted = false;
    bool readable = false; // false: missing, a folder, or cannot be opened
    orv::firmware::Refusal refusal = orv::firmware::Refusal::none;
    juce::String reason; // why the file is not a firmware file; empty when accepted
    orv::firmware::SignatureFinding signature;
    /** The key files the trust left out, each "PATH: why" (SignatureTrust::skippedKeys). */
    juce::StringArray skippedKeys;
    /** What the check read of the file: the report shows these bytes, not a second reading. */
    orv::firmware::FileAsRead read;
};

/** Why a file cannot be examined at all: "not found", "a folder", "not a regular file"; empty
    for a regular file. */
juce::String unreadableReason (const juce::File& file);

/** The app's file check on the file: its verdict and, when it rejects the file, its refusal
    and reason (orv::firmware::Refusal). Nothing that is not a regular file is opened. */
Verdict checkVerdict (const juce::File& file);

/** "accepted" or "not a firmware file: <reason>" */
juce::String verdictText (const Verdict& verdict);

/** The report of "orv-fwtool info": header fields, the notes and their sections per
    interface language, the payload and its blocks, the extension block, and the verdict, all
    from what the check read (Verdict::read): the file is not read again, so no field can come
    from another version of it than the verdict. A file without the magic gets only its first
    bytes and the verdict; the notes and the payload of a file the check refused before
    reaching them (by its header, or by where its signed parts lie) are said to be unread. Texts from the file are
   decoded as the updater decodes them and shown through printable(). */
juce::String describeFirmwareFile (const juce::File& file, const Verdict& verdict);

using orv::printable;
} // namespace orv::tools
