#pragma once

#include <juce_core/juce_core.h>

// The files that say whom the updater trusts (the policy file, the key files) are read as
// sshd and sudo read theirs: a file anyone but root (or the user running the program) could
// have written says nothing about what its owner wants, and a path that does not end in a
// plain file is refused at once instead of being opened for reading (a named pipe would block
// the reader, /dev/zero would never end).
namespace orv::firmware
{
struct TrustFileRead
{
    enum class State
    {
        absent, // nothing at the path (or a folder on the way is missing)
        read,   // `bytes` holds the whole file
        refused // it exists but cannot be trusted or read: `why` says which
    };

    State state = State::absent;
    juce::MemoryBlock bytes;
    /** "is not a regular file", "cannot be read (Permission denied)", "is writable by every
        user", "is larger than N bytes", ... */
    juce::String why;

    static TrustFileRead refusal (const juce::String& reason)
    {
        TrustFileRead refused;
        refused.state = State::refused;
        refused.why = reason;
        return refused;
    }
};

/** Reads a trust file of at most `largest` bytes. Opened without blocking and only when it is a
    regular file; refused when it or a folder above it (as written and as resolved) could be
    written by others than root and the user running the program. On Linux: owned by one of
    them, writable by no group but the owner's private one (as Debian's sshd allows) and by no
    other user, except a sticky folder owned by root such as /tmp, where no one can replace
    another's entry. On Windows: owned by, and by its access list writable only by, the
    Administrators, SYSTEM, TrustedInstaller or the user running the program (the installer
    gives the policy file and the folder of keys such a list). Every failure other than "does
    not exist" is `refused`: callers fail closed. */
TrustFileRead readTrustFile (const juce::File& file, juce::int64 largest);

/** Why the folder `folder` cannot be trusted, or empty when it can: on Linux it and those above
    it, by the rule above; on Windows its own owner and access list (whoever may add a file to
    the folder of keys may add a key). */
juce::String untrustedFolderReason (const juce::File& folder);
} // namespace orv::firmware
