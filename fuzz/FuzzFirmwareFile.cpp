// The firmware file check that runs when the user picks a file: header parse, payload bounds,
// release notes with the section for the interface language, the extended header and its
// extension block; and the report "orv-fwtool info" prints about the same file. Input byte 0
// chooses the mode:
//   bit 7 clear: the rest of the input is the file, checked with the language code that
//                byte 0 selects, then described;
//   bit 7 set:   the notes section choice alone; the rest is "code\0notes" (UTF-8).
#include "fuzz/FuzzSupport.h"
#include "tools/FirmwareReport.h"
#include "update/FirmwareFile.h"
#include "update/FirmwareSignature.h"
#include "update/PayloadDigest.h"
#include "text/PrintableText.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace fw = orv::firmware;
using orv::fuzz::readU32;

namespace
{
// Notes and codes as the program holds them: notes are decoded from the file's bytes
// (malformed UTF-8 becomes U+FFFD), so every text below is what the screen would search.
juce::String textOf (const uint8_t* start, size_t bytes)
{
    return fw::decodeUtf8 (start, bytes);
}

const char* const languageCodes[] = { "en", "zh-CN", "zh-TW", "en-US", "" };

// The inverse of orv::tools::printable: when it gives back the original for every text, no
// text can pass for an escape, and nothing is lost.
juce::String unescape (const juce::String& text)
{
    std::vector<juce::juce_wchar> out;
    const auto hexValue = [] (juce::String::CharPointerType& p, int digits)
    {
        uint32_t value = 0;

        for (int i = 0; i < digits; ++i)
        {
            const auto digit = juce::CharacterFunctions::getHexDigitValue (p.getAndAdvance());
            ORV_FUZZ_CHECK (digit >= 0);
            value = (value << 4) | (uint32_t) digit;
        }

        return (juce::juce_wchar) value;
    };

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c != '\\')
        {
            out.push_back (c);
            continue;
        }

        const auto kind = p.getAndAdvance();
        ORV_FUZZ_CHECK (kind == '\\' || kind == 'x' || kind == 'u');
        out.push_back (kind == '\\' ? kind : hexValue (p, kind == 'x' ? 2 : 4));
    }

    out.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (out.data()));
}

// What reaches the terminal: no control character but the line break, no invisible character
// that reorders or hides text, and every text escaped reversibly.
void checkPrintable (const juce::String& shown, bool lineBreaksAllowed)
{
    for (auto p = shown.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = (uint32_t) p.getAndAdvance();
        ORV_FUZZ_CHECK (c >= 0x20 || (lineBreaksAllowed && c == '\n'));
        ORV_FUZZ_CHECK (c < 0x7F || c > 0x9F);
        ORV_FUZZ_CHECK (! (c >= 0x200B && c <= 0x200F) && ! (c >= 0x2028 && c <= 0x202E)
                        && ! (c >= 0x2060 && c <= 0x206F) && c != 0xFEFF && ! (c >= 0xFFF9 && c <= 0xFFFB));
    }
}

void checkEscaping (const juce::String& text)
{
    const auto shown = orv::tools::printable (text);
    checkPrintable (shown, false);
    ORV_FUZZ_CHECK (unescape (shown) == text);
}

// The report of "orv-fwtool info" on the same file: only printable text, the header's texts
// escaped, no field of a file without the magic, the verdict of the file check at the end.
void checkReport (const juce::File& file, const uint8_t* bytes, size_t size, bool accepted)
{
    const auto verdict = orv::tools::checkVerdict (file);
    ORV_FUZZ_CHECK (verdict.readable);
    ORV_FUZZ_CHECK (verdict.accepted == accepted);
    ORV_FUZZ_CHECK (accepted == verdict.reason.isEmpty());

    const auto report = orv::tools::describeFirmwareFile (file, verdict);
    checkPrintable (report, true);
    ORV_FUZZ_CHECK (report.endsWith ("\nVerdict: " + orv::tools::verdictText (verdict) + "\n"));

    if (size < (size_t) fw::basicHeaderSize)
    {
        ORV_FUZZ_CHECK (report.contains ("\nHeader: incomplete (" + juce::String ((int) size) + " of 572 bytes)\n"));
        return;
    }

    if (! fw::hasMagic (bytes))
    {
        ORV_FUZZ_CHECK (! report.contains ("Product:") && ! report.contains ("Notes") && ! report.contains ("Payload"));
        return;
    }

    ORV_FUZZ_CHECK (report.contains ("\n  Product:           \"" + orv::tools::printable (fw::productName (bytes))
                                     + "\"\n"));
    ORV_FUZZ_CHECK (report.contains ("\n  Manufacturer:      \"" + orv::tools::printable (fw::manufacturerName (bytes))
                                     + "\"\n"));
    ORV_FUZZ_CHECK (report.contains ("\n  Version:           \"" + orv::tools::printable (fw::versionText (bytes))
                                     + "\"\n"));

    // Each line of the notes as the updater decodes them (no more than it reads), behind a bar.
    const auto notesOffset = (size_t) fw::notesOffset (bytes);
    const auto notesLength = std::min ((size_t) fw::notesLength (bytes), (size_t) fw::maxNotesBytes);

    // The check reads the notes and the payload unless it refused the file before them; the
    // report says so rather than reading them itself.
    const auto refusal = verdict.refusal;
    const bool reached = accepted || refusal == fw::Refusal::keyNotTrusted ||
                         refusal == fw::Refusal::signatureMismatch || refusal == fw::Refusal::damaged ||
                         refusal == fw::Refusal::unsignedRequired || refusal == fw::Refusal::policyUnreadable;
    ORV_FUZZ_CHECK (verdict.read.regionsRead == reached);

    if (notesLength > 0 && ! reached)
        ORV_FUZZ_CHECK (report.contains ("not read: the check refused the file before reaching them\n"));

    if (notesLength > 0 && reached)
    {
        const auto inFile = notesOffset < size ? std::min (notesLength, size - notesOffset) : 0;
        const auto notes = fw::decodeUtf8 (bytes + std::min (notesOffset, size), inFile);
        juce::StringArray lines ("\n  Text:\n");

        for (const auto& l : juce::StringArray::fromLines (notes))
            lines.add ((l.isEmpty() ? "    |" : "    | ") + orv::tools::printable (l) + "\n");

        // Compared in place: the text block starts at the one "Text:" line (every line of the
        // notes begins with a bar), and a search for it would be slow on repetitive notes.
        const auto text = lines.joinIntoString ({});
        const auto start = report.indexOf ("\n  Text:\n");
        ORV_FUZZ_CHECK (start >= 0 && report.substring (start, start + text.length()) == text);
    }
}

// The section is the text between the first opening tag and the first closing tag, when that
// closing tag comes after the opening one; otherwise the whole notes.
void checkSectionChoice (const juce::String& notes, const juce::String& code)
{
    const auto section = fw::notesSectionFor (notes, code);
    const auto openTag = "[" + code + "]";
    const auto closeTag = "[/" + code + "]";
    const auto open = notes.indexOf (openTag);
    const auto close = notes.indexOf (closeTag);

    if (open >= 0 && close >= open + openTag.length())
    {
        ORV_FUZZ_CHECK (section == notes.substring (open + openTag.length(), close));
        ORV_FUZZ_CHECK (! section.contains (closeTag));
    }
    else
    {
        ORV_FUZZ_CHECK (section == notes);
    }
}

// Whether the file's own extension block, read whole, carries a payload digest that the
// payload does not match.
bool payloadDigestRefuses (const uint8_t* file, size_t size)
{
    if (size < (size_t) fw::extendedHeaderSize || fw::headerType (file) != fw::headerTypeExtended
        || fw::extensionLength (file) != (uint32_t) fw::extensionBlockSize)
        return false;

    const auto blockAt = (uint64_t) fw::extensionOffset (file);

    if (blockAt + fw::extensionBlockSize > size || ! fw::hasPayloadDigest (file + blockAt))
        return false;

    const auto payloadAt = (uint64_t) fw::payloadOffset (file), length = (uint64_t) fw::payloadLength (file);

    if (payloadAt + length > size)
        return true;

    return fw::sha256 (file + payloadAt, (size_t) length) != fw::storedPayloadDigest (file + blockAt);
}

// The trust the check runs under: this installation's (the built-in maker key; fuzz builds have
// no test override), loaded once.
const fw::SignatureTrust& trust()
{
    static const auto loaded = fw::systemTrust();
    return loaded;
}

uint64_t u32At (const uint8_t* file, int offset)
{
    return (uint64_t) file[offset] | ((uint64_t) file[offset + 1] << 8) | ((uint64_t) file[offset + 2] << 16) |
           ((uint64_t) file[offset + 3] << 24);
}

// Whether the file's own extension block carries a signature that does not make it acceptable:
// cut short, a signed region outside the file, an untrusted key or a signature that does not
// match. The signed message is laid out here again, whole in memory, apart from the check's
// streamed reading.
bool signatureRefuses (const uint8_t* file, size_t size)
{
    if (size < (size_t) fw::extendedHeaderSize || fw::headerType (file) != fw::headerTypeExtended ||
        fw::extensionLength (file) != (uint32_t) fw::extensionBlockSize)
        return false;

    const auto blockAt = u32At (file, fw::field::extensionOffset.offset);
    const auto present = blockAt < size ? std::min<uint64_t> (fw::extensionBlockSize, size - blockAt) : 0;

    if (present < 44 || std::memcmp (file + blockAt + 40, "EdPH", 4) != 0)
        return false;

    if (present < 116)
        return true;

    const uint64_t regions[4][2] = { { 0, (uint64_t) fw::extendedHeaderSize },
                                     { u32At (file, 556), u32At (file, 552) },
                                     { blockAt, (uint64_t) fw::extensionBlockSize },
                                     { u32At (file, 568), u32At (file, 564) } };
    std::vector<uint8_t> message;
    const char prefix[] = "ORV firmware signature 1\n";
    message.insert (message.end(), prefix, prefix + sizeof (prefix) - 1);

    for (const auto& region : regions)
        if (region[0] + region[1] > size)
            return true;

    // Only the extension block may hold the signature field.
    for (const auto* region : { regions[0], regions[1], regions[3] })
        if (region[1] > 0 && region[0] < blockAt + 116 && blockAt + 40 < region[0] + region[1])
            return true;

    for (const auto& region : regions)
    {

        for (const auto value : { region[0], region[1] })
            for (int i = 0; i < 8; ++i)
                message.push_back ((uint8_t) (value >> (8 * i)));

        const auto start = message.size();
        message.insert (message.end(), file + region[0], file + region[0] + region[1]);

        for (uint64_t at = blockAt + 40; at < blockAt + 116; ++at)
            if (at >= region[0] && at < region[0] + region[1])
                message[start + (size_t) (at - region[0])] = 0;
    }

    orv::signing::KeyId id;
    orv::signing::SignatureBytes signature;
    std::memcpy (id.data(), file + blockAt + 44, id.size());
    std::memcpy (signature.data(), file + blockAt + 52, signature.size());
    const auto* key = trust().find (id);

    if (key == nullptr)
        return true;

    orv::signing::PrehashedMessage prehashed;
    prehashed.add (message.data(), message.size());
    return ! prehashed.verify (signature, key->key);
}

bool isSignatureRefusal (fw::Refusal refusal)
{
    return refusal == fw::Refusal::signatureCutShort || refusal == fw::Refusal::signedPartOutside ||
           refusal == fw::Refusal::keyNotTrusted || refusal == fw::Refusal::signatureMismatch;
}

void checkFile (const uint8_t* file, size_t size, const juce::String& code)
{
    static orv::fuzz::MemoryFile memoryFile;
    memoryFile.setContent (file, size);

    // Sentinels show which bytes the check wrote.
    fw::HeaderBuffer header;
    fw::ExtensionBlock extension;
    std::memset (header.bytes, 0xA5, sizeof (header.bytes));
    std::memset (extension.bytes, 0x5A, sizeof (extension.bytes));

    const auto result = fw::checkFirmwareFile (memoryFile.path(), code, header, extension, trust());

    if (! result.accepted)
    {
        ORV_FUZZ_CHECK (std::all_of (std::begin (header.bytes), std::end (header.bytes), [] (uint8_t b) { return b == 0; }));
        ORV_FUZZ_CHECK (std::all_of (std::begin (extension.bytes), std::end (extension.bytes),
                                     [] (uint8_t b) { return b == 0x5A; }));
        ORV_FUZZ_CHECK (result.infoText.isEmpty());
        // Only files that are too short, lack the magic, name an id 0 (hidapi's "any device"),
        // hold no whole block, cannot deliver their payload or fail their own payload digest
        // are refused.
        ORV_FUZZ_CHECK (size < (size_t) fw::basicHeaderSize || ! fw::hasMagic (file) || fw::vendorId (file) == 0 ||
                        fw::productId (file) == 0 || fw::wholeBlocks (fw::payloadLength (file)) == 0 ||
                        ! fw::payloadFitsInFile (file, (int64_t) size) || payloadDigestRefuses (file, size) ||
                        signatureRefuses (file, size) || (trust().required && ! result.signature.present));
        // A signature refusal only for a file whose signature refuses it.
        ORV_FUZZ_CHECK (! isSignatureRefusal (result.refusal) || signatureRefuses (file, size));
        checkReport (juce::File (memoryFile.path()), file, size, false);
        return;
    }

    // Accepted: a whole header with the magic and both ids, and at least one block to send, every
    // byte of which lies in the file.
    ORV_FUZZ_CHECK (size >= (size_t) fw::basicHeaderSize);
    ORV_FUZZ_CHECK (fw::hasMagic (header.bytes));
    ORV_FUZZ_CHECK (fw::vendorId (file) != 0 && fw::productId (file) != 0);
    const auto sent = (uint64_t) fw::wholeBlocks (fw::payloadLength (file)) * (uint64_t) fw::blockSize;
    ORV_FUZZ_CHECK (sent > 0 && (uint64_t) fw::payloadOffset (file) + sent <= size);
    ORV_FUZZ_CHECK (fw::payloadOffset (file) < 0x80000000u);
    ORV_FUZZ_CHECK (! payloadDigestRefuses (file, size));
    ORV_FUZZ_CHECK (! signatureRefuses (file, size));
    ORV_FUZZ_CHECK (result.signature.present == (result.signature.signer.isNotEmpty()));
    // The verdict opens the information, on a line of its own that nothing else can write.
    const auto verdictLine =
        result.signature.present ? "Signed by " + result.signature.signer + ".\n" : juce::String ("Not signed.\n");
    ORV_FUZZ_CHECK (result.infoText.startsWith (verdictLine));

    const bool extended = fw::headerType (file) == fw::headerTypeExtended;
    const auto loaded = extended ? std::min (size, (size_t) fw::extendedHeaderSize) : (size_t) fw::basicHeaderSize;
    ORV_FUZZ_CHECK (std::memcmp (header.bytes, file, loaded) == 0);
    ORV_FUZZ_CHECK (std::all_of (header.bytes + loaded, std::end (header.bytes), [] (uint8_t b) { return b == 0; }));

    // The information text: the verdict, product and version (their control characters shown
    // as escapes), an empty line, the notes section.
    const auto notesOffset = (size_t) readU32 (file, size, 556);
    const auto notesBytes = notesOffset < size ? std::min ((size_t) readU32 (file, size, 552), size - notesOffset) : 0;
    ORV_FUZZ_CHECK (result.infoText.fromFirstOccurrenceOf ("\n", false, false)
                        .startsWith (TRANS ("Product:") + orv::printable (fw::productName (file)) + "\n"));

    // Notes beyond the shown maximum are cut at a character boundary (the unit tests cover it).
    if (notesBytes <= (size_t) fw::maxNotesBytes)
    {
        const auto notes = textOf (file + std::min (notesOffset, size), notesBytes);
        ORV_FUZZ_CHECK (result.infoText ==
                        fw::fileInformationText (file, fw::notesSectionFor (notes, code), result.signature.signer));
    }

    // The extension block: loaded by a complete extended header that names a 256-byte block (as
    // much of it as the file holds, zeros beyond), zeros otherwise: nothing of an earlier file's.
    uint8_t expected[fw::extensionBlockSize] {};

    if (extended && size >= (size_t) fw::extendedHeaderSize &&
        fw::extensionLength (file) == (uint32_t) fw::extensionBlockSize)
    {
        const auto offset = (size_t) fw::extensionOffset (file);

        if (offset < size)
            std::memcpy (expected, file + offset, std::min ((size_t) fw::extensionBlockSize, size - offset));
    }

    ORV_FUZZ_CHECK (std::memcmp (expected, extension.bytes, sizeof (expected)) == 0);

    // The fields the screen and the transfer take from the header read within their fields.
    ORV_FUZZ_CHECK (fw::productName (header.bytes).length() <= 256);
    ORV_FUZZ_CHECK (fw::manufacturerName (header.bytes).length() <= 256);
    ORV_FUZZ_CHECK (fw::versionText (header.bytes).length() <= 20);

    checkReport (juce::File (memoryFile.path()), file, size, true);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    const auto mode = data[0];
    ++data;
    --size;

    if ((mode & 0x80) != 0)
    {
        const auto* split = static_cast<const uint8_t*> (std::memchr (data, 0, size));
        const auto codeBytes = split != nullptr ? (size_t) (split - data) : size;
        const auto rest = split != nullptr ? size - codeBytes - 1 : 0;
        const auto* notes = data + codeBytes + (split != nullptr ? 1 : 0);

        checkSectionChoice (textOf (notes, rest), textOf (data, codeBytes));
        checkEscaping (textOf (notes, rest));
        return 0;
    }

    const auto code = languageCodes[(size_t) mode % std::size (languageCodes)];
    checkFile (data, size, code);

    const auto head = std::min (size, (size_t) 4096);

    checkSectionChoice (textOf (data, head), code);
    checkEscaping (textOf (data, head));
    return 0;
}
