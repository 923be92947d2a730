// The Windows forms of the file pieces a user's update goes through: the firmware file is
// opened only when it is a plain file and stays unchanged while it is read; a settings file is
// replaced whole or not at all; device paths of orv-flash are Windows interface paths.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "tests/support/ScratchFolder.h"
#include "tests/update/FirmwareImage.h"
#include "toolkit/SafeFile.h"
#include "tools/DeviceList.h"
#include "trust/TrustFile.h"
#include "trust/TrustFile_windows.h"
#include "update/FirmwareFile.h"

namespace fw = orv::firmware;
using namespace juce;
using orv::test::leftoversIn;
using orv::test::ScratchFolder;

namespace
{
/** Another program's handle on a file, opened with the given sharing. */
struct OtherHandle
{
    OtherHandle (const File& file, DWORD access, DWORD share)
        : handle (CreateFileW (file.getFullPathName().toWideCharPointer(), access, share, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    ~OtherHandle()
    {
        if (isOpen())
            CloseHandle (handle);
    }
    bool isOpen() const { return handle != INVALID_HANDLE_VALUE; }

    HANDLE handle;
};

const String hidInterfaceClass = "{4d1e55b2-f16f-11cf-88cb-001111000030}";
} // namespace

//==============================================================================
// A pipe would stop the file check (and the window with it) until its server wrote something;
// a folder or a missing file is refused with its reason, as on Linux.
TEST (FirmwareFileStream, RefusesWhatIsNotARegularFileWithoutWaiting)
{
    ScratchFolder scratch;
    const auto pipeName = "orv-firmware-" + String::toHexString (Random::getSystemRandom().nextInt());
    const auto pipe = CreateNamedPipeW (("\\\\.\\pipe\\" + pipeName).toWideCharPointer(), PIPE_ACCESS_OUTBOUND,
                                        PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE (pipe, INVALID_HANDLE_VALUE);

    struct Case
    {
        String path;
        const char* rejection;
    };
    const Case cases[] = {
        // The pipe as a path that names it (JUCE reads "\\.\pipe\..." as a network path).
        { "\\\\?\\pipe\\" + pipeName, "not a regular file" },
        { "\\\\?\\GLOBALROOT\\Device\\Null", "not a regular file" }, // what /dev/null is on Linux
        { scratch.folder.getFullPathName(), "a folder" },
        { scratch.folder.getChildFile ("gone.bin").getFullPathName(), "not found" },
        { {}, "not found" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        fw::HeaderBuffer header;
        fw::ExtensionBlock extension;
        auto done = std::make_shared<std::promise<fw::FileCheckResult>>();
        auto result = done->get_future();
        std::thread checker ([&, done] { done->set_value (fw::checkFirmwareFile (c.path, "en", header, extension)); });
        const bool returned = result.wait_for (std::chrono::seconds (5)) == std::future_status::ready;

        if (! returned)
            DisconnectNamedPipe (pipe); // lets a waiting open fail, so that the test ends

        checker.join();
        ASSERT_TRUE (returned) << "the check waited on " << c.path;
        const auto checked = result.get();
        EXPECT_FALSE (checked.accepted);
        EXPECT_EQ (checked.rejection, c.rejection);
    }

    CloseHandle (pipe);
}

TEST (FirmwareFileStream, ReadsAtItsOwnPositionAndKeepsWritersOut)
{
    orv::test::TempFiles files;
    std::vector<uint8_t> bytes (3000);

    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = (uint8_t) (i * 7);

    const auto file = files.write (bytes);
    fw::FirmwareFileStream stream (file);
    ASSERT_TRUE (stream.openedOk()) << stream.openFailure();
    EXPECT_EQ (stream.getTotalLength(), 3000);

    // Out of order, as the check reads the header, the notes and then the payload.
    for (const juce::int64 at : { 2000, 0, 2990, 3000, 5000 })
    {
        SCOPED_TRACE (at);
        uint8_t got[16] = {};
        ASSERT_TRUE (stream.setPosition (at));
        const auto count = stream.read (got, sizeof (got));
        const auto expected = (int) jlimit<juce::int64> (0, 16, 3000 - at);
        ASSERT_EQ (count, expected);
        EXPECT_TRUE (std::equal (got, got + count, bytes.begin() + (std::ptrdiff_t) at));
        EXPECT_EQ (stream.getPosition(), at + count);
    }

    // The length taken at the open stays true: nobody changes the file while it is being sent,
    // but reading it alongside is fine.
    EXPECT_FALSE (OtherHandle (file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE).isOpen());
    EXPECT_TRUE (OtherHandle (file, GENERIC_READ, FILE_SHARE_READ).isOpen());
}

// A file another program is writing (and does not share) cannot be read: refused, not waited on.
TEST (FirmwareFileStream, AFileHeldByAWriterCannotBeRead)
{
    orv::test::TempFiles files;
    const auto file = files.write (orv::test::FirmwareImage());
    const OtherHandle writer (file, GENERIC_WRITE, 0);
    ASSERT_TRUE (writer.isOpen());

    fw::FirmwareFileStream stream (file);
    EXPECT_FALSE (stream.openedOk());
    EXPECT_EQ (stream.openFailure(), "cannot be read");
}

//==============================================================================
TEST (ReplaceFileAtomically, WritesNewAndReplacesOldFilesLeavingNothingBehind)
{
    ScratchFolder scratch;
    const auto target = scratch.folder.getChildFile ("config.cfg");

    ASSERT_TRUE (replaceFileAtomically (target, "first", 5).wasOk());
    EXPECT_EQ (target.loadFileAsString(), "first");

    const String longer (String::repeatedString ("0123456789", 10000));
    ASSERT_TRUE (replaceFileAtomically (target, longer.toRawUTF8(), longer.getNumBytesAsUTF8()).wasOk());
    EXPECT_EQ (target.loadFileAsString(), longer);

    ASSERT_TRUE (replaceFileAtomically (target, "", 0).wasOk());
    EXPECT_EQ (target.getSize(), 0);
    EXPECT_EQ (leftoversIn (scratch.folder), "config.cfg");
}

TEST (ReplaceFileAtomically, AnEmptyFolderGivesWayAFullOneStays)
{
    ScratchFolder scratch;
    const auto empty = scratch.folder.getChildFile ("empty");
    ASSERT_TRUE (empty.createDirectory().wasOk());
    ASSERT_TRUE (replaceFileAtomically (empty, "data", 4).wasOk());
    EXPECT_TRUE (empty.existsAsFile());
    EXPECT_EQ (empty.loadFileAsString(), "data");

    const auto full = scratch.folder.getChildFile ("full");
    ASSERT_TRUE (full.getChildFile ("inside.txt").create().wasOk());
    const auto result = replaceFileAtomically (full, "data", 4);
    EXPECT_FALSE (result.wasOk());
    EXPECT_TRUE (result.getErrorMessage().startsWith ("cannot replace " + full.getFullPathName() + ": "))
        << result.getErrorMessage();
    EXPECT_TRUE (full.getChildFile ("inside.txt").existsAsFile());
    EXPECT_EQ (leftoversIn (scratch.folder), "empty, full");
}

// On failure the old content stays, the temporary file goes, and the message names the file
// and Windows' reason.
TEST (ReplaceFileAtomically, AFailureLeavesTheOldFileAndSaysWhy)
{
    ScratchFolder scratch;
    const auto target = scratch.folder.getChildFile ("config.cfg");
    ASSERT_TRUE (target.replaceWithText ("old"));

    {
        // Another program has it open and does not let it be deleted or renamed over.
        const OtherHandle reader (target, GENERIC_READ, FILE_SHARE_READ);
        ASSERT_TRUE (reader.isOpen());
        const auto result = replaceFileAtomically (target, "new", 3);
        EXPECT_FALSE (result.wasOk());
        EXPECT_TRUE (result.getErrorMessage().startsWith ("cannot replace " + target.getFullPathName() + ": "))
            << result.getErrorMessage();
        EXPECT_GT (result.getErrorMessage().length(), ("cannot replace " + target.getFullPathName() + ": ").length());
    }

    EXPECT_EQ (target.loadFileAsString(), "old");
    EXPECT_EQ (leftoversIn (scratch.folder), "config.cfg");

    const auto nowhere = scratch.folder.getChildFile ("missing").getChildFile ("config.cfg");
    const auto result = replaceFileAtomically (nowhere, "new", 3);
    EXPECT_FALSE (result.wasOk());
    EXPECT_TRUE (result.getErrorMessage().startsWith ("cannot write " + nowhere.getFullPathName() + ": "))
        << result.getErrorMessage();
    EXPECT_FALSE (nowhere.exists());
}

//==============================================================================
//==============================================================================
namespace
{
/** The file's access list as SDDL text, with whether it is protected from inheritance. */
String accessListOf (const File& file, bool& isProtected)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;

    if (GetNamedSecurityInfoW (file.getFullPathName().toWideCharPointer(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                               nullptr, nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return "(none)";

    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl (descriptor, &control, &revision);
    isProtected = (control & SE_DACL_PROTECTED) != 0;
    wchar_t* text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW (descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                          nullptr);
    const String result (text != nullptr ? text : L"");
    LocalFree (text);
    LocalFree (descriptor);
    return result;
}

String currentUserSid()
{
    HANDLE token = nullptr;
    OpenProcessToken (GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    GetTokenInformation (token, TokenUser, nullptr, 0, &size);
    std::vector<uint8_t> user (size);
    GetTokenInformation (token, TokenUser, user.data(), size, &size);
    CloseHandle (token);
    wchar_t* text = nullptr;
    ConvertSidToStringSidW (reinterpret_cast<TOKEN_USER*> (user.data())->User.Sid, &text);
    const String result (text);
    LocalFree (text);
    return result;
}

/** Gives the file this access list (SDDL), as an administrator or an installer would. */
bool setAccessList (const File& file, const String& sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;

    if (! ConvertStringSecurityDescriptorToSecurityDescriptorW (sddl.toWideCharPointer(), SDDL_REVISION_1, &descriptor,
                                                                nullptr))
        return false;

    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl (descriptor, &present, &dacl, &defaulted);
    auto path = file.getFullPathName();
    const auto set = SetNamedSecurityInfoW (const_cast<wchar_t*> (path.toWideCharPointer()), SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                            nullptr, dacl, nullptr);
    LocalFree (descriptor);
    return set == ERROR_SUCCESS;
}
} // namespace

// A secret key is made with an access list that names its owner alone and inherits nothing from
// its folder, so it is never readable by the folder's other users. (Wine keeps an access list
// only as far as a file's mode can hold it, and always names SYSTEM: what can be seen here is
// that no one else, Everyone included, is let in.)
TEST (CreateFileAtomically, ASecretKeyFileLetsNoOneElseIn)
{
    ScratchFolder scratch;
    const auto key = scratch.folder.getChildFile ("signer.key");
    ASSERT_TRUE (createFileAtomically (key, "secret", 6).wasOk());

    bool isProtected = false;
    const auto list = accessListOf (key, isProtected);
    auto rest = list.fromFirstOccurrenceOf ("D:", false, false).fromFirstOccurrenceOf ("(", true, false);
    ASSERT_TRUE (rest.isNotEmpty()) << list;

    for (const auto& entry : StringArray::fromTokens (rest.removeCharacters ("("), ")", ""))
    {
        if (entry.isNotEmpty())
        {
            EXPECT_TRUE (entry.endsWith (";" + currentUserSid()) || entry.endsWith (";SY")) << list;
        }
    }

    EXPECT_EQ (leftoversIn (scratch.folder), "signer.key");
}

// Who may write a trust file is judged from its owner and access list: only administrators,
// the system, the installer service and the user running the program (a folder chosen on drive
// C inherits "Authenticated Users: Modify", which makes its keys anybody's).
TEST (TrustFiles, WhoMayWriteIsJudgedFromOwnerAndAccessList)
{
    const auto user = currentUserSid();
    const struct
    {
        const char* what;
        String sddl;
        const char* refusal; // empty: trusted
    } cases[] = {
        { "administrators, system, the user; users read",
          "O:BAD:P(A;;FA;;;BA)(A;;FA;;;SY)(A;;FA;;;" + user + ")(A;;FR;;;BU)", "" },
        { "owned by the user", "O:" + user + "D:P(A;;FA;;;" + user + ")", "" },
        { "installer service", "O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464D:P(A;;FA;;;BA)", "" },
        { "authenticated users may modify", "O:BAD:P(A;;FA;;;BA)(A;;FA;;;SY)(A;;0x1301bf;;;AU)", "is writable by " },
        { "users may append", "O:BAD:P(A;;FA;;;BA)(A;;FR;;;BU)(A;;0x4;;;BU)", "is writable by " },
        { "everyone may change the access list", "O:BAD:P(A;;FA;;;BA)(A;;0x40000;;;WD)", "is writable by " },
        { "everyone may delete it", "O:BAD:P(A;;FA;;;BA)(A;;0x10000;;;WD)", "is writable by " },
        { "generic write for users", "O:BAD:P(A;;FA;;;BA)(A;;GW;;;BU)", "is writable by " },
        { "owned by users", "O:BUD:P(A;;FA;;;BA)", "belongs to " },
        { "no access list at all", "O:BA", "is writable by every user" },
        { "an entry only for what is made inside", "O:BAD:P(A;;FA;;;BA)(A;OICIIO;FA;;;AU)", "" },
        { "a denial is not a grant", "O:BAD:P(A;;FA;;;BA)(D;;FA;;;WD)", "" },
    };

    for (const auto& c : cases)
    {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE (ConvertStringSecurityDescriptorToSecurityDescriptorW (c.sddl.toWideCharPointer(), SDDL_REVISION_1,
                                                                           &descriptor, nullptr))
            << c.what;
        const auto why = fw::whoElseMayWrite (descriptor);
        LocalFree (descriptor);

        if (String (c.refusal).isEmpty())
            EXPECT_EQ (why, "") << c.what;
        else
            EXPECT_TRUE (why.startsWith (c.refusal)) << c.what << ": " << why;
    }
}

// The same judgement of real files and folders, through the calls Windows answers (Wine keeps
// what Everyone may do in a file's mode, so that is the grant tried here).
TEST (TrustFiles, AFileOrFolderEveryoneMayWriteIsRefused)
{
    ScratchFolder scratch;
    const auto policy = scratch.folder.getChildFile ("policy");
    ASSERT_TRUE (replaceFileAtomically (policy, "require-signature = true\n", 25).wasOk());

    ASSERT_TRUE (setAccessList (policy, "D:P(A;;FA;;;BA)(A;;FA;;;" + currentUserSid() + ")(A;;FR;;;WD)"));
    auto read = fw::readTrustFile (policy, 4096);
    EXPECT_EQ ((int) read.state, (int) fw::TrustFileRead::State::read) << read.why;

    ASSERT_TRUE (setAccessList (policy, "D:P(A;;FA;;;BA)(A;;FA;;;" + currentUserSid() + ")(A;;FA;;;WD)"));
    read = fw::readTrustFile (policy, 4096);
    EXPECT_EQ ((int) read.state, (int) fw::TrustFileRead::State::refused);
    EXPECT_TRUE (read.why.startsWith ("is writable by ") && read.why.contains ("Everyone")) << read.why;

    // The folder of keys: whoever may add a file there may add a key.
    EXPECT_EQ (fw::untrustedFolderReason (scratch.folder), "");
    ASSERT_TRUE (setAccessList (scratch.folder, "D:P(A;OICI;FA;;;" + currentUserSid() + ")(A;OICI;FA;;;WD)"));
    EXPECT_TRUE (fw::untrustedFolderReason (scratch.folder).contains ("is writable by "))
        << fw::untrustedFolderReason (scratch.folder);
    ASSERT_TRUE (setAccessList (scratch.folder, "D:P(A;OICI;FA;;;" + currentUserSid() + ")"));
}

TEST (DevicePaths, AreWindowsInterfacePaths)
{
    const auto hidPath = "\\\\?\\hid#vid_9527&pid_c157#7&2a6b4c1e&0&0000#" + hidInterfaceClass;

    // No place on the bus: Windows does not tell it through the path.
    int address = 5;
    EXPECT_EQ (orv::tools::busPositionOf (hidPath, &address), String());
    EXPECT_EQ (address, -1);

    struct Case
    {
        String path;
        bool exists, isHid;
    };
    const auto program = File::getSpecialLocation (File::currentExecutableFile).getFullPathName();
    const Case cases[] = {
        { program, true, false },  // a file, not a device
        { hidPath, false, false }, // the shape of a HID path, but no such device here
        { "\\\\?\\usb#vid_9527&pid_c157#1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", false, false },
        { "/dev/hidraw0", false, false },
        { {}, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        EXPECT_EQ (orv::tools::nodeExists (c.path), c.exists);
        EXPECT_EQ (orv::tools::isHidrawNode (c.path), c.isHid);
    }

    // Windows spells one path in upper or lower case.
    EXPECT_TRUE (orv::tools::sameNode (hidPath, hidPath.toUpperCase()));
    EXPECT_FALSE (orv::tools::sameNode (hidPath, hidPath.replace ("0000#", "0001#")));
    EXPECT_FALSE (orv::tools::sameNode ({}, {}));
}
