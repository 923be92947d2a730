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

// Up to `length` bytes from `offset`, fewer when the file ends first.
juce::MemoryBlock readRegion (juce::FileInputStream& stream, int64_t offset, int64_t length)
{
    const auto available = std::max<int64_t> (0, stream.getTotalLength() - offset);
    const auto wanted = std::min<int64_t> ({ length, available, (int64_t) std::numeric_limits<int>::max() });
    juce::MemoryBlock block;

    if (wanted > 0 && stream.setPosition (offset))
    {
        block.setSize ((size_t) wanted);
        block.setSize ((size_t) std::max (0, stream.read (block.getData(), (int) wanted)));
    }

    return block;
}

juce::String line (const juce::String& label, const juce::String& value)
{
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

    return juce::String ((int) type) + " (unknown: read as a basic header)";
}

juce::String describeHeader (const uint8_t* header, bool extendedPresent)
{
    const auto query = fw::deviceVersionQuery (header);
    juce::String out ("Header\n");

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

    if (extendedPresent)
        out << line ("Extension length", juce::String (fw::extensionLength (header)))
            << line ("Extension offset", juce::String (fw::extensionOffset (header)));

    return out;
}

juce::String describeNotes (juce::FileInputStream& stream, const uint8_t* header)
{
    const auto length = fw::notesLength (header);
    const auto offset = fw::notesOffset (header);

    if (length == 0)
        return "Notes: none\n";

    // The updater reads no more than this, so neither does the report: the length is the
    // file's own claim.
    const auto bytes = readRegion (stream, offset, std::min (length, fw::maxNotesBytes));
    const auto* data = static_cast<const uint8_t*> (bytes.getData());
    const auto notes = fw::decodeUtf8 (data, bytes.getSize());
    const auto inFile = std::max<int64_t> (0, stream.getTotalLength() - (int64_t) offset);

    juce::String out;
    out << "Notes (" << (juce::int64) length << " bytes at " << (juce::int64) offset << ")\n";

    if (inFile < (int64_t) length)
        out << line ("In the file", "only " + juce::String ((juce::int64) inFile) + " of " +
                                        juce::String ((juce::int64) length) + " bytes");

    if (length > fw::maxNotesBytes && inFile > (int64_t) fw::maxNotesBytes)
        out << line ("Shown", "the first " + juce::String ((juce::int64) fw::maxNotesBytes) +
                                  " bytes; the updater does not show the rest either");

    if (const auto* zero = bytes.isEmpty() ? nullptr : std::memchr (data, 0, bytes.getSize()))
        out << line ("Text ends", "at byte " +
                                      juce::String ((juce::int64) (static_cast<const uint8_t*> (zero) - data)) +
                                      " (a zero byte): the rest is not shown");

    out << "  Text:\n" << bars (notes);

    // The interface languages' codes tag the notes sections.
    for (const auto& language : juce::interfaceLanguages)
    {
        const auto* const code = language.code;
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

juce::String describeExtension (juce::FileInputStream& stream, const uint8_t* header, bool extendedPresent)
{
    const auto type = fw::headerType (header);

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

    if (length != (uint32_t) fw::extensionBlockSize)
        return "Extension block: not loaded (its length is " + juce::String ((juce::int64) length) + "; only a " +
               juce::String (fw::extensionBlockSize) + "-byte block is loaded)\n";

    const auto block = readRegion (stream, offset, fw::extensionBlockSize);
    juce::String out;
    out << "Extension block (" << fw::extensionBlockSize << " bytes at " << (juce::int64) offset << ")\n";

    if (block.getSize() < (size_t) fw::extensionField::completionDelaySeconds.end())
        return out + line ("In the file", "only " + juce::String ((int) block.getSize()) + " of " +
                                              juce::String (fw::extensionBlockSize) +
                                              " bytes: the completion delay is not in the file");

    if (block.getSize() < (size_t) fw::extensionBlockSize)
        out << line ("In the file", "only " + juce::String ((int) block.getSize()) + " of " +
                                        juce::String (fw::extensionBlockSize) + " bytes");

    const auto delay = fw::completionDelaySeconds (static_cast<const uint8_t*> (block.getData()));
    const auto longest = juce::String (fw::maxCompletionDelaySeconds) + " s";
    out << line ("Completion delay",
                 juce::String (delay) + " s" +
                     (delay == 0  ? " (success is reported at once)"
                      : delay < 0 ? " (below 0: success is reported at once)"
                      : delay > fw::maxCompletionDelaySeconds
                          ? " (clamped to " + longest + ": success is reported " + longest + " after the transfer)"
                          : juce::String (" (success is reported this long after the transfer)")));

    if (block.getSize() < (size_t) fw::extensionBlockSize)
        return out;

    const auto* blockBytes = static_cast<const uint8_t*> (block.getData());

    if (! fw::hasPayloadDigest (blockBytes))
        return out + line ("Payload SHA-256", "none (packed without a digest: the payload cannot be checked)");

    const auto stored = fw::digestToHex (fw::storedPayloadDigest (blockBytes));

    if (fw::checkPayloadDigest (stream, header, blockBytes) == fw::DigestVerdict::matches)
        return out + line ("Payload SHA-256", stored + " (matches the payload)");

    return out + line ("Payload SHA-256", stored + " (does NOT match the payload: the file was damaged or changed"
                                                   " after it was packed)");
}
// What the file check found of the signature; a refusal before it was looked at shows as none.
juce::String describeSignature (const Verdict& verdict)
{
    const auto& found = verdict.signature;

    if (! found.present)
        return "Signature\n" + line ("Signed", verdict.refusal == fw::Refusal::signatureCutShort
                                                   ? juce::String ("cut short")
                                                   : juce::String ("no"));

    const auto trusted = found.trusted ? "yes, as " + found.signer : juce::String ("no");
    const auto matches = ! found.checked ? juce::String ("not checked (no trusted key has this id)")
                         : found.matches ? juce::String ("yes")
                                         : juce::String ("NO: the file was changed after it was signed");
    return "Signature\n" + line ("Signed", "yes") + line ("Key id", orv::signing::keyIdText (found.keyId)) +
           line ("Trusted", trusted) + line ("Matches", matches);
}
} // namespace

juce::String unreadableReason (const juce::File& file)
{
    return juce::isRegularFile (file) ? juce::String() : fw::describeOpenFailure (file).reason;
}

Verdict checkVerdict (const juce::File& file)
{
    // The verdict is the file check's own, reason and all: orv-flash and the window say the
    // same of the file. Nothing is opened that is not a regular file.
    fw::HeaderBuffer header;
    fw::ExtensionBlock extension;
    const auto trust = fw::systemTrust();
    const auto check = fw::checkFirmwareFile (file.getFullPathName(), "en", header, extension, trust);

    Verdict verdict;
    verdict.skippedKeys = trust.skippedKeys;
    verdict.accepted = check.accepted;
    verdict.refusal = check.refusal;
    verdict.reason = check.rejection;
    verdict.readable = ! fw::refusedUnread (check.refusal);
    verdict.signature = check.signature;
    return verdict;
}

juce::String verdictText (const Verdict& verdict)
{
    return verdict.accepted ? juce::String ("accepted") : "not a firmware file: " + verdict.reason;
}

juce::String describeFirmwareFile (const juce::File& file, const Verdict& verdict)
{
    juce::String out;
    out << "File: " << printable (file.getFullPathName());

    if (const auto reason = unreadableReason (file); reason.isNotEmpty())
        return out + " (" + reason + ")\n\nVerdict: " + verdictText (verdict) + "\n";

    juce::FileInputStream stream (file);
    const auto size = stream.getTotalLength();
    out << " (" << size << " bytes)\n\n";

    fw::HeaderBuffer header;
    const auto got = stream.openedOk() ? stream.read (header.bytes, fw::extendedHeaderSize) : 0;

    if (got < fw::basicHeaderSize)
    {
        out << "Header: incomplete (" << juce::jmax (0, got) << " of " << fw::basicHeaderSize << " bytes)\n";
    }
    else if (! fw::hasMagic (header.bytes))
    {
        // Whatever such a file holds at the header's offsets is not a firmware header: listing
        // it as fields would only pass arbitrary bytes off as product names and lengths.
        out << "Header\n"
            << line ("Magic",
                     "missing (" + orv::hexBytes (header.bytes + fw::field::magic.offset, fw::field::magic.size) + ")")
            << "  The other fields are not shown: without the magic this is not a firmware file.\n";
    }
    else
    {
        const auto extendedPresent =
            fw::headerType (header.bytes) == fw::headerTypeExtended && got == fw::extendedHeaderSize;
        out << describeHeader (header.bytes, extendedPresent) << "\n"
            << describeNotes (stream, header.bytes) << "\n"
            << describePayload (header.bytes, size) << "\n"
            << describeExtension (stream, header.bytes, extendedPresent) << "\n"
            << describeSignature (verdict);
    }

    return out + "\nVerdict: " + verdictText (verdict) + "\n";
}

} // namespace orv::tools
