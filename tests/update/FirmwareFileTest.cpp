/*
 * Tests the firmware file check: the readers for the fixed header fields, the whole-block count,
 * the bounds of the payload, the choice of a language's notes section, and checkFirmwareFile with
 * its verdicts, its information text and its two output buffers. The fixture writes each
 * FirmwareImage to a temporary file and checks it against a header buffer filled with 0xAA and an
 * extension block filled with 0x11. A rejection must leave the header all zero and the block
 * unchanged, so any stray write shows up. Loops over cases call SetUp again so that each case
 * starts from fresh fill values.
 */
#include <gtest/gtest.h>

#include <BinaryData.h>

#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "tests/update/FirmwareImage.h"
#include "update/FirmwareFile.h"
#include "update/PayloadDigest.h"

namespace fw = orv::firmware;
using orv::test::FirmwareImage;
using orv::test::patternedPayload;

namespace
{
// Replaces JUCE's current translations with the given UTF-8 text; JUCE takes ownership of the new
// mappings, and TearDown releases them by installing nullptr.
void installTranslations (const char* text)
{
    juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (juce::String::fromUTF8 (text), false));
}

class FirmwareFileCheck : public ::testing::Test
{
protected:
    void SetUp() override
    {
        installTranslations (BinaryData::languageEN_txt);
        // Non-zero fills let headerIsZero prove that a rejection cleared the header buffer rather
        // than leaving it as it was.
        std::fill (std::begin (header.bytes), std::end (header.bytes), (uint8_t) 0xAA);
        // A fill that differs from both zero and the header's fill lets extensionUntouched tell
        // "left alone" apart from "cleared".
        std::fill (std::begin (extension.bytes), std::end (extension.bytes), (uint8_t) 0x11);
    }

    void TearDown() override { juce::LocalisedStrings::setCurrentMappings (nullptr); }

    // Writes the image to a temporary file and runs the real check on its path, which fills header
    // and extension in place.
    fw::FileCheckResult check (const FirmwareImage& image, const juce::String& language = "en")
    {
        return fw::checkFirmwareFile (files.write (image).getFullPathName(), language, header, extension);
    }

    // The delay is read from the fixture's block, so it shows what the last check loaded there.
    int32_t delay() const { return fw::completionDelaySeconds (extension.bytes); }

    bool headerIsZero() const
    {
        return std::all_of (std::begin (header.bytes), std::end (header.bytes), [] (uint8_t b) { return b == 0; });
    }

    bool extensionIsZero() const
    {
        return std::all_of (std::begin (extension.bytes), std::end (extension.bytes),
                            [] (uint8_t b) { return b == 0; });
    }

    bool extensionUntouched() const
    {
        return std::all_of (std::begin (extension.bytes), std::end (extension.bytes),
                            [] (uint8_t b) { return b == 0x11; });
    }

    orv::test::TempFiles files;
    fw::HeaderBuffer header;
    fw::ExtensionBlock extension;
};
} // namespace

// The expected values are the little-endian reading of the bytes put above: bytes 0x27, 0x95 at 16
// give vendor id 0x9527, 0xFFFFFFFE at 12 reads as signed -2, and each byte of a text becomes the
// code point of the same value, so 0xE9 and 0xFF come back as two-byte UTF-8.
TEST (FirmwareHeaderFields, ReadLittleEndianNumbersAndEightBitTexts)
{
    // The offsets are spelled out here, not taken from the layout constants: this is what
    // catches a constant that moved.
    FirmwareImage image;
    image.extended()
        .put32 (12, 0xFFFFFFFE)
        .put8 (16, 0x27)
        .put8 (17, 0x95)
        .put8 (18, 0x57)
        .put8 (19, 0xC1)
        .putText (20, { 'F', 'x', 0xE9, 0xFF })
        .putText (276, "Maker")
        .putText (532, "ABCDEFGHIJKLMNOPQRST")   // fills the field: no zero byte
        .put32 (552, 0x04030201)                 // follows the version field directly
        .put32 (556, 0x80000001)
        .put32 (564, 1000)
        .put32 (568, 0xFFFFFFFF)
        .put32 (576, 256)
        .put32 (580, 0x01020304);
    const auto* h = image.bytes.data();

    EXPECT_TRUE (fw::hasMagic (h));
    EXPECT_EQ (fw::headerType (h), 2);
    EXPECT_EQ (fw::deviceVersionQuery (h), -2);
    EXPECT_EQ (fw::vendorId (h), 0x9527);
    EXPECT_EQ (fw::productId (h), 0xC157);
    EXPECT_EQ (fw::productName (h), juce::String (juce::CharPointer_UTF8 ("Fx\xc3\xa9\xc3\xbf")));
    EXPECT_EQ (fw::manufacturerName (h), "Maker");
    EXPECT_EQ (fw::versionText (h), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ (fw::notesLength (h), 0x04030201u);
    EXPECT_EQ (fw::notesOffset (h), 0x80000001u);
    EXPECT_EQ (fw::payloadLength (h), 1000u);
    EXPECT_EQ (fw::payloadOffset (h), 0xFFFFFFFFu);
    EXPECT_EQ (fw::extensionLength (h), 256u);
    EXPECT_EQ (fw::extensionOffset (h), 0x01020304u);

    // One changed byte inside the magic is enough to fail hasMagic.
    image.put8 (6, 'u');
    EXPECT_FALSE (fw::hasMagic (image.bytes.data()));

    const uint8_t block[4] = { 0xFF, 0xFF, 0xFF, 0xFF };
    // Four 0xFF bytes read as a signed 32-bit value give -1, not a large positive delay.
    EXPECT_EQ (fw::completionDelaySeconds (block), -1);
}

// A block is 540 bytes and the count rounds down: 539 gives 0, 1000 gives 1, 5400 gives 10, and
// the largest 32-bit length divides without overflow.
TEST (FirmwareHeaderFields, OnlyWholeBlocksCount)
{
    EXPECT_EQ (fw::wholeBlocks (0), 0u);
    EXPECT_EQ (fw::wholeBlocks (539), 0u);
    EXPECT_EQ (fw::wholeBlocks (540), 1u);
    EXPECT_EQ (fw::wholeBlocks (1000), 1u);
    EXPECT_EQ (fw::wholeBlocks (5400), 10u);
    EXPECT_EQ (fw::wholeBlocks (0xFFFFFFFF), 0xFFFFFFFFu / 540u);
}

// Only whole blocks must fit: 1000 bytes at 572 need 572 + 540 = 1112 bytes of file. With no whole
// block, such as 539 bytes or length 0, any offset fits, and offsets from 0x80000000 up fail once
// a block is to be sent.
TEST (FirmwareHeaderFields, PayloadMustLieInsideTheFile)
{
    struct Case
    {
        uint32_t length, offset;
        int64_t fileSize;
        bool fits;
    };
    const Case cases[] = {
        { 1080, 572, 1652, true },         // exactly up to the end
        { 1080, 572, 1651, false },        // one byte short
        { 1000, 572, 1112, true },         // the partial tail is never sent
        { 539, 99999, 572, true },         // nothing is sent
        { 0, 0xFFFFFFFF, 572, true },
        { 540, 0x80000000, int64_t (1) << 40, false },   // not a usable seek position
        { 540, 0x7FFFFFFF, int64_t (1) << 40, true },
        { 0xFFFFFFFF, 572, 1000, false },  // no 32-bit wrap-around
    };

    for (const auto& c : cases)
    {
        FirmwareImage image;
        // Only the two payload fields are set; the rest of the default image does not enter
        // payloadFitsInFile.
        image.set (fw::field::payloadLength, c.length).set (fw::field::payloadOffset, c.offset);
        EXPECT_EQ (fw::payloadFitsInFile (image.bytes.data(), c.fileSize), c.fits)
            << "length " << c.length << " offset " << c.offset << " size " << c.fileSize;
    }
}

// The first "[code]" and the first "[/code]" after it frame the section; a missing tag, or a
// closing tag before the opening one, gives back the whole notes, introduction included.
TEST (FirmwareNotes, SectionForTheLanguage)
{
    const juce::String chinese (juce::CharPointer_UTF8 ("\xe4\xb8\xad\xe6\x96\x87"));
    const auto notes = "Intro\n[en]English text[/en]\n[zh-CN]" + chinese + "[/zh-CN]";

    struct Case
    {
        juce::String notes, code, expected;
    };
    const Case cases[] = {
        { notes, "en", "English text" },
        { notes, "zh-CN", chinese },
        { notes, "zh-TW", notes },                          // no such section: everything
        { notes, "EN", notes },                             // tags compare case-sensitively
        { "a [/en] b", "en", "a [/en] b" },                 // closing tag only
        { "[/en] a [en] b [/en]", "en", "[/en] a [en] b [/en]" },   // first closing tag comes first
        { "x[en]one[/en]y[en]two[/en]", "en", "one" },
        { "[en][/en]rest", "en", "" },
        { "[en] open only", "en", "[en] open only" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (fw::notesSectionFor (c.notes, c.code), c.expected) << c.notes << " / " << c.code;
}

// Each rejection must come with an empty information text, a zeroed header buffer and an untouched
// extension block; only the start of the message is compared, so the text after the quoted numbers
// may change.
TEST_F (FirmwareFileCheck, RejectsWhatIsNotACompleteFirmwareFile)
{
    struct Case
    {
        const char* what;
        FirmwareImage image;
        const char* rejection;
    };
    const Case cases[] = {
        { "571 bytes", FirmwareImage().truncate (571), "too short (571 bytes" },
        { "wrong magic", FirmwareImage().put8 (0, 'o'), "no magic" },
        { "payload cut short", FirmwareImage().payload (patternedPayload (1079), 1080), "payload outside the file" },
        { "payload offset beyond the end", FirmwareImage().set (fw::field::payloadLength, 540).set (fw::field::payloadOffset, 600),
          "payload outside the file" },
        { "payload offset not a seek position", FirmwareImage().set (fw::field::payloadLength, 540).set (fw::field::payloadOffset, 0x80000000),
          "payload outside the file" },
        { "extended header, payload cut short", FirmwareImage().extended().payload (patternedPayload (500), 540),
          "payload outside the file" },
        // hidapi takes an id 0 for "any device": such a file would be written to whatever is
        // connected.
        { "vendor id 0", FirmwareImage().ids (0, 0xC157), "vendor id 0000, product id c157" },
        { "product id 0", FirmwareImage().ids (0x9527, 0), "vendor id 9527, product id 0000" },
        { "both ids 0", FirmwareImage().ids (0, 0), "vendor id 0000" },
        // A transfer that sends nothing is no update.
        { "header only", FirmwareImage().set (fw::field::payloadLength, 0).set (fw::field::payloadOffset, 572), "no whole block of payload (0 bytes" },
        { "less than one block", FirmwareImage().payload (patternedPayload (539)), "no whole block of payload (539" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Restores both fill values, since the previous case may have written to the buffers.
        SetUp();
        const auto result = check (c.image);
        EXPECT_FALSE (result.accepted);
        EXPECT_TRUE (result.rejection.startsWith (c.rejection)) << result.rejection;
        EXPECT_TRUE (result.infoText.isEmpty());
        EXPECT_TRUE (headerIsZero());
        EXPECT_TRUE (extensionUntouched());
    }
}

// The default image, a partial tail beyond the last block and the smallest non-zero ids all pass.
TEST_F (FirmwareFileCheck, AcceptsWhatHoldsAWholeBlockForANamedDevice)
{
    struct Case
    {
        const char* what;
        FirmwareImage image;
    };
    const Case cases[] = {
        { "one block after the header", FirmwareImage().payload (patternedPayload (540)) },
        { "a partial tail after the blocks", FirmwareImage().payload (patternedPayload (1000)) },
        { "the payload over the header", FirmwareImage() },
        { "ids 0001:0001", FirmwareImage().ids (1, 1) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SetUp();
        const auto result = check (c.image);
        EXPECT_TRUE (result.accepted);
        EXPECT_TRUE (result.rejection.isEmpty()) << result.rejection;
    }
}

// A missing file, a folder and an empty path must all be refused before anything is written to the
// header buffer.
TEST_F (FirmwareFileCheck, RejectsPathsWithoutAFile)
{
    const auto missing = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("gone", ".bin");
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory);

    for (const auto& path : { missing.getFullPathName(), folder.getFullPathName(), juce::String() })
    {
        SetUp();
        const auto result = fw::checkFirmwareFile (path, "en", header, extension);
        EXPECT_FALSE (result.accepted) << path;
        EXPECT_TRUE (headerIsZero()) << path;
        EXPECT_TRUE (extensionUntouched()) << path;
    }
}

#ifndef _WIN32   // Unix pipes and device nodes; the Windows form is in tests/windows/FileTests.cpp
// A named pipe would stop the file check (and the window with it) until someone wrote to it;
// any other entry that is not a regular file is no firmware file either.
TEST_F (FirmwareFileCheck, RefusesWhatIsNotARegularFileWithoutWaiting)
{
    // The destructor removes the folder and everything made in it, even when an ASSERT below
    // leaves the test early.
    struct Folder
    {
        ~Folder() { file.deleteRecursively(); }
        juce::File getFile() const { return file; }
        juce::File file = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("fifo-" + juce::Uuid().toDashedString(), "");
    } folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    const auto fifo = folder.getFile().getChildFile ("pipe.bin");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto link = folder.getFile().getChildFile ("link.bin");
    // The link points at the pipe, so the check must refuse it just as it refuses the pipe itself.
    ASSERT_TRUE (fifo.createSymbolicLink (link, true));
    const auto missing = folder.getFile().getChildFile ("gone.bin");

    struct Case
    {
        juce::String path;
        const char* rejection;
    };
    const Case cases[] = {
        { fifo.getFullPathName(), "not a regular file" },
        { link.getFullPathName(), "not a regular file" },
        { "/dev/null", "not a regular file" },
        { folder.getFile().getFullPathName(), "a folder" },
        { missing.getFullPathName(), "not found" },
        { {}, "not found" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        SetUp();
        // The promise is shared with the thread by value, so it stays alive for as long as the
        // thread does.
        auto done = std::make_shared<std::promise<fw::FileCheckResult>>();
        auto result = done->get_future();
        // The check runs on its own thread so that a check that blocks on opening the pipe shows
        // up as a timeout instead of hanging the test.
        std::thread checker ([&, done] { done->set_value (fw::checkFirmwareFile (c.path, "en", header, extension)); });

        // Five seconds is only a bound on the wait; a check that does not block returns well
        // within it.
        const bool returned = result.wait_for (std::chrono::seconds (5)) == std::future_status::ready;

        if (! returned)
        {
            // Hands the blocked open a writer, and so an end of file, so that the test ends.
            const int writer = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close (writer);
        }

        // Joining before the ASSERT matters: ASSERT returns from the test, and a std::thread that
        // is still joinable when destroyed calls std::terminate.
        checker.join();
        ASSERT_TRUE (returned) << "the check waited on " << c.path;
        const auto checked = result.get();
        EXPECT_FALSE (checked.accepted);
        // Exact text here, unlike the prefix match above, since these messages carry no file size.
        EXPECT_EQ (checked.rejection, c.rejection);
        EXPECT_TRUE (headerIsZero());
        EXPECT_TRUE (extensionUntouched());
    }
}
#endif

// Every accepted file's information ends with its signer's line; these files are unsigned.
// The verdict opens the information, where no note can push it away.
const juce::String notSigned = "Not signed.\n";

// A type-0 image with no payload fields set is exactly the 572-byte bare header.
TEST_F (FirmwareFileCheck, BareHeaderShowsProductAndVersion)
{
    const auto image = FirmwareImage().type (0).product ("Pedal").version ("1.2.3");
    ASSERT_EQ (image.bytes.size(), 572u);

    const auto result = check (image);

    EXPECT_TRUE (result.accepted);
    EXPECT_EQ (result.infoText, notSigned + "Product: Pedal\nVersion: 1.2.3\n\n");
    // The header buffer holds the file's own 572 bytes after a successful check.
    EXPECT_TRUE (std::equal (image.bytes.begin(), image.bytes.end(), header.bytes));
    EXPECT_EQ (fw::productName (header.bytes), "Pedal");
}

TEST_F (FirmwareFileCheck, InfoTextFollowsTheInstalledTranslationAndEightBitNames)
{
    installTranslations (BinaryData::languageCN_txt);
    // Product name bytes F, x, 0xE9 are given raw, to check the 8-bit conversion inside the
    // translated text.
    const auto result = check (FirmwareImage().putText ((size_t) fw::field::productName.offset, { 'F', 'x', 0xE9 }).version ("2"));

    EXPECT_TRUE (result.accepted);
    // The same lines as the English text, with labels and the "not signed" verdict taken from the
    // installed translation and the product name's 0xE9 shown as two-byte UTF-8.
    EXPECT_EQ (result.infoText,
               juce::String (juce::CharPointer_UTF8 ("\xe6\x9c\xaa\xe7\xad\xbe\xe5\x90\x8d\xe3\x80\x82\n"
                                                     "\xe4\xba\xa7\xe5\x93\x81\xef\xbc\x9a"
                                                     "Fx\xc3\xa9\n"
                                                     "\xe7\x89\x88\xe6\x9c\xac\xef\xbc\x9a"
                                                     "2\n\n")));
}

TEST_F (FirmwareFileCheck, NotesSectionFollowsTheLanguageCode)
{
    const juce::String notes ("Intro\n[en]Fixed the latency.[/en][zh-CN]CN[/zh-CN]");
    const auto image = FirmwareImage().product ("P").version ("V").payload (patternedPayload (540)).notes (notes);

    EXPECT_EQ (check (image, "en").infoText, notSigned + "Product: P\nVersion: V\n\nFixed the latency.");
    EXPECT_EQ (check (image, "zh-CN").infoText, notSigned + "Product: P\nVersion: V\n\nCN");
    // zh-TW has no section here, so the whole notes follow the blank line, introduction and tags
    // included.
    EXPECT_EQ (check (image, "zh-TW").infoText, notSigned + "Product: P\nVersion: V\n\n" + notes);
}

TEST_F (FirmwareFileCheck, NotesAreReadOnlyAsFarAsTheFileGoes)
{
    auto longNotes = FirmwareImage().product ("P").version ("V").notes ("[en]abc[/en]tail");
    // The claim of 1000 bytes runs past the end of the file; reading stops there, and the section
    // "abc" is still found.
    longNotes.set (fw::field::notesLength, 1000);
    EXPECT_EQ (check (longNotes).infoText, notSigned + "Product: P\nVersion: V\n\nabc");

    // Notes that begin past the end of the file give an empty notes part, but the file itself
    // stays accepted.
    auto pastTheEnd = FirmwareImage().product ("P").version ("V").set (fw::field::notesLength, 10).set (fw::field::notesOffset, 5000);
    const auto result = check (pastTheEnd);
    EXPECT_TRUE (result.accepted);
    EXPECT_EQ (result.infoText, notSigned + "Product: P\nVersion: V\n\n");
}

// The notes length is the file's own claim, up to 4 GiB: only what is present is read, and no
// more than 64 KiB of it is shown.
TEST_F (FirmwareFileCheck, NotesAreReadOnlyUpToTheirLimit)
{
    const auto prefix = juce::String ("Product: P\nVersion: V\n\n");
    // The limit is a byte count; with the single-byte characters of most cases it equals the
    // character count.
    const auto limit = (int) fw::maxNotesBytes;
    const juce::String eAcute (juce::CharPointer_UTF8 ("\xc3\xa9"));

    struct Case
    {
        const char* what;
        juce::String notes;
        uint32_t claimedLength;   // 0: the notes' own length
        juce::String shown;
    };
    // For a claim of 0 the notes' own length stays in the header.
    const Case cases[] = {
        { "2 GiB claimed, a few bytes present", "[en]abc[/en]", 0x80000000u, "abc" },
        { "4 GiB claimed", "tail", 0xFFFFFFFFu, "tail" },
        { "100 KiB of notes", juce::String::repeatedString ("n", 100 * 1024), 0,
          juce::String::repeatedString ("n", limit) },
        { "exactly the limit", juce::String::repeatedString ("m", limit), 0, juce::String::repeatedString ("m", limit) },
        // The limit falls inside a two-byte character: it is left out rather than shown broken.
        { "a character across the limit", juce::String::repeatedString ("x", limit - 1) + eAcute + "more", 0,
          juce::String::repeatedString ("x", limit - 1) },
        { "a character just before the limit", juce::String::repeatedString ("x", limit - 2) + eAcute + "more", 0,
          juce::String::repeatedString ("x", limit - 2) + eAcute },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SetUp();
        auto image = FirmwareImage().product ("P").version ("V").notes (c.notes);

        if (c.claimedLength != 0)
            image.set (fw::field::notesLength, c.claimedLength);

        const auto result = check (image);
        ASSERT_TRUE (result.accepted) << result.rejection;
        // The length is compared first so that a mismatch reports two numbers; the content check
        // that follows uses == inside EXPECT_TRUE, which keeps strings of 64 KiB out of the
        // failure message.
        EXPECT_EQ (result.infoText.length(), prefix.length() + c.shown.length() + notSigned.length());
        EXPECT_TRUE (result.infoText == notSigned + prefix + c.shown);
    }

    // Cut by the end of the file, not by the limit: half a character shows as a replacement
    // character, as it does in shorter notes.
    SetUp();
    std::vector<uint8_t> notes ((size_t) limit - 1, 'x');
    // A lone lead byte as the file's last byte, still inside the limit, so it is cut by the file's
    // end.
    notes.push_back (0xC3);
    FirmwareImage image;
    image.product ("P").version ("V");
    // append returns the offset where the notes were placed; the claimed length of 0xFFFFFFFF
    // leaves the file's end to cut them.
    image.set (fw::field::notesLength, 0xFFFFFFFFu).set (fw::field::notesOffset, image.append (notes));
    const auto result = check (image);
    EXPECT_TRUE (result.infoText == notSigned + prefix + juce::String::repeatedString ("x", limit - 1) +
                                        juce::String::charToString ((juce::juce_wchar) 0xFFFD));
}

TEST_F (FirmwareFileCheck, NotesThatAreNotUtf8ShowReplacementCharacters)
{
    // A stray continuation byte, an overlong "/", a cut-off sequence: every byte that does not
    // start a well-formed sequence becomes one replacement character.
    const std::vector<uint8_t> notes { 'A', 0x80, '[', 'e', 'n', ']', 'o', 'k', 0xC0, 0xAF, '[', '/', 'e', 'n',
                                       ']', 0xE4, 0xB8 };
    FirmwareImage image;
    image.product ("P").version ("V");
    const auto offset = image.append (notes);
    image.set (fw::field::notesLength, (uint32_t) notes.size()).set (fw::field::notesOffset, offset);

    const juce::String replacement (juce::CharPointer_UTF8 ("\xef\xbf\xbd"));
    const auto two = replacement + replacement;
    EXPECT_EQ (check (image, "en").infoText, notSigned + "Product: P\nVersion: V\n\nok" + two);
    EXPECT_EQ (check (image, "zh-TW").infoText,
               notSigned + "Product: P\nVersion: V\n\nA" + replacement + "[en]ok" + two + "[/en]" + two);
}

// Only a file's own extension block speaks for it: every other header (basic, or a type this
// program does not know) gets a block of zeros, and a header buffer with nothing of an earlier
// file's bytes beyond its own header.
TEST_F (FirmwareFileCheck, CompletionDelayComesOnlyFromTheFilesOwnBlock)
{
    // An extended header with a 256-byte block whose delay field holds 5.
    const auto withDelay = FirmwareImage().extended().payload (patternedPayload (540)).extensionBlock (5);
    ASSERT_TRUE (check (withDelay).accepted);
    EXPECT_EQ (delay(), 5);
    // A byte beyond the delay field, which shows that more than the first four bytes were copied.
    EXPECT_EQ (extension.bytes[4], 0x5A);   // the whole block is loaded
    EXPECT_EQ (fw::extensionLength (header.bytes), 256u);   // the extended header is kept

    // Each round first loads the block from the extended file, then checks a header of type 1 or 0
    // and expects both buffers to be cleared of what the first file left.
    for (const int type : { 1, 0 })
    {
        SCOPED_TRACE (type);
        ASSERT_TRUE (check (withDelay).accepted);
        ASSERT_TRUE (check (FirmwareImage().type ((uint8_t) type)).accepted);
        EXPECT_TRUE (extensionIsZero());
        EXPECT_TRUE (std::all_of (header.bytes + fw::basicHeaderSize, std::end (header.bytes),
                                  [] (uint8_t b) { return b == 0; }))
            << "the earlier file's extended header is gone";
    }

    ASSERT_TRUE (check (withDelay).accepted);
    // Cut to 100 bytes, below the bare header size, the file is rejected and the block from the
    // previous check remains.
    ASSERT_FALSE (check (FirmwareImage().truncate (100)).accepted);
    EXPECT_EQ (delay(), 5);   // a rejected file leaves the block alone
}

TEST_F (FirmwareFileCheck, ExtensionBlockNeedsACompleteExtendedHeaderNamingIt)
{
    // A length of 255 does not name the 256-byte block, so no block is loaded, though the file is
    // accepted.
    auto wrongLength = FirmwareImage().extended().extensionBlock (9);
    wrongLength.set (fw::field::extensionLength, 255);
    ASSERT_TRUE (check (wrongLength).accepted);
    EXPECT_TRUE (extensionIsZero());

    SetUp();
    // With the file cut to 900 bytes, an offset of 0 and the right length still leave the block
    // all zero.
    auto shortHeader = FirmwareImage().extended().set (fw::field::extensionLength, 256).set (fw::field::extensionOffset, 0);
    shortHeader.truncate (900);
    ASSERT_TRUE (check (shortHeader).accepted);
    EXPECT_TRUE (extensionIsZero());

    SetUp();
    auto blockCutShort = FirmwareImage().extended().extensionBlock (7);
    // Cutting 200 bytes from the end leaves the first 56 bytes of the block, enough for the delay
    // field.
    blockCutShort.truncate (blockCutShort.bytes.size() - 200);
    ASSERT_TRUE (check (blockCutShort).accepted);
    EXPECT_EQ (delay(), 7);                 // what was read is loaded ...
    EXPECT_EQ (extension.bytes[255], 0);    // ... the rest is zero, not an earlier file's
}

TEST_F (FirmwareFileCheck, PayloadDigestOfThePackerIsHeldAgainstThePayload)
{
    // As the packer writes it: an extended header, the payload, then the extension block whose
    // bytes 4..39 carry "SHA2" and the SHA-256 of the payload region.
    const auto payload = patternedPayload (1080);
    // extensionBlock (0) places the block at the file's end, which the next line relies on to find
    // it.
    auto packed = FirmwareImage().extended().payload (payload).extensionBlock (0);
    const auto blockAt = packed.bytes.size() - 256;
    // Writes the tag and the digest of the payload into the block's bytes, as the packer does.
    fw::storePayloadDigest (packed.bytes.data() + blockAt, fw::sha256 (payload.data(), payload.size()));

    auto flipped = packed;
    // Byte 600 of the payload lies in its second block, so it is inside the region the digest
    // covers.
    flipped.bytes[fw::payloadOffset (packed.bytes.data()) + 600] ^= 0x04;

    auto tagWithoutDigest = packed;   // a damaged digest is no better than a damaged payload
    tagWithoutDigest.bytes[blockAt + fw::extensionField::payloadDigest.offset] ^= 0xFF;

    // No digest is stored here, so the same flipped bit goes unnoticed and the file is accepted.
    auto oldStyle = FirmwareImage().extended().payload (payload).extensionBlock (0);
    oldStyle.bytes[fw::payloadOffset (oldStyle.bytes.data()) + 600] ^= 0x04;

    struct Case
    {
        const char* what;
        // A reference is enough: the images above outlive the array and the loop.
        const FirmwareImage& image;
        bool accepted;
    };

    const Case cases[] = {
        { "packed file", packed, true },
        { "one payload bit flipped", flipped, false },
        { "digest altered", tagWithoutDigest, false },
        { "file without the tag", oldStyle, true },
    };

    for (const auto& c : cases)
    {
        SetUp();
        const auto result = check (c.image);
        EXPECT_EQ (result.accepted, c.accepted) << c.what;

        if (! c.accepted)
        {
            EXPECT_TRUE (headerIsZero()) << c.what;
            EXPECT_TRUE (extensionUntouched()) << c.what;
            EXPECT_TRUE (result.infoText.isEmpty()) << c.what;
            EXPECT_TRUE (result.rejection.contains ("SHA-256")) << c.what;
        }
    }

    // A tag left in the screen's block by an earlier file does not judge a basic-header file.
    SetUp();
    // Loads a block that carries the digest tag, so the next check runs with a tag left in the
    // fixture's block.
    ASSERT_TRUE (check (packed).accepted);
    ASSERT_TRUE (fw::hasPayloadDigest (extension.bytes));
    auto basic = FirmwareImage().payload (patternedPayload (540));
    // A basic header gets a zeroed block, so the leftover tag and digest are never compared with
    // this payload.
    EXPECT_TRUE (check (basic).accepted);
}
