#pragma once

#include <vector>

#include <juce_core/juce_core.h>

#include "update/SigningKeys.h"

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
// The program never adds a key. Builds for the tests (ORV_TRUST_OVERRIDE, off in every Release
// and package build) read the key folder and the policy file named by ORV_TEST_KEYS and
// ORV_TEST_POLICY in place of the system's, so that the tests and the demo can trust a test key.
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

/** True when this build honours ORV_TEST_KEYS and ORV_TEST_POLICY. */
bool trustOverrideCompiledIn();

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
