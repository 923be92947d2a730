// The files that decide whom the updater trusts, as an attacker, a crash or a careless copy
// could leave them: every policy that is not plainly what an administrator wrote fails closed,
// and a key file or folder that is not a plain file only root (or the user) can write is
// skipped at once, with the reason told. Linux forms: named pipes, device nodes, owners and
// modes.
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/ScratchFolder.h"
#include "tests/support/TestKeys.h"
#include "trust/SignatureTrust.h"
#include "trust/SigningKeys.h"

namespace
{
namespace fw = orv::firmware;
namespace sg = orv::signing;

constexpr uid_t nobody = 65534;

sg::PublicKey keyNamed (uint8_t seedByte, const juce::String& name)
{
    sg::KeyId id;

    for (size_t i = 0; i < id.size(); ++i)
        id[i] = (uint8_t) (seedByte * 16 + i);

    return sg::publicHalf (orv::test::keyFromSeed (seedByte, id), name);
}

// Writes the bytes, then sets mode 0644 so every case starts from a known mode whatever the umask
// is; the && skips the chmod when the write fails, and either failure returns false.
bool writeBytes (const juce::File& file, const void* data, size_t size)
{
    return file.replaceWithData (data, size) && ::chmod (file.getFullPathName().toRawUTF8(), 0644) == 0;
}

bool writeText (const juce::File& file, const juce::String& text)
{
    // Passes the UTF-8 byte count, not the character count, so text with multibyte characters is
    // written in full.
    return writeBytes (file, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

//==============================================================================
struct PolicyCase
{
    // Used as the test's printed name and as its instance suffix, so it must stay a valid
    // identifier.
    const char* name;
    // Creates whatever should stand at the policy path and reports whether that worked; the test
    // asserts on it before loading.
    std::function<bool (const juce::File& policy)> make;
    // Expected value of trust.required.
    bool required;
    // Expected value of trust.policyFailed; when true, requiredBecause must also name the policy's
    // full path.
    bool failed;
    // A substring that requiredBecause must contain.
    const char* reason; // in requiredBecause
    // Set by the cases that call chown, which are skipped unless the effective uid is 0.
    bool needsRoot = false;
};

// gtest prints a parameter with this; printing only the name keeps the std::function member out of
// failure messages.
void PrintTo (const PolicyCase& c, std::ostream* out)
{
    *out << c.name;
}

// Only "absent" and "false" expect a policy that is neither required nor failed, "true" expects
// required without failure, and every other case expects both required and failed.
const PolicyCase policyCases[] = {
    { "absent", [] (const juce::File&) { return true; }, false, false, "" },
    { "false", [] (const juce::File& f) { return writeText (f, "require-signature = false\n"); }, false, false, "" },
    { "true", [] (const juce::File& f) { return writeText (f, "# the site\nrequire-signature = true\n"); }, true, false,
      "says require-signature = true" },
    { "nul_before_the_setting", [] (const juce::File& f) { return writeBytes (f, "\0require-signature = true\n", 27); },
      true, true, "line 1: a control character (byte 0)" },
    { "zero_filled",
      [] (const juce::File& f)
      {
          // The first byte is already a control character, and 4096 bytes is under the 65536
          // limit, so the size check is not what rejects it.
          const std::vector<char> zeros (4096, 0);
          return writeBytes (f, zeros.data(), zeros.size());
      },
      true, true, "a control character" },
    { "escape_sequence", [] (const juce::File& f) { return writeText (f, "require-signature = false\x1b[8m\n"); }, true,
      true, "a control character (byte 27)" },
    { "not_utf8", [] (const juce::File& f) { return writeBytes (f, "require-signature = f\xe4lse\n", 26); }, true, true,
      "not UTF-8" },
    { "set_twice",
      [] (const juce::File& f) { return writeText (f, "require-signature = true\nrequire-signature = false\n"); }, true,
      true, "line 2: require-signature is set a second time" },
    { "unknown_setting", [] (const juce::File& f) { return writeText (f, "allow-unsigned = true\n"); }, true, true,
      "unknown setting" },
    { "too_large",
      [] (const juce::File& f) { return writeText (f, juce::String::repeatedString ("# comment\n", 7000)); }, true,
      true, "is larger than 65536 bytes" },
    { "symlink_to_dev_zero",
      [] (const juce::File& f) { return ::symlink ("/dev/zero", f.getFullPathName().toRawUTF8()) == 0; }, true, true,
      "is not a regular file" },
    { "named_pipe", [] (const juce::File& f) { return ::mkfifo (f.getFullPathName().toRawUTF8(), 0644) == 0; }, true,
      true, "is not a regular file" },
    { "folder", [] (const juce::File& f) { return f.createDirectory().wasOk(); }, true, true, "is not a regular file" },
    { "writable_by_every_user",
      [] (const juce::File& f)
      { return writeText (f, "require-signature = false\n") && ::chmod (f.getFullPathName().toRawUTF8(), 0646) == 0; },
      true, true, "is writable by every user" },
    { "in_a_folder_every_user_may_write",
      [] (const juce::File& f)
      {
          // The file keeps mode 0644, so the expected reason must come from its parent folder
          // being 0777; the test body sets that folder back to 0755 when it ends.
          return writeText (f, "require-signature = false\n") &&
                 ::chmod (f.getParentDirectory().getFullPathName().toRawUTF8(), 0777) == 0;
      },
      true, true, "is writable by every user" },
    { "writable_by_a_shared_group",
      [] (const juce::File& f)
      {
          // Owner root and group 65534 with mode 0664, so group write access is the only thing
          // wrong; chown needs root.
          return writeText (f, "require-signature = false\n") &&
                 ::chown (f.getFullPathName().toRawUTF8(), 0, nobody) == 0 &&
                 ::chmod (f.getFullPathName().toRawUTF8(), 0664) == 0;
      },
      true, true, "is writable by group 65534", true },
    { "owned_by_another_user",
      [] (const juce::File& f)
      {
          // Mode stays 0644, so the owner being user 65534 rather than root is the only thing
          // wrong.
          return writeText (f, "require-signature = false\n") &&
                 ::chown (f.getFullPathName().toRawUTF8(), nobody, nobody) == 0;
      },
      true, true, "belongs to user 65534, not root", true },
};

// Exists only so TEST_P can be parameterised with PolicyCase.
class PolicyFile : public ::testing::TestWithParam<PolicyCase>
{
};

TEST_P (PolicyFile, FailsClosedUnlessItPlainlySaysWhatItMeans)
{
    const auto& c = GetParam();

    if (c.needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "changing a file's owner takes root";

    orv::test::ScratchFolder scratch;
    // The folder gets mode 0755 explicitly, so a permissive umask cannot make every case fail
    // through the folder check.
    const auto folder = scratch.folder.getChildFile ("etc");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0755), 0);
    const auto policy = folder.getChildFile ("policy");
    // A failed setup would otherwise leave no file and test the absent case by mistake.
    ASSERT_TRUE (c.make (policy));

    // A named pipe or /dev/zero must not hold the reader: the ctest time-out would end this.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    // No key folders are passed, only the policy path.
    const auto trust = fw::loadTrust ({}, policy);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 2000.0);

    // requiredBecause is streamed into each failure message so a mismatch shows the loader's own
    // explanation.
    EXPECT_EQ (trust.required, c.required) << trust.requiredBecause;
    EXPECT_EQ (trust.policyFailed, c.failed) << trust.requiredBecause;
    EXPECT_TRUE (trust.requiredBecause.contains (c.reason)) << trust.requiredBecause;

    if (c.failed)
    {
        EXPECT_TRUE (trust.requiredBecause.contains (policy.getFullPathName())) << "names the file";
    }

    ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
}

// Each instance is reported under its case name, e.g.
// Cases/PolicyFile.FailsClosedUnlessItPlainlySaysWhatItMeans/named_pipe.
INSTANTIATE_TEST_SUITE_P (Cases, PolicyFile, ::testing::ValuesIn (policyCases),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

// A policy the running user may not read (its folder shut to them) is no absent policy.
TEST (PolicyFile, OneTheUserCannotReadFailsClosed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running as another user takes root";

    orv::test::ScratchFolder scratch;
    const auto folder = scratch.folder.getChildFile ("etc");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    ASSERT_TRUE (writeText (folder.getChildFile ("policy"), "require-signature = true\n"));
    // The folder is owned by root with mode 0700, so user 65534 cannot reach the policy inside it;
    // the next line opens the scratch folder to 0755 so the denial comes from this folder alone.
    ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0700), 0);
    ::chmod (scratch.folder.getFullPathName().toRawUTF8(), 0755);

    // The verdict is made in a child process running as nobody; its exit status carries it.
    const auto child = ::fork();
    // fork returns -1 when it fails.
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        // The gid is dropped first, because once the uid is 65534 the process may no longer change
        // its group; exit status 9 cannot be confused with the expected 7.
        if (::setgid (nobody) != 0 || ::setuid (nobody) != 0)
            ::_exit (9);

        // _exit skips atexit handlers and stdio flushing, so the child leaves no test output of
        // its own; its bits are 1 for required, 2 for failed and 4 for the permission message.
        const auto trust = fw::loadTrust ({}, folder.getChildFile ("policy"));
        ::_exit ((trust.required ? 1 : 0) | (trust.policyFailed ? 2 : 0) |
                 (trust.requiredBecause.contains ("cannot be read (Permission denied)") ? 4 : 0));
    }

    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status));
    // 7 = 1 + 2 + 4, so all three conditions must hold; a crash or a signal fails the WIFEXITED
    // check.
    EXPECT_EQ (WEXITSTATUS (status), 7) << "1: required, 2: failed, 4: says the file cannot be read";
}

//==============================================================================
// One folder of keys with every kind of entry: the real keys are taken, everything else is
// skipped at once and told; names that could pass for another signer's carry their key id.
TEST (KeyFolder, TakesPlainKeyFilesAndSkipsTheRestAtOnce)
{
    orv::test::ScratchFolder scratch;
    const auto keys = scratch.folder.getChildFile ("keys");
    ASSERT_TRUE (keys.createDirectory().wasOk());
    ASSERT_EQ (::chmod (keys.getFullPathName().toRawUTF8(), 0755), 0);
    // Gives a std::string path for the POSIX calls below.
    const auto at = [&keys] (const char* name) { return keys.getChildFile (name).getFullPathName().toStdString(); };

    const auto folderSigner = keyNamed (1, "Folder Signer");
    // Mixed case and surrounding spaces around the maker's name.
    const auto impostor = keyNamed (2, "  oRv ");
    const auto twinA = keyNamed (3, "Lab Signer");
    // Differs from twinA only in letter case and a tab where twinA has a space.
    const auto twinB = keyNamed (4, "lab\tsigner");
    const auto hidden = keyNamed (5, "Evil\x1b[8m");
    const auto writable = keyNamed (6, "Writable");
    ASSERT_TRUE (writeText (keys.getChildFile ("folder.pub"), sg::formatPublicKey (folderSigner)));
    ASSERT_TRUE (writeText (keys.getChildFile ("impostor.pub"), sg::formatPublicKey (impostor)));
    ASSERT_TRUE (writeText (keys.getChildFile ("twin-a.pub"), sg::formatPublicKey (twinA)));
    ASSERT_TRUE (writeText (keys.getChildFile ("twin-b.pub"), sg::formatPublicKey (twinB)));
    ASSERT_TRUE (writeText (keys.getChildFile ("hidden.pub"), sg::formatPublicKey (hidden)));
    ASSERT_TRUE (writeText (keys.getChildFile ("writable.pub"), sg::formatPublicKey (writable)));
    // Overrides the 0644 that writeBytes set, so the file becomes writable by every user.
    ASSERT_EQ (::chmod (at ("writable.pub").c_str(), 0666), 0);
    ASSERT_EQ (::symlink ("/dev/zero", at ("zero.pub").c_str()), 0);
    ASSERT_EQ (::mkfifo (at ("pipe.pub").c_str(), 0644), 0);
    ASSERT_TRUE (keys.getChildFile ("dir.pub").createDirectory().wasOk());
    // 5000 bytes exceeds the 4096-byte limit that the skip message expects.
    ASSERT_TRUE (writeText (keys.getChildFile ("big.pub"), juce::String::repeatedString ("x", 5000)));
    // Has a comment line, but the key line is not base64.
    ASSERT_TRUE (writeText (keys.getChildFile ("broken.pub"), "untrusted comment: x\nnot base64\n"));
    // A Latin-1 name is not UTF-8, which a text of the framework would read past its end.
    const auto keyLine =
        sg::formatPublicKey (keyNamed (7, "x")).fromFirstOccurrenceOf ("\n", false, false).toStdString();
    // keyLine is the formatted key after its first newline, so the key body is valid and only the
    // byte 0xe9 in the comment is at fault.
    const auto latin1 = std::string ("untrusted comment: Caf\xe9\n") + keyLine;
    ASSERT_TRUE (writeBytes (keys.getChildFile ("latin1.pub"), latin1.data(), latin1.size()));

    const auto started = juce::Time::getMillisecondCounterHiRes();
    // Only the key folder is given and no policy file.
    const auto trust = fw::loadTrust ({ keys }, {});
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 2000.0);

    // Returns the name the loader gave a key, or "(not trusted)" when find has no entry for its
    // id.
    const auto nameOf = [&trust] (const sg::PublicKey& key)
    {
        const auto* found = trust.find (key.id);
        return found != nullptr ? found->signerName() : juce::String ("(not trusted)");
    };

    // The first entry is expected to be the maker's key, ahead of every folder key.
    EXPECT_EQ (trust.keys[0].signerName(), "Orv") << "the maker keeps its name";
    EXPECT_EQ (nameOf (folderSigner), "Folder Signer");
    // The expected name is trimmed to "oRv" and suffixed with the key id, because it matches the
    // maker's name once case and spaces are ignored.
    EXPECT_EQ (nameOf (impostor), "oRv (key " + sg::keyIdText (impostor.id) + ")")
        << "a folder key named like the maker carries its id";
    // Only the suffix is checked for the twins, since each carries its id once their names match
    // each other.
    EXPECT_TRUE (nameOf (twinA).endsWith ("(key " + sg::keyIdText (twinA.id) + ")")) << nameOf (twinA);
    EXPECT_TRUE (nameOf (twinB).endsWith ("(key " + sg::keyIdText (twinB.id) + ")")) << nameOf (twinB);
    // The escape byte is expected as the literal text \x1b, not as a raw ESC.
    EXPECT_EQ (nameOf (hidden), "Evil\\x1b[8m") << "control characters are shown, not obeyed";
    EXPECT_EQ (nameOf (writable), "(not trusted)");
    // 6 = the maker's key plus folder, impostor, twinA, twinB and hidden; writable and every other
    // entry are skipped.
    EXPECT_EQ (trust.keys.size(), 6u);

    // Each skipped entry is one line of the form "<full path>: skipped, it <reason>".
    const auto told = trust.skippedKeys.joinIntoString ("\n");

    for (const auto& [file, why] :
         { std::pair { "writable.pub", "is writable by every user" }, std::pair { "zero.pub", "is not a regular file" },
           std::pair { "pipe.pub", "is not a regular file" }, std::pair { "big.pub", "is larger than 4096 bytes" },
           std::pair { "broken.pub", "holds no public key" }, std::pair { "latin1.pub", "is not UTF-8 text" } })
        EXPECT_TRUE (told.contains (juce::String (at (file)) + ": skipped, it " + why)) << told;
}

TEST (KeyFolder, AFolderOthersMayWriteToIsNotRead)
{
    orv::test::ScratchFolder scratch;
    const auto keys = scratch.folder.getChildFile ("keys");
    ASSERT_TRUE (keys.createDirectory().wasOk());
    const auto signer = keyNamed (1, "Folder Signer");
    ASSERT_TRUE (writeText (keys.getChildFile ("folder.pub"), sg::formatPublicKey (signer)));
    // The folder becomes 0777 only after the key is written, so only the folder's mode differs
    // from a good setup.
    ASSERT_EQ (::chmod (keys.getFullPathName().toRawUTF8(), 0777), 0);

    const auto trust = fw::loadTrust ({ keys }, {});
    EXPECT_EQ (trust.find (signer.id), nullptr);
    // The whole folder is skipped as one entry rather than file by file.
    ASSERT_EQ (trust.skippedKeys.size(), 1);
    EXPECT_TRUE (trust.skippedKeys[0].contains ("is writable by every user")) << trust.skippedKeys[0];
}
// A secret key's bytes sit in guarded memory: the page right after them cannot be read, so an
// overrun faults at once instead of reading (or leaking) whatever lies beyond.
TEST (SecretKeyMemory, AReadPastTheKeyFaults)
{
    // The threadsafe style re-runs the test binary for the death test instead of forking the
    // current process.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    const auto key = orv::test::keyFromSeed (3, {});
    const auto* bytes = key.key.data();
    // The last byte inside the key reads normally.
    EXPECT_EQ (bytes[key.key.size() - 1], key.key.back());
    // Reading one byte past the end must kill the process; volatile keeps the compiler from
    // dropping the read, and "" accepts any output on stderr.
    EXPECT_DEATH (
        {
            const volatile uint8_t past = bytes[key.key.size()];
            (void) past;
        },
        "");
}
} // namespace
