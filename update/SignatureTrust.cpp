/*
 * Builds the set of signers the updater trusts and decides whether signatures are required. The
 * built-in key comes first. Then come keys from each folder's *.pub files, in sorted order; a key
 * is skipped when its file is oversized, it cannot be parsed, or its id is already known. Then the
 * policy file is read; it can only turn the requirement on, and if it exists but cannot be used,
 * the requirement is switched on. Test builds may replace the folders and the policy file through
 * environment variables.
 */
#include "update/SignatureTrust.h"

#include <cstdlib>

namespace orv::firmware
{
namespace
{
// The maker's public key. Its secret half is kept by the maker, never in this repository; to
// replace it, put the new key file's text here (README: "Replacing the built-in maker key").
constexpr const char* makerPublicKey = "untrusted comment: Orv\n"
                                       "RWT8YDZcn/5fPEteqSmVr2M0PWND7X5xN00EHmY4sPsy4vwzbRWyH254\n";

// A policy or key file is a few lines; a larger one is refused rather than read.
constexpr juce::int64 largestPolicyFile = 64 * 1024;
// A key file larger than this is passed over without a message.
constexpr juce::int64 largestKeyFile = 4 * 1024;

#if ORV_TRUST_OVERRIDE
// An unset variable gives an empty string, which callers treat like an empty setting: the system
// location is used.
juce::String overrideOf (const char* name)
{
    const auto* value = std::getenv (name);
    return value != nullptr ? juce::String (juce::CharPointer_UTF8 (value)) : juce::String();
}
#endif

juce::File besideProgram (const char* name)
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (name);
}

// A missing policy file returns at once and leaves trust unchanged. Each failure afterwards goes
// through failClosed, which sets required, policyFailed and the reason together, and ends the
// function.
void readPolicy (const juce::File& file, SignatureTrust& trust)
{
    const auto path = file.getFullPathName();

    if (! file.exists())
        return;

    const auto failClosed = [&] (const juce::String& why)
    {
        trust.required = true;
        trust.policyFailed = true;
        trust.requiredBecause = "the policy file " + path + " " + why + ", so signatures are required";
    };

    if (! file.existsAsFile())
        return failClosed ("is not a regular file");

    if (file.getSize() > largestPolicyFile)
        return failClosed ("is larger than " + juce::String (largestPolicyFile) + " bytes");

    juce::FileInputStream in (file);

    if (! in.openedOk())
        return failClosed ("cannot be read");

    juce::MemoryBlock bytes;
    in.readIntoMemoryBlock (bytes, (ssize_t) largestPolicyFile + 1);

    // UTF-8 is checked before converting to text, so parsePolicy sees exactly the bytes the file
    // holds.
    if (! juce::CharPointer_UTF8::isValidString (static_cast<const char*> (bytes.getData()), (int) bytes.getSize()))
        return failClosed ("cannot be parsed (it is not UTF-8 text)");

    bool required = false;
    juce::String error;

    if (! parsePolicy (bytes.toString(), required, error))
        return failClosed ("cannot be parsed (" + error + ")");

    // A setting of false leaves required as it was; the policy can add the requirement but never
    // removes it.
    if (required)
    {
        trust.required = true;
        trust.requiredBecause = "the policy file " + path + " says require-signature = true";
    }
}

void readKeyFolder (const juce::File& folder, SignatureTrust& trust)
{
    auto files = folder.findChildFiles (juce::File::findFiles, false, "*.pub");
    files.sort(); // the same order on every system, so that a duplicate id is settled alike

    for (const auto& file : files)
    {
        if (file.getSize() > largestKeyFile)
            continue;

        signing::PublicKey key;
        juce::String error;

        // Only the first key with a given id is kept. A later file with the same id is dropped, as
        // is one that repeats the built-in key's id. For example, if a.pub and b.pub share an id,
        // a.pub wins.
        if (signing::parsePublicKey (file.loadFileAsString(), key, error) && trust.find (key.id) == nullptr)
            trust.keys.push_back (key);
    }
}
} // namespace

// This is a linear search. The pointer points into keys and stays valid only while that vector is
// not changed.
const signing::PublicKey* SignatureTrust::find (const signing::KeyId& id) const
{
    for (const auto& key : keys)
        if (key.id == id)
            return &key;

    return nullptr;
}

// The embedded key text is parsed again on each call; only the debug assertion checks the result.
signing::PublicKey builtInKey()
{
    signing::PublicKey key;
    juce::String error;
    const bool parsed = signing::parsePublicKey (makerPublicKey, key, error);
    jassert (parsed);
    juce::ignoreUnused (parsed);
    return key;
}

juce::Array<juce::File> systemKeyFolders()
{
#if ORV_TRUST_OVERRIDE
    // A non-empty ORV_TEST_KEYS replaces every system folder with that one folder.
    if (const auto folder = overrideOf ("ORV_TEST_KEYS"); folder.isNotEmpty())
        return { juce::File (folder) };
#endif
#if JUCE_WINDOWS
    return { besideProgram ("keys") };
#else
    juce::ignoreUnused (besideProgram);
    // Folders are read in this order, so on an id clash a key under /usr/share is kept over one
    // under /etc.
    return { juce::File ("/usr/share/orv-device-updater/keys"), juce::File ("/etc/orv-device-updater/keys") };
#endif
}

juce::File systemPolicyFile()
{
#if ORV_TRUST_OVERRIDE
    if (const auto file = overrideOf ("ORV_TEST_POLICY"); file.isNotEmpty())
        return juce::File (file);
#endif
#if JUCE_WINDOWS
    return besideProgram ("policy");
#else
    return juce::File ("/etc/orv-device-updater/policy");
#endif
}

bool trustOverrideCompiledIn()
{
    // The macro is used here as an expression, so it must be defined, to 0 or 1, in every build.
    return ORV_TRUST_OVERRIDE != 0;
}

// The built-in key is pushed before any folder is read, so no key file can take its id. The policy
// is read last.
SignatureTrust loadTrust (const juce::Array<juce::File>& folders, const juce::File& policyFile)
{
    SignatureTrust trust;
    trust.keys.push_back (builtInKey());

    for (const auto& folder : folders)
        readKeyFolder (folder, trust);

    readPolicy (policyFile, trust);
    return trust;
}

SignatureTrust systemTrust()
{
    return loadTrust (systemKeyFolders(), systemPolicyFile());
}

// Each line has any text from "#" on removed and is trimmed; blank lines are skipped. The first
// "=" splits the name from the value. The value must be exactly true or false, with case counted.
// For example, "require-signature = true  # admin" yields true. Errors give 1-based line numbers.
bool parsePolicy (const juce::String& text, bool& requireSignature, juce::String& error)
{
    juce::StringArray lines;
    lines.addLines (text);
    // Empty text, or text that is only comments, parses with the setting false.
    requireSignature = false;

    for (int i = 0; i < lines.size(); ++i)
    {
        const auto line = lines[i].upToFirstOccurrenceOf ("#", false, false).trim();
        const auto where = "line " + juce::String (i + 1) + ": ";

        if (line.isEmpty())
            continue;

        if (! line.contains ("="))
        {
            error = where + "no \"name = value\"";
            return false;
        }

        const auto name = line.upToFirstOccurrenceOf ("=", false, false).trim();
        const auto value = line.fromFirstOccurrenceOf ("=", false, false).trim();

        if (name != "require-signature")
        {
            error = where + "unknown setting \"" + name + "\"";
            return false;
        }

        if (value != "true" && value != "false")
        {
            error = where + "require-signature must be true or false, not \"" + value + "\"";
            return false;
        }

        // When the setting appears more than once, the last line decides.
        requireSignature = value == "true";
    }

    return true;
}
} // namespace orv::firmware
