#include "trust/SecretMemory.h"

#include <sodium.h>

#include <cstring>
#include <new>
#include <utility>

#include "trust/Ed25519.h"

namespace orv::signing
{
SecretBytes::SecretBytes (size_t size) : used (size)
{
    // sodium_malloc needs the library started; it gives nothing for a size of zero on some
    // platforms, so the smallest allocation is one byte.
    if (! cryptoReady() || (bytes = static_cast<uint8_t*> (sodium_malloc (size > 0 ? size : 1))) == nullptr)
        throw std::bad_alloc();

    sodium_memzero (bytes, size > 0 ? size : 1);
}

SecretBytes::~SecretBytes()
{
    // sodium_free wipes the memory before it unmaps it.
    if (bytes != nullptr)
        sodium_free (bytes);
}

SecretBytes::SecretBytes (SecretBytes&& other) noexcept
    : bytes (std::exchange (other.bytes, nullptr)), used (std::exchange (other.used, 0))
{
}

SecretBytes& SecretBytes::operator= (SecretBytes&& other) noexcept
{
    if (this != &other)
    {
        if (bytes != nullptr)
            sodium_free (bytes);

        bytes = std::exchange (other.bytes, nullptr);
        used = std::exchange (other.used, 0);
    }

    return *this;
}

SecretBytes SecretBytes::copyOf (const void* data, size_t size)
{
    SecretBytes copy (size);

    if (size > 0)
        std::memcpy (copy.bytes, data, size);

    return copy;
}

void SecretBytes::shrink (size_t size) noexcept
{
    if (size < used)
    {
        sodium_memzero (bytes + size, used - size);
        used = size;
    }
}
} // namespace orv::signing
