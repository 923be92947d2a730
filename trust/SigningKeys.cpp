/*
 * Reads and writes minisign-format key texts: a comment line, then one base64 line of tag bytes,
 * an 8-byte key id and the key. Public keys pass through juce::String and plain vectors. Secret
 * keys are decoded from spans of the caller's bytes straight into SecretBytes guarded memory, then
 * checked for their tags, a passphrase, a BLAKE2b check over tag, id and key, and the agreement of
 * seed and public half. formatSecretKey lays out the same bytes and writes the text into guarded
 * memory.
 */
#include "trust/SigningKeys.h"

#include "text/PrintableText.h"

#include <sodium.h>

#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace orv::signing
{
namespace
{
constexpr const char* commentPrefix = "untrusted comment: ";
// Two-byte tags at fixed offsets: "Ed" opens both layouts, "Sc" or two zeros name a secret key's
// derivation, and "B2" names its check.
constexpr uint8_t algorithm[2] = { 'E', 'd' };
constexpr uint8_t scrypt[2] = { 'S', 'c' };
constexpr uint8_t noDerivation[2] = { 0, 0 };
constexpr uint8_t blake2Check[2] = { 'B', '2' };

// Algorithm tag, id and Ed25519 key make 42 bytes, so the id sits at offset 2 and the key at
// offset 10.
constexpr size_t publicKeyBytes = 2 + 8 + 32;
// algorithm, derivation, check algorithm, salt, two limits, then id, key and check
constexpr size_t secretKeyHead = 2 + 2 + 2 + 32 + 8 + 8;
// The head is 2+2+2+32+8+8 = 54 bytes; id, key and check follow at 54, 62 and 126, 158 bytes in
// all.
constexpr size_t secretKeyBytes = secretKeyHead + 8 + 64 + 32;

struct Lines
{
    juce::String comment;
    juce::String data;
};

// The comment line and the base64 line; a file saved on Windows may end its lines with CR LF.
bool splitKeyText (const juce::String& text, Lines& lines, juce::String& error)
{
    juce::StringArray all;
    all.addLines (text);
    all.trim();
    all.removeEmptyStrings();

    // The comment may be empty, and its line then ends in the prefix's space, which trimming
    // (ours above, or an editor's) takes away.
    const auto prefix = juce::String (commentPrefix).trimEnd();

    if (all.size() < 2 || ! all[0].startsWith (prefix))
    {
        error = "not a minisign key: it must start with a line \"untrusted comment: ...\" and then the key";
        return false;
    }

    // Only the first two non-empty lines count; anything after the key line is ignored.
    lines.comment = all[0].substring (prefix.length()).trim();
    lines.data = all[1];
    return true;
}

bool decodeBase64 (const juce::String& text, size_t expected, std::vector<uint8_t>& out, juce::String& error)
{
    const auto utf8 = text.toStdString();
    // One byte more than expected, so an overlong line still decodes and is then refused by the
    // length test.
    out.assign (expected + 1, 0);
    size_t length = 0;

    // With no characters to ignore, anything outside the base64 alphabet, an inner space included,
    // fails the decode.
    if (sodium_base642bin (out.data(), out.size(), utf8.data(), utf8.size(), nullptr, &length, nullptr,
                           sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != expected)
    {
        error = "the key line is not base64 of a " + juce::String ((int) expected) + "-byte key";
        sodium_memzero (out.data(), out.size());
        return false;
    }

    out.resize (expected);
    return true;
}

juce::String encodeBase64 (const uint8_t* data, size_t size)
{
    // The encoded length counts the terminating NUL, so the buffer is a C string for juce::String.
    std::vector<char> text (sodium_base64_ENCODED_LEN (size, sodium_base64_VARIANT_ORIGINAL));
    sodium_bin2base64 (text.data(), text.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    juce::String result (text.data());
    sodium_memzero (text.data(), text.size());
    return result;
}

// BLAKE2b-256 of the "Ed" tag, the id and the 64 key bytes, in that order: the value a secret key
// text stores after the key.
std::array<uint8_t, 32> secretKeyCheck (const SecretKey& key)
{
    std::array<uint8_t, 32> check {};
    crypto_generichash_state state;
    crypto_generichash_init (&state, nullptr, 0, check.size());
    crypto_generichash_update (&state, algorithm, sizeof (algorithm));
    crypto_generichash_update (&state, key.id.data(), key.id.size());
    crypto_generichash_update (&state, key.key.data(), key.key.size());
    crypto_generichash_final (&state, check.data(), check.size());
    return check;
}
} // namespace

juce::String keyIdText (const KeyId& id)
{
    juce::String text;

    // Bytes run from last to first, two uppercase hex digits each: id bytes 01 02 ... 08 give
    // "0807060504030201".
    for (auto i = id.size(); i-- > 0;)
        text << juce::String::toHexString ((int) id[i]).paddedLeft ('0', 2).toUpperCase();

    return text;
}

juce::String PublicKey::signerName() const
{
    if (comment.isEmpty())
        return "key " + keyIdText (id);

    const auto name = orv::printable (comment);
    // showId is set when another trusted key reads as the same name, so the id then tells the two
    // apart.
    return showId ? name + " (key " + keyIdText (id) + ")" : name;
}

SecretKey::SecretKey() : storage (sizeof (SecretKeyBytes)), key (*new (storage.data()) SecretKeyBytes {}) {}

SecretKey::SecretKey (const SecretKey& other)
    : id (other.id), storage (sizeof (SecretKeyBytes)), key (*new (storage.data()) SecretKeyBytes (other.key))
{
}

SecretKey& SecretKey::operator= (const SecretKey& other)
{
    id = other.id;
    key = other.key;
    return *this;
}

bool parsePublicKey (const juce::String& text, PublicKey& key, juce::String& error)
{
    Lines lines;
    std::vector<uint8_t> bytes;

    if (! cryptoReady() || ! splitKeyText (text, lines, error) ||
        ! decodeBase64 (lines.data, publicKeyBytes, bytes, error))
        return false;

    if (std::memcmp (bytes.data(), algorithm, 2) != 0)
    {
        error = "not an Ed25519 public key (its algorithm is not \"Ed\")";
        return false;
    }

    std::memcpy (key.id.data(), bytes.data() + 2, key.id.size());
    std::memcpy (key.key.data(), bytes.data() + 10, key.key.size());
    key.comment = lines.comment;
    return true;
}

juce::String formatPublicKey (const PublicKey& key)
{
    uint8_t bytes[publicKeyBytes];
    std::memcpy (bytes, algorithm, 2);
    std::memcpy (bytes + 2, key.id.data(), key.id.size());
    std::memcpy (bytes + 10, key.key.data(), key.key.size());
    return juce::String (commentPrefix) + key.comment + "\n" + encodeBase64 (bytes, sizeof (bytes)) + "\n";
}

namespace
{
bool isBlank (uint8_t c)
{
    return c == ' ' || c == '\t';
}

/** The non-empty lines of a key text as spans of its bytes, trimmed, line breaks LF, CR LF or
    CR: nothing of the secret is copied. */
std::vector<std::pair<const uint8_t*, size_t>> keyTextLines (const uint8_t* text, size_t size)
{
    std::vector<std::pair<const uint8_t*, size_t>> lines;

    for (size_t at = 0; at < size;)
    {
        auto end = at;

        // A CR ends a line just as LF does; in CR LF the LF then yields an empty span, which is
        // dropped.
        while (end < size && text[end] != '\n' && text[end] != '\r')
            ++end;

        auto first = at, last = end;

        while (first < last && isBlank (text[first]))
            ++first;

        while (last > first && isBlank (text[last - 1]))
            --last;

        if (last > first)
            lines.emplace_back (text + first, last - first);

        at = end + 1;
    }

    return lines;
}
} // namespace

bool parseSecretKey (const uint8_t* text, size_t size, SecretKey& key, juce::String& error)
{
    if (! cryptoReady())
        return false;

    // The spans point into the caller's text, so nothing of the secret is copied before decoding.
    const auto lines = keyTextLines (text, size);
    const auto prefix = juce::String (commentPrefix).trimEnd();

    if (lines.size() < 2 ||
        ! juce::String::fromUTF8 ((const char*) lines[0].first, (int) lines[0].second).startsWith (prefix))
    {
        error = "not a minisign key: it must start with a line \"untrusted comment: ...\" and then the key";
        return false;
    }

    // Guarded memory one byte larger than the layout, so an overlong line still decodes and then
    // fails the length test.
    auto bytes = SecretBytes (secretKeyBytes + 1);
    size_t length = 0;

    if (sodium_base642bin (bytes.data(), bytes.size(), (const char*) lines[1].first, lines[1].second, nullptr, &length,
                           nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != secretKeyBytes)
    {
        error = "the key line is not base64 of a " + juce::String ((int) secretKeyBytes) + "-byte key";
        return false;
    }

    // Wipes any key bytes already copied into key, so a refused key leaves no secret there; the id
    // is kept.
    const auto refuse = [&] (const juce::String& why)
    {
        sodium_memzero (key.key.data(), key.key.size());
        error = why;
        return false;
    };

    // The tags sit at offsets 0, 2 and 4: algorithm, derivation, then check algorithm.
    if (std::memcmp (bytes.data(), algorithm, 2) != 0 || std::memcmp (bytes.data() + 4, blake2Check, 2) != 0)
        return refuse ("not an Ed25519 secret key (its algorithms are not \"Ed\" and \"B2\")");

    // A derivation tag of "Sc" marks a passphrase-protected key; it is refused before any key
    // bytes are copied.
    if (std::memcmp (bytes.data() + 2, scrypt, 2) == 0)
        return refuse ("the secret key is protected by a passphrase; orv-fwtool reads only keys made without one"
                       " (minisign -G -W, or orv-fwtool keygen)");

    if (std::memcmp (bytes.data() + 2, noDerivation, 2) != 0)
        return refuse ("the secret key's key derivation is unknown");

    // keyNumber is at offset 54: the id is at 54, the key at 62 and the stored check at 126.
    const auto* const keyNumber = bytes.data() + secretKeyHead;
    std::memcpy (key.id.data(), keyNumber, key.id.size());
    std::memcpy (key.key.data(), keyNumber + 8, key.key.size());
    const auto* const storedCheck = keyNumber + 8 + 64;

    // minisign -W leaves the check zero; any other check must be the key's.
    const bool checkAbsent = sodium_is_zero (storedCheck, 32) == 1;
    const auto check = secretKeyCheck (key);

    // A zero check is taken as absent; the seed-and-public-half test below is then the only damage
    // check.
    if (! checkAbsent && sodium_memcmp (check.data(), storedCheck, check.size()) != 0)
        return refuse ("the secret key is damaged: its check does not match");

    // Rebuilds the key from its seed and compares all 64 bytes in constant time.
    if (! secretKeyConsistent (key.key))
        return refuse ("the secret key is damaged: its public half does not belong to it");

    return true;
}

bool parseSecretKey (const SecretBytes& text, SecretKey& key, juce::String& error)
{
    return parseSecretKey (text.data(), text.size(), key, error);
}

bool parseSecretKey (const juce::String& text, SecretKey& key, juce::String& error)
{
    const auto utf8 = text.toRawUTF8();
    return parseSecretKey (SecretBytes::copyOf (utf8, std::strlen (utf8)), key, error);
}

SecretBytes formatSecretKey (const SecretKey& key, const juce::String& comment)
{
    auto bytes = SecretBytes (secretKeyBytes);
    std::memcpy (bytes.data(), algorithm, 2);
    std::memcpy (bytes.data() + 2, noDerivation, 2);
    std::memcpy (bytes.data() + 4, blake2Check, 2);
    auto* const keyNumber = bytes.data() + secretKeyHead;
    std::memcpy (keyNumber, key.id.data(), key.id.size());
    std::memcpy (keyNumber + 8, key.key.data(), key.key.size());
    const auto check = secretKeyCheck (key);
    std::memcpy (keyNumber + 8 + 64, check.data(), check.size());

    // "untrusted comment: COMMENT\n", the base64 line, "\n"; the base64 is written straight
    // into the guarded text.
    const auto head = (juce::String (commentPrefix) + comment + "\n").toStdString();
    // For the 158-byte layout this is 52 full groups plus a padded last group: 212 characters plus
    // the NUL, 213 in all.
    const auto encoded = sodium_base64_ENCODED_LEN (secretKeyBytes, sodium_base64_VARIANT_ORIGINAL); // with its NUL
    auto text = SecretBytes (head.size() + encoded);
    std::memcpy (text.data(), head.data(), head.size());
    auto* const line = reinterpret_cast<char*> (text.data() + head.size());
    sodium_bin2base64 (line, encoded, bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    // The text ends in that newline and carries no NUL, so its readers go by size().
    line[encoded - 1] = '\n'; // in place of the NUL
    return text;
}

PublicKey publicHalf (const SecretKey& key, const juce::String& comment)
{
    PublicKey half;
    half.id = key.id;
    // Bytes 32 to 63 of a libsodium secret key are its public key.
    std::copy (key.key.begin() + 32, key.key.end(), half.key.begin());
    half.comment = comment;
    return half;
}

void generateSigningKey (SecretKey& secretKey)
{
    PublicKeyBytes unused;
    generateKeyPair (unused, secretKey.key);
    // The 8-byte id is drawn at random, independent of the key.
    randombytes_buf (secretKey.id.data(), secretKey.id.size());
}
} // namespace orv::signing
