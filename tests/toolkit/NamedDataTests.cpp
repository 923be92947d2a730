#include "toolkit/NamedData.h"

#include "ToolkitTestSupport.h"

#include <array>

#include <sys/stat.h>

using namespace juce;
using toolkit_test::bytesOf;

namespace
{
struct NamedData : ::testing::Test
{
    toolkit_test::ScratchFolder folder { "nameddata" };
    String path = folder.path ("store.bin");

    static MemoryBlock sample (int size)
    {
        MemoryBlock block ((size_t) size);

        for (int i = 0; i < size; ++i)
            block[i] = (char) (i * 7 + 1);

        return block;
    }

    // A file built field by field, for contents the writer would never produce.
    void writeRaw (std::initializer_list<uint32> lengths, const String& name, int nameAfter, const MemoryBlock& data)
    {
        MemoryOutputStream out;
        int field = 0;

        for (auto value : lengths)
        {
            (void) out.writeInt ((int) value);

            if (++field == nameAfter)
                (void) out.write (name.toRawUTF8(), name.getNumBytesAsUTF8());
        }

        (void) out.write (data.getData(), data.getSize());
        ASSERT_TRUE (File (path).replaceWithData (out.getData(), out.getDataSize()));
    }
};
} // namespace

TEST_F (NamedData, RoundTripUsesTheDocumentedLayout)
{
    const auto data = sample (100);
    const auto name = String::fromUTF8 ("Preset \xc3\xa9"); // 9 UTF-8 bytes
    writeNamedData (name, data.getData(), 100, path);

    const auto raw = bytesOf (File (path));
    ASSERT_EQ (raw.getSize(), 12u + 9u + 100u);
    MemoryInputStream in (raw, false);
    EXPECT_EQ (in.readInt(), 121);
    EXPECT_EQ (in.readInt(), 9);
    in.skipNextBytes (9);
    EXPECT_EQ (in.readInt(), 100);

    std::array<char, 100> buffer {};
    EXPECT_EQ (readNamedData (name, buffer.data(), 100, path), 100);
    EXPECT_EQ (memcmp (buffer.data(), data.getData(), 100), 0);

    // Size 0 or below asks for the stored length and reads nothing.
    EXPECT_EQ (readNamedData (name, nullptr, 0, path), 100);
    EXPECT_EQ (readNamedData (name, nullptr, -1, path), 100);

    // Writing again replaces the whole file.
    writeNamedData ("Other", data.getData(), 3, path);
    EXPECT_EQ (File (path).getSize(), 12 + 5 + 3);
}

TEST_F (NamedData, ReadIsBoundedByTheBufferSizeAndTheEndOfTheFile)
{
    const auto data = sample (10);
    writeNamedData ("n", data.getData(), 10, path);

    std::array<char, 64> buffer {};
    EXPECT_EQ (readNamedData ("n", buffer.data(), 4, path), 4);
    EXPECT_EQ (readNamedData ("n", buffer.data(), 64, path), 10);
    EXPECT_EQ (memcmp (buffer.data(), data.getData(), 10), 0);
}

TEST_F (NamedData, RejectsMissingFilesWrongNamesAndBadLengths)
{
    const auto data = sample (8);
    char buffer[8] = {};

    EXPECT_EQ (readNamedData ("n", buffer, 8, folder.path ("missing.bin")), -1);
    EXPECT_EQ (readNamedData ("n", buffer, 8, folder.get().getFullPathName()), -1); // a folder

    writeNamedData ("Name", data.getData(), 8, path);
    EXPECT_EQ (readNamedData ("name", buffer, 8, path), -1); // case matters
    EXPECT_EQ (readNamedData ("Nam", buffer, 8, path), -1);
    EXPECT_EQ (readNamedData ("Names", buffer, 8, path), -1);

    // First field one more than the file size.
    writeRaw ({ 12 + 4 + 8 + 1, 4, 8 }, "Name", 2, data);
    EXPECT_EQ (readNamedData ("Name", buffer, 8, path), -1);

    // The longest accepted name is 255 bytes.
    const auto longest = String::repeatedString ("a", 255);
    writeNamedData (longest, data.getData(), 8, path);
    EXPECT_EQ (readNamedData (longest, buffer, 8, path), 8);

    writeNamedData (longest + "a", data.getData(), 8, path);
    EXPECT_EQ (readNamedData (longest + "a", buffer, 8, path), -1);
}

TEST_F (NamedData, CraftedLengthFieldsNeverReadBeyondFileOrBuffer)
{
    const auto data = sample (8);
    const auto sizeWith = [] (int nameBytes, int dataBytes) { return (uint32) (12 + nameBytes + dataBytes); };

    // A negative name length must count as too long, not as small.
    writeRaw ({ sizeWith (1, 8), 0xFFFFFFFF, 8 }, "n", 2, data);
    EXPECT_EQ (readNamedData ("n", nullptr, 0, path), -1);

    // A name length that runs past the end of the file.
    writeRaw ({ sizeWith (1, 0) - 4, 200 }, "n", 2, {});
    EXPECT_EQ (readNamedData ("n", nullptr, 0, path), -1);

    // The file ends before the data length field.
    writeRaw ({ 9, 1 }, "n", 2, {});
    EXPECT_EQ (readNamedData ("n", nullptr, 0, path), -1);

    // An empty file.
    ASSERT_TRUE (File (path).deleteFile());
    ASSERT_TRUE (File (path).create().wasOk());
    EXPECT_EQ (readNamedData ("n", nullptr, 0, path), -1);

    // A data length far beyond the stored bytes: the buffer of 4 bytes is followed by a
    // guard that must stay untouched, and a larger buffer only gets the 8 bytes present.
    writeRaw ({ sizeWith (1, 8), 1, 1000000 }, "n", 2, data);
    EXPECT_EQ (readNamedData ("n", nullptr, 0, path), 1000000);

    std::array<char, 12> guarded {};
    guarded.fill ('#');
    EXPECT_EQ (readNamedData ("n", guarded.data(), 4, path), 4);
    EXPECT_EQ (String (guarded.data() + 4, 8), String ("########"));

    std::vector<char> large (64, 0);
    EXPECT_EQ (readNamedData ("n", large.data(), 64, path), 8);
}

// Unix pipes, devices and file-size limits; the Windows forms of the file pieces are tested in
// tests/windows/FileTests.cpp.
#ifndef _WIN32
// Only a regular file is opened: a named pipe would make the read wait for a writer, and a
// device delivers bytes without end (an empty name matched the zeros of /dev/zero).
TEST_F (NamedData, WhatIsNotARegularFileIsMissingAtOnce)
{
    const auto pipe = folder.path ("pipe.bin");
    ASSERT_EQ (mkfifo (pipe.toRawUTF8(), 0600), 0);
    char buffer[16] = {};

    const struct
    {
        const char* what;
        String name;
        String path;
    } cases[] = {
        { "a named pipe", "n", pipe },
        { "a named pipe, empty name", "", pipe },
        { "a device of zeros", "", "/dev/zero" },
        { "a folder", "", folder.get().getFullPathName() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto forData =
            toolkit_test::resultWithin (5, pipe, [&] { return readNamedData (c.name, buffer, 16, c.path); });
        const auto forSize =
            toolkit_test::resultWithin (5, pipe, [&] { return readNamedData (c.name, nullptr, 0, c.path); });
        ASSERT_TRUE (forData.has_value()) << "the read waited for a writer";
        ASSERT_TRUE (forSize.has_value()) << "the read waited for a writer";
        EXPECT_EQ (*forData, -1);
        EXPECT_EQ (*forSize, -1);
    }
}

// A write that fails half-way (a full disk; here a file-size limit) leaves the old file whole
// and readable, and no temporary file; the caller learns it.
TEST_F (NamedData, AFailedWriteKeepsTheOldFileAndReportsTheFailure)
{
    const auto old = sample (40);
    ASSERT_TRUE (writeNamedData ("n", old.getData(), 40, path));
    const auto fresh = sample (400);

    for (const rlim_t limit : { (rlim_t) 0, (rlim_t) 4, (rlim_t) 100 })
    {
        SCOPED_TRACE ("limit " + String ((int) limit));
        bool written = true;

        {
            const toolkit_test::FileSizeLimit sizeLimit (limit);
            written = writeNamedData ("n", fresh.getData(), 400, path);
        }

        EXPECT_FALSE (written);
        std::array<char, 40> buffer {};
        EXPECT_EQ (readNamedData ("n", buffer.data(), 40, path), 40);
        EXPECT_EQ (memcmp (buffer.data(), old.getData(), 40), 0);
        EXPECT_EQ (toolkit_test::namesIn (folder.get()), StringArray ("store.bin"));
    }

    EXPECT_TRUE (writeNamedData ("n", fresh.getData(), 400, path));
    EXPECT_EQ (readNamedData ("n", nullptr, 0, path), 400);
}
#endif
