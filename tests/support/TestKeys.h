#pragma once

#include <cstdint>

#include "trust/SigningKeys.h"

namespace orv::test
{
/** A key pair given by its seed (bytes first, first + 1, ...) and its id, so that the texts and
    signatures made with it are known in advance. */
inline orv::signing::SecretKey keyFromSeed (uint8_t first, const orv::signing::KeyId& id)
{
    orv::signing::Seed seed;

    for (size_t i = 0; i < seed.size(); ++i)
        seed[i] = (uint8_t) (first + i);

    orv::signing::SecretKey key;
    orv::signing::PublicKeyBytes unused;
    orv::signing::keyPairFromSeed (seed, unused, key.key);
    key.id = id;
    return key;
}
} // namespace orv::test
