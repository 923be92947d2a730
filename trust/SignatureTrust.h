#pragma once

#include <vector>

#include <juce_core/juce_core.h>

#include "trust/SigningKeys.h"

// Which signers the updater trusts and whether it requires a signature. Trust is an
// administrator's act: the maker's key built into the program, plus the *.pub files (minisign
// public keys, each one's comment naming its signer) in the key folders:
//
//   Linux    /usr/share/orv-device-updater/keys/ and /etc/orv-device-updater/keys/
//   Windows  keys\ beside the program
//
// The policy file (/etc/orv-device-updater/policy; on Windows "policy" beside the program)
// holds lines "name = value" and "#" comments; `require-signature = true` makes an unsigned
// file be refused like a forged one. A policy file that exists but cannot be read or parsed
// fails closed: signatures are then required, and the refusal says why.
//
// The program never adds a key, and nothing it reads at run time moves these places: only the
// tests' own support code (tests/support/TestTrust.cpp, linked into test programs and the test
// builds of the programs alone) replaces them, so that the tests can trust a test key.
namespace orv::firmware
{
struct SignatureTrust
{
    std::vector<signing::PublicKey> keys; // the built-in key first
    bool required = false;
    /** Why signatures are required: "--require-signature", "the policy file P says
        require-signature = true", or the policy file's failure. */
    juce::String requiredBecause;
    /** Set when the policy file exists but cannot be read or parsed. */
    bool policyFailed = false;
    /** The key files (and key folders) that were not taken, each "PATH: why", printable. */
    juce::StringArray skippedKeys;

    /** The trusted key with this id, or null. */
    const signing::PublicKey* find (const signing::KeyId& id) const;
};

/** The maker's key built into the program. */
signing::PublicKey builtInKey();

juce::Array<juce::File> systemKeyFolders();
juce::File systemPolicyFile();

/** The key folders and the policy file. */
struct TrustLocations
{
    juce::Array<juce::File> keyFolders;
    juce::File policyFile;
};

/** Changes the system's places (given) into a test's. */
using TrustLocationsSource = void (*) (TrustLocations&);

/** For the tests' support code alone: every later systemKeyFolders/systemPolicyFile asks
    `source`. */
void replaceTrustLocations (TrustLocationsSource source);

/** True when something replaced the system's places (in a test program only). */
bool trustLocationsReplaced();

/** The built-in key, the keys in `folders` (each *.pub file that holds a public key, is a
    regular file and cannot be written by others; others are skipped and listed in
    skippedKeys) and the policy of `policyFile` (absent: signatures not required; present but
    unreadable, not a regular file, writable by others or unparseable: required). */
SignatureTrust loadTrust (const juce::Array<juce::File>& folders, const juce::File& policyFile);

/** This installation's trust: loadTrust over the system folders and policy file. */
SignatureTrust systemTrust();

/** Reads a policy file's bytes; false with the line and what is wrong when it cannot be parsed:
    control bytes (tab and line ends aside), text that is not UTF-8, a line that is not
    "name = value", an unknown setting, a value other than true or false, or the setting given
    twice. */
bool parsePolicy (const void* bytes, size_t size, bool& requireSignature, juce::String& error);
bool parsePolicy (const juce::String& text, bool& requireSignature, juce::String& error);
} // namespace orv::firmware
