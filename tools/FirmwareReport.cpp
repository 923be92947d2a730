/*
 * Produces the readable report of a firmware file and the verdict behind it. checkVerdict runs the
 * shared file check once and copies its outcome, including the bytes it read, into a Verdict.
 * describeFirmwareFile prints from those bytes and never reads the file again. It writes the file
 * line, then either why the header cannot be shown or the header, notes, payload, extension and
 * signature sections, and the verdict line last. The helpers format each value with line and show
 * text through printable, quoted and bars, so control characters and empty lines stay visible.
 */
#include "tools/FirmwareReport.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "toolkit/InterfaceLanguages.h"
#include "toolkit/SafeFile.h"
#include "tools/CommandLine.h"
#include "update/FirmwareFile.h"
#include "text/HexText.h"
#include "update/PayloadDigest.h"

namespace orv::tools
{
namespace
{
namespace fw = orv::firmware;

juce::String line (const juce::String& label, const juce::String& value)
{
    // The label and its colon are padded to 19 characters, so every value starts in the same
    // column after the two-space indent.
    return "  " + (label + ":").paddedRight (' ', 19) + value + "\n";
}

juce::String quoted (const juce::String& text)
{
    return "\"" + printable (text) + "\"";
}

// Each line of a text behind a bar, so that empty lines and trailing spaces stay visible.
// The line breaks are the text's own (LF, CR LF or CR); everything else is made printable.
juce::String bars (const juce::String& text)
{
    juce::StringArray lines;

    // An empty line gets its bar without the trailing space, so the report adds no whitespace of
    // its own.
    for (const auto& l : juce::StringArray::fromLines (text))
        lines.add ((l.isEmpty() ? "    |" : "    | ") + printable (l) + "\n");

    // Joined at once: a juce::String grows by exactly what is appended, so adding line after
    // line would copy the whole text again for each of up to 64 Ki lines.
    return lines.joinIntoString ({});
}

juce::String headerTypeText (uint8_t type)
{
    if (type == 0)
        return "0 (basic, " + juce::String (fw::basicHeaderSize) + " bytes)";

    if (type == fw::headerTypeExtended)
        return juce::String ((int) fw::headerTypeExtended) + " (extended, " + juce::String (fw::extendedHeaderSize) +
               " bytes)";

    // Any type other than 0 and the extended type is reported as read as a basic header.
    return juce::String ((int) type) + " (unknown: read as a basic header)";
}

juce::String describeHeader (const uint8_t* header, bool extendedPresent)
{
    const auto query = fw::deviceVersionQuery (header);
    juce::String out ("Header\n");

    // A version query above 1 means the device is asked, so 0 and 1 both read as not asked.
    out << line ("Magic", quoted ("ORV DFU")) << line ("Header type", headerTypeText (fw::headerType (header)))
        << line ("Version query", juce::String (query) + (query > 1 ? " (the device is asked for its version)"
                                                                    : " (the device is not asked for its version)"))
        << line ("Vendor id", "0x" + orv::hexId (fw::vendorId (header)))
        << line ("Product id", "0x" + orv::hexId (fw::productId (header)))
        << line ("Product", quoted (fw::productName (header)))
        << line ("Manufacturer", quoted (fw::manufacturerName (header)))
        << line ("Version", quoted (fw::versionText (header)))
        << line ("Notes length", juce::String (fw::notesLength (header)))
        << line ("Notes offset", juce::String (fw::notesOffset (header)))
        << line ("Payload length", juce::String (fw::payloadLength (header)))
        << line ("Payload offset", juce::String (fw::payloadOffset (header)));

    // The extension's length and offset lie in the extended header only and are shown only when
    // that whole header was read.
    if (extendedPresent)
        out << line ("Extension length", juce::String (fw::extensionLength (header)))
            << line ("Extension offset", juce::String (fw::extensionOffset (header)));

    return out;
}

juce::String describeNotes (const fw::FileAsRead& read, const uint8_t* header)
{
    const auto length = fw::notesLength (header);
    const auto offset = fw::notesOffset (header);

    if (length == 0)
        return "Notes: none\n";

    // When the check stopped early, only the header's claim is shown, because the notes bytes were
    // never read.
    if (! read.regionsRead)
        return "Notes (" + juce::String ((juce::int64) length) + " bytes at " + juce::String ((juce::int64) offset) +
               ")\n" + line ("Text", "not read: the check refused the file before reaching them");

    // The updater reads no more than this, and so the check kept no more: the length is the
    // file's own claim.
    const auto* data = read.notes.data();
    const auto size = read.notes.size();
    const auto notes = fw::decodeUtf8 (data, size);
    // The bytes the file holds from the offset on, clamped at 0 when the offset lies past the end.
    // A 1000-byte file with notes at 900 claiming 300 bytes gives "only 100 of 300 bytes".
    const auto inFile = std::max<int64_t> (0, read.fileSize - (int64_t) offset);

    juce::String out;
    out << "Notes (" << (juce::int64) length << " bytes at " << (juce::int64) offset << ")\n";

    if (inFile < (int64_t) length)
        out << line ("In the file", "only " + juce::String ((juce::int64) inFile) + " of " +
                                        juce::String ((juce::int64) length) + " bytes");

    // Shown only when both the claimed length and the bytes in the file exceed maxNotesBytes,
    // because only then is something really cut off.
    if (length > fw::maxNotesBytes && inFile > (int64_t) fw::maxNotesBytes)
        out << line ("Shown", "the first " + juce::String ((juce::int64) fw::maxNotesBytes) +
                                  " bytes; the updater does not show the rest either");

    // memchr is skipped for an empty buffer. The position is the zero byte's distance from the
    // start of the notes.
    if (const auto* zero = size == 0 ? nullptr : std::memchr (data, 0, size))
        out << line ("Text ends", "at byte " +
                                      juce::String ((juce::int64) (static_cast<const uint8_t*> (zero) - data)) +
                                      " (a zero byte): the rest is not shown");

    out << "  Text:\n" << bars (notes);

    // The interface languages' codes tag the notes sections.
    for (const auto& language : juce::interfaceLanguages)
    {
        const auto* const code = language.code;
        // A code without its section returns the whole text, which is why equality means "none".
        const auto section = fw::notesSectionFor (notes, code);

        // A section never equals the whole text: it leaves out at least its two tags.
        if (section == notes)
        {
            out << line (juce::String ("Section ") + code, "none (the whole notes are shown)");
        }
        else
        {
            out << line (juce::String ("Section ") + code, "found") << bars (section);
        }
    }

    return out;
}

juce::String describePayload (const uint8_t* header, int64_t fileSize)
{
    const auto length = fw::payloadLength (header);
    const auto offset = fw::payloadOffset (header);
    const auto blocks = fw::wholeBlocks (length);
    // 64-bit, so the blocks times the block size cannot overflow.
    const auto sent = (int64_t) blocks * fw::blockSize;

    juce::String out;
    out << "Payload (" << (juce::int64) length << " bytes at " << (juce::int64) offset << ")\n"
        << line ("Whole blocks", juce::String ((juce::int64) blocks) + " of " + juce::String (fw::blockSize) +
                                     " bytes (" + juce::String ((juce::int64) sent) + " bytes sent)")
        << line ("Not sent", juce::String ((juce::int64) length - sent) + " bytes");

    if (fw::payloadFitsInFile (header, fileSize))
        out << line ("In the file", "yes");
    else
        out << line ("In the file", "no: the blocks end at byte " + juce::String ((juce::int64) offset + sent) +
                                        ", the file has " + juce::String (fileSize));

    return out;
}

juce::String describeExtension (const fw::FileAsRead& read, const uint8_t* header, bool extendedPresent)
{
    const auto type = fw::headerType (header);

    // The cases go in order: basic type, unknown type, extended header cut short, wrong block
    // length, and only then the block's contents.
    if (type == 0)
        return "Extension block: none (basic header: success is reported at once)\n";

    if (type != fw::headerTypeExtended)
        return "Extension block: none (header type " + juce::String ((int) type) +
               ": the app keeps the completion delay of the file chosen before)\n";

    if (! extendedPresent)
        return "Extension block: not loaded (the file ends inside the " + juce::String (fw::extendedHeaderSize) +
               "-byte extended header)\n";

    const auto length = fw::extensionLength (header);
    const auto offset = fw::extensionOffset (header);

    // Only a block of exactly extensionBlockSize bytes is loaded; any other claimed length leaves
    // the delay unread.
    if (length != (uint32_t) fw::extensionBlockSize)
        return "Extension block: not loaded (its length is " + juce::String ((juce::int64) length) + "; only a " +
               juce::String (fw::extensionBlockSize) + "-byte block is loaded)\n";

    // A negative count from the check is treated as no bytes at all.
    const auto blockSize = (size_t) std::max (0, read.extensionBytes);
    juce::String out;
    out << "Extension block (" << fw::extensionBlockSize << " bytes at " << (juce::int64) offset << ")\n";

    // A block cut before the end of the delay field has nothing more to show.
    if (blockSize < (size_t) fw::extensionField::completionDelaySeconds.end())
        return out + line ("In the file", "only " + juce::String ((int) blockSize) + " of " +
                                              juce::String (fw::extensionBlockSize) +
                                              " bytes: the completion delay is not in the file");

    if (blockSize < (size_t) fw::extensionBlockSize)
        out << line ("In the file", "only " + juce::String ((int) blockSize) + " of " +
                                        juce::String (fw::extensionBlockSize) + " bytes");

    const auto delay = fw::completionDelaySeconds (read.extension.bytes);
    const auto longest = juce::String (fw::maxCompletionDelaySeconds) + " s";
    // 0 and negative delays both mean at once. A delay above the maximum is clamped, and the
    // report names the clamped value.
    out << line ("Completion delay",
                 juce::String (delay) + " s" +
                     (delay == 0  ? " (success is reported at once)"
                      : delay < 0 ? " (below 0: success is reported at once)"
                      : delay > fw::maxCompletionDelaySeconds
                          ? " (clamped to " + longest + ": success is reported " + longest + " after the transfer)"
                          : juce::String (" (success is reported this long after the transfer)")));

    // The digest is only looked at when the whole block is present.
    if (blockSize < (size_t) fw::extensionBlockSize)
        return out;

    const auto* blockBytes = read.extension.bytes;

    if (! fw::hasPayloadDigest (blockBytes))
        return out + line ("Payload SHA-256", "none (packed without a digest: the payload cannot be checked)");

    const auto stored = fw::digestToHex (fw::storedPayloadDigest (blockBytes));

    // A stored digest is shown, but without the payload read it cannot be compared.
    if (! read.regionsRead)
        return out + line ("Payload SHA-256",
                           stored + " (not compared: the check refused the file before reading the payload)");

    if (read.payloadDigest == fw::DigestVerdict::matches)
        return out + line ("Payload SHA-256", stored + " (matches the payload)");

    return out + line ("Payload SHA-256", stored + " (does NOT match the payload: the file was damaged or changed"
                                                   " after it was packed)");
}
// What the file check found of the signature; a refusal before it was looked at shows as none.
juce::String describeSignature (const Verdict& verdict)
{
    const auto& found = verdict.signature;

    // An absent signature shows "cut short" only when the check refused the file for exactly that.
    if (! found.present)
        return "Signature\n" + line ("Signed", verdict.refusal == fw::Refusal::signatureCutShort
                                                   ? juce::String ("cut short")
                                                   : juce::String ("no"));

    const auto trusted = found.trusted ? "yes, as " + found.signer : juce::String ("no");
    // Not checked means no trusted key has this key id, so no match was tried.
    const auto matches = ! found.checked ? juce::String ("not checked (no trusted key has this id)")
                         : found.matches ? juce::String ("yes")
                                         : juce::String ("NO: the file was changed after it was signed");
    return "Signature\n" + line ("Signed", "yes") + line ("Key id", orv::signing::keyIdText (found.keyId)) +
           line ("Trusted", trusted) + line ("Matches", matches);
}
} // namespace

juce::String unreadableReason (const juce::File& file)
{
    // A regular file gives an empty reason; anything else gets the reason the open would fail
    // with.
    return juce::isRegularFile (file) ? juce::String() : fw::describeOpenFailure (file).reason;
}

Verdict checkVerdict (const juce::File& file)
{
    // The verdict is the file check's own, reason and all: orv-flash and the window say the
    // same of the file. Nothing is opened that is not a regular file.
    fw::HeaderBuffer header;
    fw::ExtensionBlock extension;
    const auto trust = fw::systemTrust();
    // The check runs with "en", so reasons come out in English whatever the interface language.
    const auto check = fw::checkFirmwareFile (file.getFullPathName(), "en", header, extension, trust);

    Verdict verdict;
    verdict.skippedKeys = trust.skippedKeys;
    verdict.accepted = check.accepted;
    verdict.refusal = check.refusal;
    verdict.reason = check.rejection;
    // Not readable when the refusal came before anything was read.
    verdict.readable = ! fw::refusedUnread (check.refusal);
    verdict.signature = check.signature;
    verdict.read = check.read;
    return verdict;
}

juce::String verdictText (const Verdict& verdict)
{
    return verdict.accepted ? juce::String ("accepted") : "not a firmware file: " + verdict.reason;
}

juce::String describeFirmwareFile (const juce::File& file, const Verdict& verdict)
{
    const auto& read = verdict.read;
    juce::String out;
    out << "File: " << printable (file.getFullPathName());

    // An unreadable file or a negative size gives only the reason and the verdict, falling back to
    // "cannot be read" when there is no reason.
    if (! verdict.readable || read.fileSize < 0)
        return out + " (" + (verdict.reason.isNotEmpty() ? verdict.reason : juce::String ("cannot be read")) +
               ")\n\nVerdict: " + verdictText (verdict) + "\n";

    out << " (" << read.fileSize << " bytes)\n\n";
    const auto* header = read.firstBytes.bytes;

    // Fewer bytes than a basic header means no field can be trusted to be in the buffer.
    if (read.headerBytes < fw::basicHeaderSize)
    {
        out << "Header: incomplete (" << read.headerBytes << " of " << fw::basicHeaderSize << " bytes)\n";
    }
    else if (! fw::hasMagic (header))
    {
        // Whatever such a file holds at the header's offsets is not a firmware header: listing
        // it as fields would only pass arbitrary bytes off as product names and lengths.
        out << "Header\n"
            << line ("Magic",
                     "missing (" + orv::hexBytes (header + fw::field::magic.offset, fw::field::magic.size) + ")")
            << "  The other fields are not shown: without the magic this is not a firmware file.\n";
    }
    else
    {
        // Extended only when the type says so and the whole extended header was read; otherwise
        // its extra fields are not shown.
        const auto extendedPresent =
            fw::headerType (header) == fw::headerTypeExtended && read.headerBytes == fw::extendedHeaderSize;
        out << describeHeader (header, extendedPresent) << "\n"
            << describeNotes (read, header) << "\n"
            << describePayload (header, read.fileSize) << "\n"
            << describeExtension (read, header, extendedPresent) << "\n"
            << describeSignature (verdict);
    }

    // The verdict line ends every report, whichever branch above was taken.
    return out + "\nVerdict: " + verdictText (verdict) + "\n";
}

} // namespace orv::tools
