#include "trust/TrustFile.h"
#include "trust/TrustFile_windows.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "text/PrintableText.h"

namespace orv::firmware
{
namespace
{
/** Who may write trust: the machine's administrators, the system, the installer service, and
    the user running the program (as root and the user are on Linux). */
bool mayWriteTrust (PSID sid)
{
    if (sid == nullptr || ! IsValidSid (sid))
        return false;

    for (const auto type : { WinBuiltinAdministratorsSid, WinLocalSystemSid })
        if (IsWellKnownSid (sid, type))
            return true;

    static const auto trustedInstaller = []
    {
        PSID parsed = nullptr;
        ConvertStringSidToSidW (L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &parsed);
        return parsed;
    }();

    if (trustedInstaller != nullptr && EqualSid (sid, trustedInstaller))
        return true;

    static const auto currentUser = []
    {
        std::vector<uint8_t> user;
        HANDLE token = nullptr;

        if (OpenProcessToken (GetCurrentProcess(), TOKEN_QUERY, &token))
        {
            DWORD size = 0;
            GetTokenInformation (token, TokenUser, nullptr, 0, &size);
            user.resize (size);

            if (size == 0 || ! GetTokenInformation (token, TokenUser, user.data(), size, &size))
                user.clear();

            CloseHandle (token);
        }

        return user;
    }();

    return ! currentUser.empty() && EqualSid (sid, reinterpret_cast<const TOKEN_USER*> (currentUser.data())->User.Sid);
}

/** An account's name as Windows gives it ("BUILTIN\Users"), else its SID's text. */
juce::String accountName (PSID sid)
{
    wchar_t name[256], domain[256];
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use {};

    if (LookupAccountSidW (nullptr, sid, name, &nameSize, domain, &domainSize, &use))
        return orv::printable (domainSize > 0 ? juce::String (domain) + "\\" + juce::String (name)
                                              : juce::String (name));

    wchar_t* text = nullptr;

    if (! ConvertSidToStringSidW (sid, &text))
        return "an unknown account";

    const auto result = orv::printable (juce::String (text));
    LocalFree (text);
    return result;
}

// What lets an account change a trust file, or what a folder of keys holds: its content, its
// entries, its access list or owner, or the file itself.
constexpr DWORD writeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD | DELETE |
                              WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

/** Why others than those who may write trust can change what the descriptor guards, or empty:
    its owner (who may always change its access list), an access list that lets every one in,
    or an entry that grants another account a right to write. Entries that only pass on to what
    is made inside are not this object's. */
juce::String othersMayWrite (PSID owner, PACL dacl, bool daclPresent)
{
    if (! mayWriteTrust (owner))
        return "belongs to " + accountName (owner);

    if (! daclPresent || dacl == nullptr)
        return "is writable by every user (it has no access list)";

    for (DWORD i = 0; i < dacl->AceCount; ++i)
    {
        ACE_HEADER* header = nullptr;

        if (! GetAce (dacl, i, reinterpret_cast<void**> (&header)))
            return "has an access list that cannot be read";

        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0)
            continue;

        const auto* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*> (header);
        auto* sid = const_cast<DWORD*> (&allowed->SidStart);

        if ((allowed->Mask & writeRights) != 0 && ! mayWriteTrust (sid))
            return "is writable by " + accountName (sid);
    }

    return {};
}

} // namespace

juce::String whoElseMayWrite (PSECURITY_DESCRIPTOR descriptor)
{
    BOOL present = FALSE, defaulted = FALSE, ownerDefaulted = FALSE;
    PACL dacl = nullptr;
    PSID owner = nullptr;

    if (! GetSecurityDescriptorDacl (descriptor, &present, &dacl, &defaulted) ||
        ! GetSecurityDescriptorOwner (descriptor, &owner, &ownerDefaulted))
        return "has an access list that cannot be read";

    return othersMayWrite (owner, dacl, present != FALSE);
}

namespace
{
constexpr SECURITY_INFORMATION ownerAndAccess = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

juce::String handleReason (HANDLE handle)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;

    if (GetSecurityInfo (handle, SE_FILE_OBJECT, ownerAndAccess, nullptr, nullptr, nullptr, nullptr, &descriptor) !=
        ERROR_SUCCESS)
        return "has an access list that cannot be read";

    const auto why = whoElseMayWrite (descriptor);
    LocalFree (descriptor);
    return why;
}
} // namespace

TrustFileRead readTrustFile (const juce::File& file, juce::int64 largest)
{
    TrustFileRead result;
    const auto path = file.getFullPathName();

    if (path.isEmpty())
        return result;

    // The device namespace holds pipes and devices, never a policy or a key.
    if (path.startsWith ("\\\\.\\") || path.startsWith ("\\\\?\\"))
        return TrustFileRead::refusal ("is not a regular file");

    // A folder cannot be opened as a file at all: its type is told from its attributes.
    const auto attributes = GetFileAttributesW (path.toWideCharPointer());

    if (attributes == INVALID_FILE_ATTRIBUTES)
    {
        const auto error = GetLastError();

        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return result;

        return TrustFileRead::refusal ("cannot be read (Windows error " + juce::String ((int) error) + ")");
    }

    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
        return TrustFileRead::refusal ("is not a regular file");

    const auto handle = CreateFileW (path.toWideCharPointer(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);

    if (handle == INVALID_HANDLE_VALUE)
    {
        const auto error = GetLastError();

        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return result;

        return TrustFileRead::refusal ("cannot be read (Windows error " + juce::String ((int) error) + ")");
    }

    struct Closer
    {
        HANDLE handle;
        ~Closer() { CloseHandle (handle); }
    } closer { handle };

    BY_HANDLE_FILE_INFORMATION info {};
    LARGE_INTEGER size {};

    if (GetFileType (handle) != FILE_TYPE_DISK || ! GetFileInformationByHandle (handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || ! GetFileSizeEx (handle, &size))
        return TrustFileRead::refusal ("is not a regular file");

    if (const auto why = handleReason (handle); why.isNotEmpty())
        return TrustFileRead::refusal (why);

    if (size.QuadPart > largest)
        return TrustFileRead::refusal ("is larger than " + juce::String (largest) + " bytes");

    result.bytes.setSize ((size_t) largest + 1);
    auto* data = static_cast<char*> (result.bytes.getData());
    size_t done = 0;

    while (done < result.bytes.getSize())
    {
        DWORD got = 0;

        if (! ReadFile (handle, data + done, (DWORD) (result.bytes.getSize() - done), &got, nullptr))
            return TrustFileRead::refusal ("cannot be read (Windows error " + juce::String ((int) GetLastError()) +
                                           ")");

        if (got == 0)
            break;

        done += got;
    }

    if ((juce::int64) done > largest)
        return TrustFileRead::refusal ("is larger than " + juce::String (largest) + " bytes");

    result.bytes.setSize (done);
    result.state = TrustFileRead::State::read;
    return result;
}

juce::String untrustedFolderReason (const juce::File& folder)
{
    // Whoever may add a file to the folder of keys may add a key. The folders above are
    // Windows' own (the program's folder, Program Files) and not judged here.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const auto path = folder.getFullPathName();
    const auto error = GetNamedSecurityInfoW (path.toWideCharPointer(), SE_FILE_OBJECT, ownerAndAccess, nullptr,
                                              nullptr, nullptr, nullptr, &descriptor);

    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return {};

    if (error != ERROR_SUCCESS)
        return "the folder " + orv::printablePath (path) + " has an access list that cannot be read";

    const auto why = whoElseMayWrite (descriptor);
    LocalFree (descriptor);
    return why.isEmpty() ? juce::String() : "the folder " + orv::printablePath (path) + " " + why;
}
} // namespace orv::firmware
