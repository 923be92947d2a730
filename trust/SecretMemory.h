#pragma once

#include <cstddef>
#include <cstdint>

// Memory for secret key material: libsodium's guarded allocation (sodium_malloc), with a guard
// page on each side so that an overrun faults instead of reading or leaking the secret, kept
// out of swap where the system lets it be locked, and wiped when it is freed.
namespace orv::signing
{
/** A fixed number of secret bytes, zero when made. Move-only: a copy of a secret is made on
    purpose, with copyOf. Throws std::bad_alloc when no guarded memory can be had. */
class SecretBytes
{
public:
    explicit SecretBytes (size_t size);
    ~SecretBytes();

    SecretBytes (SecretBytes&& other) noexcept;
    SecretBytes& operator= (SecretBytes&& other) noexcept;
    SecretBytes (const SecretBytes&) = delete;
    SecretBytes& operator= (const SecretBytes&) = delete;

    static SecretBytes copyOf (const void* data, size_t size);

    uint8_t* data() noexcept { return bytes; }
    const uint8_t* data() const noexcept { return bytes; }
    /** How many of the bytes are in use (at most the size it was made with). */
    size_t size() const noexcept { return used; }
    /** Uses only the first `size` bytes; the rest are wiped. */
    void shrink (size_t size) noexcept;

private:
    uint8_t* bytes = nullptr;
    size_t used = 0;
};
} // namespace orv::signing
