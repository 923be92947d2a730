#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <sodium.h>

// The hashes the checks rest on, all libsodium's: one library for each primitive.
namespace orv::signing
{
using Digest32 = std::array<uint8_t, 32>;

/** SHA-256 fed in pieces, so that a large file is hashed without being loaded whole. */
class Sha256
{
public:
    Sha256();
    void add (const uint8_t* data, size_t size);
    /** The digest of everything added; the object is spent afterwards. */
    Digest32 finish();

private:
    crypto_hash_sha256_state state;
};

/** SHA-256 of `size` bytes of memory. */
Digest32 sha256 (const void* data, size_t size);

/** 32-byte BLAKE2b (libsodium's generic hash) fed in pieces: for digests that never leave the
    program, where the fastest of libsodium's secure hashes serves (about twice SHA-256's speed
    here). Reusable: finish() starts it anew. */
class Blake2b
{
public:
    Blake2b();
    void add (const uint8_t* data, size_t size);
    Digest32 finish();

private:
    crypto_generichash_state state;
};

/** BLAKE2b of `size` bytes of memory. */
Digest32 blake2b (const uint8_t* data, size_t size);
} // namespace orv::signing
