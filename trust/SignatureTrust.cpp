#include "trust/SignatureTrust.h"

#include "text/PrintableText.h"
#include "trust/TrustFile.h"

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
constexpr juce::int64 largestKeyFile = 4 * 1024;

#if JUCE_WINDOWS
juce::File besideProgram (const char* name)
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (name);
}
#endif

// Set by the tests' own support code alone (TrustLocations); constant-initialised, so that it
// is null before any static constructor runs.
TrustLocationsSource trustLocationsSource = nullptr;

TrustLocations systemTrustLocations()
{
    TrustLocations where;
#if JUCE_WINDOWS
    where.keyFolders = { besideProgram ("keys") };
    where.policyFile = besideProgram ("policy");
#else
    where.keyFolders = { juce::File ("/usr/share/orv-device-updater/keys"),
                         juce::File ("/etc/orv-device-updater/keys") };
    where.policyFile = juce::File ("/etc/orv-device-updater/policy");
#endif

    if (trustLocationsSource != nullptr)
        trustLocationsSource (where);

    return where;
}

void readPolicy (const juce::File& file, SignatureTrust& trust)
{
    const auto path = file.getFullPathName();
    const auto read = readTrustFile (file, largestPolicyFile);

    if (read.state == TrustFileRead::State::absent)
        return;

    const auto failClosed = [&] (const juce::String& why)
    {
        trust.required = true;
        trust.policyFailed = true;
        trust.requiredBecause =
            "the policy file " + orv::printablePath (path) + " " + why + ", so signatures are required";
    };

    if (read.state == TrustFileRead::State::refused)
        return failClosed (read.why);

    bool required = false;
    juce::String error;

    if (! parsePolicy (read.bytes.getData(), read.bytes.getSize(), required, error))
        return failClosed ("cannot be parsed (" + error + ")");

    if (required)
    {
        trust.required = true;
        trust.requiredBecause = "the policy file " + orv::printablePath (path) + " says require-signature = true";
    }
}

void readKeyFolder (const juce::File& folder, SignatureTrust& trust)
{
    if (! folder.isDirectory())
        return;

    // A folder others may write to could hold anybody's key.
    if (const auto why = untrustedFolderReason (folder); why.isNotEmpty())
    {
        trust.skippedKeys.add (orv::printablePath (folder.getFullPathName()) + ": not read, " + why);
        return;
    }

    auto files = folder.findChildFiles (juce::File::findFiles, false, "*.pub");
    files.sort(); // the same order on every system, so that a duplicate id is settled alike

    for (const auto& file : files)
    {
        const auto skip = [&] (const juce::String& why)
        { trust.skippedKeys.add (orv::printablePath (file.getFullPathName()) + ": skipped, it " + why); };

        const auto read = readTrustFile (file, largestKeyFile);

        if (read.state != TrustFileRead::State::read)
        {
            if (read.state == TrustFileRead::State::refused)
                skip (read.why);

            continue;
        }

        signing::PublicKey key;
        juce::String error;

        // juce::String takes its bytes for UTF-8 and reads past the end of anything else.
        if (! juce::CharPointer_UTF8::isValidString (static_cast<const char*> (read.bytes.getData()),
                                                     (int) read.bytes.getSize()))
            skip ("is not UTF-8 text");
        else if (! signing::parsePublicKey (read.bytes.toString(), key, error))
            skip ("holds no public key (" + error + ")");
        else if (trust.find (key.id) == nullptr)
            trust.keys.push_back (key);
    }
}

/** A name as people read it: case and runs of white space do not tell two signers apart. */
juce::String nameAsRead (const juce::String& name)
{
    auto words = juce::StringArray::fromTokens (name.toLowerCase(), false);
    words.removeEmptyStrings();
    return words.joinIntoString (" ");
}

/** A key from a folder that takes the name of another trusted key (the maker's above all) is
    shown with its key id: "Signed by Orv." stays the maker's own words. */
void markSharedNames (SignatureTrust& trust)
{
    for (size_t i = 1; i < trust.keys.size(); ++i)
        for (size_t j = 0; j < trust.keys.size(); ++j)
            if (i != j && nameAsRead (trust.keys[i].comment) == nameAsRead (trust.keys[j].comment) &&
                trust.keys[i].comment.isNotEmpty())
                trust.keys[i].showId = true;
}
} // namespace

const signing::PublicKey* SignatureTrust::find (const signing::KeyId& id) const
{
    for (const auto& key : keys)
        if (key.id == id)
            return &key;

    return nullptr;
}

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
    return systemTrustLocations().keyFolders;
}

juce::File systemPolicyFile()
{
    return systemTrustLocations().policyFile;
}

void replaceTrustLocations (TrustLocationsSource source)
{
    trustLocationsSource = source;
}

bool trustLocationsReplaced()
{
    return trustLocationsSource != nullptr;
}

SignatureTrust loadTrust (const juce::Array<juce::File>& folders, const juce::File& policyFile)
{
    SignatureTrust trust;
    trust.keys.push_back (builtInKey());

    for (const auto& folder : folders)
        readKeyFolder (folder, trust);

    markSharedNames (trust);
    readPolicy (policyFile, trust);
    return trust;
}

SignatureTrust systemTrust()
{
    return loadTrust (systemKeyFolders(), systemPolicyFile());
}

bool parsePolicy (const void* data, size_t size, bool& requireSignature, juce::String& error)
{
    const auto* bytes = static_cast<const uint8_t*> (data);
    requireSignature = false;

    // Bytes no text editor writes (a NUL, a file zero-filled after a crash) mean the file is not
    // what its administrator wrote: it is not read as if the rest said nothing.
    int line = 1;

    for (size_t i = 0; i < size; ++i)
    {
        if (bytes[i] == '\n')
            ++line;
        else if ((bytes[i] < 0x20 && bytes[i] != '\t' && bytes[i] != '\r') || bytes[i] == 0x7F)
        {
            error =
                "line " + juce::String (line) + ": a control character (byte " + juce::String ((int) bytes[i]) + ")";
            return false;
        }
    }

    if (! juce::CharPointer_UTF8::isValidString (static_cast<const char*> (data), (int) size))
    {
        error = "it is not UTF-8 text";
        return false;
    }

    juce::StringArray lines;
    lines.addLines (juce::String::fromUTF8 (static_cast<const char*> (data), (int) size));
    bool seen = false, required = false;

    for (int i = 0; i < lines.size(); ++i)
    {
        const auto text = lines[i].upToFirstOccurrenceOf ("#", false, false).trim();
        const auto where = "line " + juce::String (i + 1) + ": ";

        if (text.isEmpty())
            continue;

        if (! text.contains ("="))
        {
            error = where + "no \"name = value\"";
            return false;
        }

        const auto name = text.upToFirstOccurrenceOf ("=", false, false).trim();
        const auto value = text.fromFirstOccurrenceOf ("=", false, false).trim();

        if (name != "require-signature")
        {
            error = where + "unknown setting \"" + orv::printable (name) + "\"";
            return false;
        }

        if (seen)
        {
            error = where + "require-signature is set a second time";
            return false;
        }

        if (value != "true" && value != "false")
        {
            error = where + "require-signature must be true or false, not \"" + orv::printable (value) + "\"";
            return false;
        }

        seen = true;
        required = value == "true";
    }

    requireSignature = required;
    return true;
}

bool parsePolicy (const juce::String& text, bool& requireSignature, juce::String& error)
{
    return parsePolicy (text.toRawUTF8(), text.getNumBytesAsUTF8(), requireSignature, error);
}
} // namespace orv::firmware
