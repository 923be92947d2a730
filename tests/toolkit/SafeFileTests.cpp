/*
 * Tests replaceFileAtomically and createFileAtomically. A PieceSource pairs a producer with a
 * confirm step: the producer writes through the WritePiece it is given and returns an empty String
 * or a reason, and confirm sees the fully written copy. The target must keep its old content until
 * confirm succeeds, and the text of any refusal becomes the Result error. Afterwards leftoversIn
 * must show no extra files. On Linux, kept permissions and the refusal to overwrite are checked
 * too.
 */
#include "toolkit/SafeFile.h"

#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#if JUCE_LINUX
#include <sys/stat.h>
#endif

using namespace juce;

using orv::test::leftoversIn;
using orv::test::ScratchFolder;

TEST (ReplaceFileInPieces, WritesEveryPieceAndShowsTheWholeFileBeforeItTakesTheName)
{
    ScratchFolder scratch;
    const auto target = scratch.folder.getChildFile ("firmware.bin");
    ASSERT_TRUE (target.replaceWithText ("old"));
    String seenByConfirm, targetDuringConfirm;

    // write returns a bool for each piece, so the producer chains both pieces and reports
    // "unwritten" if either fails; the 4 + 7 bytes form "new content".
    const auto result = replaceFileAtomically (
        target, PieceSource { [] (const WritePiece& write)
                              { return write ("new ", 4) && write ("content", 7) ? String() : String ("unwritten"); },
                              [&] (const File& written)
                              {
                                  seenByConfirm = written.loadFileAsString();
                                  // Reading the target inside confirm shows it still holds "old".
                                  // The new bytes live in a separate file until confirm returns
                                  // empty.
                                  targetDuringConfirm = target.loadFileAsString();
                                  return String();
                              } });

    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ (seenByConfirm, "new content");
    EXPECT_EQ (targetDuringConfirm, "old");
    EXPECT_EQ (target.loadFileAsString(), "new content");
    // Only the target's name remains, so the temporary copy did not stay beside it.
    EXPECT_EQ (leftoversIn (scratch.folder), "firmware.bin");
}

// A source that fails part-way, or whose copy turns out wrong, leaves the old file and nothing
// else; the source's reason is the message.
TEST (ReplaceFileInPieces, ARefusalOfTheSourceLeavesTheOldFile)
{
    struct Case
    {
        const char* name;
        bool produceRefuses;
    };

    // In the first case the producer fails after writing one piece. In the second the producer
    // succeeds, so the refusal comes from confirm.
    for (const auto& c : { Case { "the source fails after a piece", true }, Case { "the copy is refused", false } })
    {
        SCOPED_TRACE (c.name);
        ScratchFolder scratch;
        const auto target = scratch.folder.getChildFile ("firmware.bin");
        ASSERT_TRUE (target.replaceWithText ("old"));
        bool confirmCalled = false;

        const auto result = replaceFileAtomically (
            target, PieceSource { [&] (const WritePiece& write)
                                  {
                                      (void) write ("partly new", 10);
                                      return c.produceRefuses ? String ("the source went away") : String();
                                  },
                                  [&] (const File&)
                                  {
                                      confirmCalled = true;
                                      return String ("the copy does not match");
                                  } });

        EXPECT_TRUE (result.failed());
        EXPECT_EQ (result.getErrorMessage(), c.produceRefuses ? "the source went away" : "the copy does not match");
        // confirm is reached only when the producer returned empty, so it is never called when the
        // producer refuses.
        EXPECT_EQ (confirmCalled, ! c.produceRefuses);
        EXPECT_EQ (target.loadFileAsString(), "old");
        EXPECT_EQ (leftoversIn (scratch.folder), "firmware.bin");
    }
}

#if JUCE_LINUX
// A replacement keeps the permissions of the file it replaces; a new secret file is its owner's
// alone whatever the umask allows.
TEST (ReplaceFileInPieces, PermissionsOfTheReplacedFileStayAndNewSecretsAreTheOwnersAlone)
{
    ScratchFolder scratch;
    const auto target = scratch.folder.getChildFile ("shared.cfg");
    ASSERT_TRUE (target.replaceWithText ("old"));
    ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), 0640), 0);

    ASSERT_TRUE (replaceFileAtomically (target, "new", 3).wasOk());
    struct stat info;
    ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 07777, 0640u);

    const auto secret = scratch.folder.getChildFile ("secret.key");
    // With umask 0 nothing is masked off, so a 0600 result shows that createFileAtomically chooses
    // owner-only bits itself. The old mask is restored before any assertion can return early.
    const auto previousMask = ::umask (0);
    const auto created = createFileAtomically (secret, "key", 3);
    ::umask (previousMask);
    ASSERT_TRUE (created.wasOk()) << created.getErrorMessage();
    ASSERT_EQ (::stat (secret.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 07777, 0600u);

    // A second create on an existing path fails with this message and leaves "key" in place.
    const auto again = createFileAtomically (secret, "other", 5);
    EXPECT_EQ (again.getErrorMessage(),
               "cannot write " + secret.getFullPathName() + ": it exists and is not overwritten");
    EXPECT_EQ (secret.loadFileAsString(), "key");
    EXPECT_EQ (leftoversIn (scratch.folder), "secret.key, shared.cfg");
}
#endif
