/*
 * Incremental SHA-256 and unkeyed 32-byte BLAKE2b over libsodium: construct, add pieces in order,
 * then finish. The free functions hash one buffer in a single pass.
 */
#include "trust/Digest.h"

namespace orv::signing
{
Sha256::Sha256()
{
    crypto_hash_sha256_init (&state);
}

void Sha256::add (const uint8_t* data, size_t size)
{
    crypto_hash_sha256_update (&state, data, size);
}

Digest32 Sha256::finish()
{
    Digest32 digest {};
    crypto_hash_sha256_final (&state, digest.data());
    return digest;
}

Digest32 sha256 (const void* data, size_t size)
{
    Sha256 hash;
    hash.add (static_cast<const uint8_t*> (data), size);
    return hash.finish();
}

Blake2b::Blake2b()
{
    // No key, and an output length equal to Digest32's, so finish fills the whole array.
    crypto_generichash_init (&state, nullptr, 0, sizeof (Digest32));
}

void Blake2b::add (const uint8_t* data, size_t size)
{
    crypto_generichash_update (&state, data, size);
}

Digest32 Blake2b::finish()
{
    Digest32 digest {};
    crypto_generichash_final (&state, digest.data(), digest.size());
    // Restarting with the same setup lets one object hash a new stream after each finish.
    crypto_generichash_init (&state, nullptr, 0, sizeof (Digest32));
    return digest;
}

Digest32 blake2b (const uint8_t* data, size_t size)
{
    Digest32 digest {};
    crypto_generichash (digest.data(), digest.size(), data, size, nullptr, 0);
    return digest;
}
} // namespace orv::signing
