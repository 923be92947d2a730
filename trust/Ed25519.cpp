/*
 * Wraps libsodium's Ed25519: key making, one-shot detached signing and verifying, and the
 * Ed25519ph multi-part state held in an opaque aligned buffer. Key making, the one-shot calls and
 * the PrehashedMessage constructor first pass requireCrypto, which starts libsodium once and
 * aborts if it cannot. A PrehashedMessage is fed with add and finished by sign or verify, and its
 * destructor wipes the state.
 */
#include "trust/Ed25519.h"

#include <sodium.h>

#include <cstdlib>

namespace orv::signing
{
// Fails the build if libsodium's state outgrows the header's 256-byte buffer.
static_assert (sizeof (crypto_sign_state) <= 256, "PrehashedMessage keeps the state in 256 bytes");
// The header's fixed array sizes must match libsodium's, since raw pointers are passed on
// unchecked.
static_assert (crypto_sign_PUBLICKEYBYTES == 32 && crypto_sign_SECRETKEYBYTES == 64 && crypto_sign_BYTES == 64 &&
               crypto_sign_SEEDBYTES == 32);

bool cryptoReady()
{
    // A function-local static runs sodium_init once; sodium_init reports failure as -1.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

namespace
{
// Signing or verifying without a working library would be worse than stopping: a check that
// silently passes, or a key from an unseeded source.
void requireCrypto()
{
    if (! cryptoReady())
        std::abort();
}

crypto_sign_state* asState (unsigned char* bytes)
{
    return reinterpret_cast<crypto_sign_state*> (bytes);
}
} // namespace

void generateKeyPair (PublicKeyBytes& publicKey, SecretKeyBytes& secretKey)
{
    requireCrypto();
    crypto_sign_keypair (publicKey.data(), secretKey.data());
}

void keyPairFromSeed (const Seed& seed, PublicKeyBytes& publicKey, SecretKeyBytes& secretKey)
{
    requireCrypto();
    crypto_sign_seed_keypair (publicKey.data(), secretKey.data(), seed.data());
}

bool secretKeyConsistent (const SecretKeyBytes& secretKey)
{
    Seed seed;
    PublicKeyBytes derived;
    SecretKeyBytes rebuilt;
    // The first 32 bytes are the seed. Rebuilding from it must reproduce all 64 bytes, so only a
    // foreign public half can differ.
    std::copy (secretKey.begin(), secretKey.begin() + 32, seed.begin());
    keyPairFromSeed (seed, derived, rebuilt);
    const bool same = sodium_memcmp (rebuilt.data(), secretKey.data(), rebuilt.size()) == 0;
    sodium_memzero (seed.data(), seed.size());
    sodium_memzero (rebuilt.data(), rebuilt.size());
    return same;
}

SignatureBytes signMessage (const uint8_t* message, size_t size, const SecretKeyBytes& secretKey)
{
    requireCrypto();
    SignatureBytes signature {};
    crypto_sign_detached (signature.data(), nullptr, message, size, secretKey.data());
    return signature;
}

bool verifyMessage (const SignatureBytes& signature, const uint8_t* message, size_t size,
                    const PublicKeyBytes& publicKey)
{
    requireCrypto();
    return crypto_sign_verify_detached (signature.data(), message, size, publicKey.data()) == 0;
}

PrehashedMessage::PrehashedMessage()
{
    requireCrypto();
    crypto_sign_init (asState (state));
}

PrehashedMessage::~PrehashedMessage()
{
    // Wipes the hash state whether or not sign or verify ran.
    sodium_memzero (state, sizeof (state));
}

void PrehashedMessage::add (const uint8_t* data, size_t size)
{
    crypto_sign_update (asState (state), data, size);
}

SignatureBytes PrehashedMessage::sign (const SecretKeyBytes& secretKey)
{
    SignatureBytes signature {};
    crypto_sign_final_create (asState (state), signature.data(), nullptr, secretKey.data());
    return signature;
}

bool PrehashedMessage::verify (const SignatureBytes& signature, const PublicKeyBytes& publicKey)
{
    // libsodium's prototype takes the signature as non-const; it only reads it.
    auto copy = signature;
    return crypto_sign_final_verify (asState (state), copy.data(), publicKey.data()) == 0;
}
} // namespace orv::signing
