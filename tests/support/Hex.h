#pragma once

// Hex text for test fixtures and failure messages: sysfs descriptor dumps, USB ids.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace orv::test
{
/** Two upper-case digits per byte, nothing between: the form of umockdev's "H:" lines. */
inline std::string hexBytes (const uint8_t* bytes, size_t count)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve (count * 2);

    for (size_t i = 0; i < count; ++i)
    {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }

    return text;
}

inline std::string hexBytes (const std::vector<uint8_t>& bytes)
{
    return hexBytes (bytes.data(), bytes.size());
}

/** A 16-bit id as sysfs writes it: four lower-case digits (idVendor, idProduct, bcdDevice). */
inline std::string hex4 (unsigned value)
{
    char text[8];
    std::snprintf (text, sizeof (text), "%04x", value & 0xFFFFu);
    return text;
}
} // namespace orv::test
