#pragma once

#include <array>
#include <cstdint>

#include <juce_core/juce_core.h>

#include "trust/Ed25519.h"
#include "trust/SecretMemory.h"

// Signing keys in minisign's text formats, so that a maker keeps them with tools they know:
// a line "untrusted comment: TEXT", then one line of base64.
//
//   public key: "Ed", the 8-byte key id, the 32-byte public key
//   secret key: "Ed", the key derivation ("Sc": scrypt with a passphrase, two zero bytes:
//               none), "B2", a 32-byte salt, 8-byte operations and memory limits, then the
//               key id, the 64-byte secret key and a 32-byte BLAKE2b check of the
//               algorithm, id and key (zero in keys that minisign -W writes)
//
// A public key's comment names the signer: the updater says "Signed by COMMENT."
namespace orv::signing
{
using KeyId = std::array<uint8_t, 8>;

/** How minisign prints a key id: the 8 bytes as a little-endian number, 16 upper-case hex
    digits. */
juce::String keyIdText (const KeyId& id);

struct PublicKey
{
    KeyId id {};
    PublicKeyBytes key {};
    juce::String comment; // the untrusted comment, without its prefix
    /** Set for a key whose name another trusted key has too: its name then carries its id. */
    bool showId = false;

    /** The name the updater gives the signer: the comment made printable (PrintableText.h),
        or "key ID" when it is empty; "NAME (key ID)" when showId is set. */
    juce::String signerName() const;
};

/** A secret key. Its bytes live in libsodium's guarded memory (SecretMemory.h), wiped when
    the key goes. */
class SecretKey
{
public:
    SecretKey();
    SecretKey (const SecretKey& other);
    SecretKey& operator= (const SecretKey& other);

    KeyId id {};

private:
    SecretBytes storage;

public:
    /** The 64 key bytes (the seed, then the public key), held in `storage`. */
    SecretKeyBytes& key;
};

/** Reads a public key file's text; the error says what is wrong when there is no key. */
bool parsePublicKey (const juce::String& text, PublicKey& key, juce::String& error);
juce::String formatPublicKey (const PublicKey& key);

/** Reads a secret key file's text (UTF-8, `size` bytes). Only keys without a passphrase are
    read; a passphrase-protected one is refused with a message saying so. The key must agree
    with itself (its check, and its public half with its seed). Every copy of the key's bytes
    made on the way is in guarded memory or wiped. */
bool parseSecretKey (const uint8_t* text, size_t size, SecretKey& key, juce::String& error);
bool parseSecretKey (const SecretBytes& text, SecretKey& key, juce::String& error);
/** The same, of a text already held as a juce::String (which cannot be wiped): for tests. */
bool parseSecretKey (const juce::String& text, SecretKey& key, juce::String& error);

/** A secret key file's text without a passphrase, as `minisign -G -W` writes one (with its
    check), in guarded memory. */
SecretBytes formatSecretKey (const SecretKey& key, const juce::String& comment);

/** The public half of a secret key. */
PublicKey publicHalf (const SecretKey& key, const juce::String& comment);

/** A new key pair with a random id. */
void generateSigningKey (SecretKey& secretKey);
} // namespace orv::signing
