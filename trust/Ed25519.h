#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Ed25519 (RFC 8032) through libsodium: nothing of the arithmetic or the hashing is this
// project's own. Firmware files are signed with Ed25519ph (the SHA-512 prehash variant), so
// that a file of any size is hashed in pieces and never held in memory whole.
namespace orv::signing
{
using PublicKeyBytes = std::array<uint8_t, 32>;
using SecretKeyBytes = std::array<uint8_t, 64>; // the 32-byte seed, then the public key
using SignatureBytes = std::array<uint8_t, 64>;
using Seed = std::array<uint8_t, 32>;

/** Starts libsodium once; false when it cannot start (then nothing may be signed or trusted). */
bool cryptoReady();

/** A new key pair from the system's random source. */
void generateKeyPair (PublicKeyBytes& publicKey, SecretKeyBytes& secretKey);

/** The key pair that a seed determines (RFC 8032's test keys are given as seeds). */
void keyPairFromSeed (const Seed& seed, PublicKeyBytes& publicKey, SecretKeyBytes& secretKey);

/** True when the secret key's second half is the public key its seed gives: a secret key file
    whose halves disagree was damaged or put together by hand. */
bool secretKeyConsistent (const SecretKeyBytes& secretKey);

/** Plain Ed25519 over a message in memory. */
SignatureBytes signMessage (const uint8_t* message, size_t size, const SecretKeyBytes& secretKey);
bool verifyMessage (const SignatureBytes& signature, const uint8_t* message, size_t size,
                    const PublicKeyBytes& publicKey);

/** Ed25519ph (RFC 8032 section 5.1, empty context): the message is fed in pieces. */
class PrehashedMessage
{
public:
    PrehashedMessage();
    ~PrehashedMessage();

    void add (const uint8_t* data, size_t size);
    /** Both spend the object. */
    SignatureBytes sign (const SecretKeyBytes& secretKey);
    bool verify (const SignatureBytes& signature, const PublicKeyBytes& publicKey);

    PrehashedMessage (const PrehashedMessage&) = delete;
    PrehashedMessage& operator= (const PrehashedMessage&) = delete;

private:
    alignas (64) unsigned char state[256]; // crypto_sign_state, kept opaque to the header's users
};
} // namespace orv::signing
