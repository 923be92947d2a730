#include "toolkit/DataFolder.h"
#include "toolkit/NamedData.h"

#include "ToolkitTestSupport.h"
#include "tests/support/ScratchHome.h"

#include <array>
#include <sys/stat.h>
#include <cstdlib>

using namespace juce;

namespace
{
// The documents folder is found through HOME, which each case points at a scratch home.
struct DataFolder : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (home.isReady());
        documents = File::getSpecialLocation (File::userDocumentsDirectory);
        ASSERT_TRUE (documents.isAChildOf (File (home.path()))) << documents.getFullPathName();
    }

    orv::test::ScratchHome home;
    File documents;

    static std::array<char, 32> pattern()
    {
        std::array<char, 32> bytes {};

        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = (char) (0xA0 + i);

        return bytes;
    }
};
} // namespace

TEST_F (DataFolder, SubFolderIsMadeBelowDocumentsAndFilesRoundTrip)
{
    setDataFolder ("A/B", {});
    const auto folder = documents.getChildFile ("A").getChildFile ("B");
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_EQ (File (getDataFolderPath()), folder);

    (void) dataFolderFile ("roundtrip.cfg").deleteFile();
    const auto written = pattern();
    writeFile (written.data(), 32, "roundtrip.cfg");
    EXPECT_TRUE (folder.getChildFile ("roundtrip.cfg").existsAsFile());

    std::array<char, 32> read {};
    EXPECT_EQ (readFile (read.data(), 32, "roundtrip.cfg"), 32);
    EXPECT_EQ (read, written);

    // Size 0 gives the file's size; a short file gives a short count.
    EXPECT_EQ (readFile (nullptr, 0, "roundtrip.cfg"), 32);
    writeFile (written.data(), 10, "roundtrip.cfg");
    EXPECT_EQ (readFile (read.data(), 32, "roundtrip.cfg"), 10);
}

TEST_F (DataFolder, MissingFilesAndFoldersReadAsMinusOne)
{
    setDataFolder ("A/B", {});
    std::array<char, 32> read {};

    EXPECT_EQ (readFile (read.data(), 32, "never-written.cfg"), -1);
    EXPECT_EQ (readFile (nullptr, 0, "never-written.cfg"), -1);

    ASSERT_TRUE (dataFolderFile ("a-folder").createDirectory().wasOk());
    EXPECT_EQ (readFile (read.data(), 32, "a-folder"), -1);
}

TEST_F (DataFolder, WritingNothingLeavesNoFile)
{
    setDataFolder ("A/B", {});
    const auto bytes = pattern();

    writeFile (bytes.data(), 32, "emptied.cfg");
    ASSERT_TRUE (dataFolderFile ("emptied.cfg").existsAsFile());

    writeFile (bytes.data(), 0, "emptied.cfg");
    EXPECT_FALSE (dataFolderFile ("emptied.cfg").exists());
}

// A write that fails half-way (a full disk; here a file-size limit) leaves the old content
// whole and no temporary file behind, and says so. Before, the settings file ended up empty
// (or cut short) and the language choice was lost.
TEST_F (DataFolder, AFailedWriteKeepsTheOldFileAndReportsTheFailure)
{
    setDataFolder ("A/Limited", {});
    const File folder (getDataFolderPath());
    const auto old = pattern();
    ASSERT_TRUE (writeFile (old.data(), 32, "config.cfg"));

    std::array<char, 32> fresh {};
    fresh.fill ('x');

    const struct
    {
        const char* what;
        rlim_t limit;
    } cases[] = { { "nothing can be written", 0 }, { "the write stops after 16 bytes", 16 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        bool written = true;

        {
            const toolkit_test::FileSizeLimit limit (c.limit);
            written = writeFile (fresh.data(), 32, "config.cfg");
        }

        EXPECT_FALSE (written);
        std::array<char, 32> read {};
        EXPECT_EQ (readFile (read.data(), 32, "config.cfg"), 32);
        EXPECT_EQ (read, old);
        EXPECT_EQ (toolkit_test::namesIn (folder), StringArray ("config.cfg"));
    }

    // Without the limit the same write goes through, and the file keeps its permissions.
    const auto config = folder.getChildFile ("config.cfg").getFullPathName();
    ASSERT_EQ (chmod (config.toRawUTF8(), 0640), 0);
    EXPECT_TRUE (writeFile (fresh.data(), 32, "config.cfg"));
    std::array<char, 32> read {};
    EXPECT_EQ (readFile (read.data(), 32, "config.cfg"), 32);
    EXPECT_EQ (read, fresh);
    struct stat info;
    ASSERT_EQ (stat (config.toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0640u);
    EXPECT_EQ (toolkit_test::namesIn (folder), StringArray ("config.cfg"));
}

TEST_F (DataFolder, FullPathIsCreatedAndKeptUnchanged)
{
    const auto path = documents.getChildFile ("Full/Path").getFullPathName();
    setDataFolderPath (path);
    EXPECT_EQ (getDataFolderPath(), path);
    EXPECT_TRUE (File (path).isDirectory());
}

TEST_F (DataFolder, NamedDataFilesLiveInTheDataFolder)
{
    const auto bytes = pattern();
    std::array<char, 32> read {};

    // A data folder path naming a file serves the path-less named data calls.
    setDataFolder ("Orv/Named", "store.bin");
    writeNamedData ("key", bytes.data(), 32, {});
    EXPECT_TRUE (documents.getChildFile ("Orv/Named/store.bin").existsAsFile());
    EXPECT_EQ (readNamedData ("key", read.data(), 32, {}), 32);
    EXPECT_EQ (read, bytes);

    setDataFolder ("A/B", {});
    writeNamedDataFile ("key", bytes.data(), 16, "named.dat");
    EXPECT_EQ (documents.getChildFile ("A/B/named.dat").getSize(), 12 + 3 + 16);
    EXPECT_EQ (readNamedDataFile ("key", nullptr, 0, "named.dat"), 16);
    EXPECT_EQ (readNamedDataFile ("other", nullptr, 0, "named.dat"), -1);
}
