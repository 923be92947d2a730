// The texts that decide trust: the policy file and minisign public and secret key files, from
// any bytes. The first byte picks the reader; the rest is the file. Properties: the policy
// parser gives a setting only for text free of control bytes, and its error names a line; a
// public key that is read formats back to a text that reads back to the same key, and its
// signer's name carries no character that could take over a terminal.
#include "fuzz/FuzzSupport.h"
#include "text/PrintableText.h"
#include "trust/SignatureTrust.h"
#include "trust/SigningKeys.h"

namespace
{
namespace fw = orv::firmware;
namespace sg = orv::signing;

void policy (const uint8_t* data, size_t size)
{
    bool required = false;
    juce::String error;
    const bool parsed = fw::parsePolicy (data, size, required, error);

    if (parsed)
    {
        for (size_t i = 0; i < size; ++i)
            ORV_FUZZ_CHECK (data[i] >= 0x20 || data[i] == '\t' || data[i] == '\r' || data[i] == '\n');

        ORV_FUZZ_CHECK (error.isEmpty());
    }
    else
    {
        ORV_FUZZ_CHECK (! required);
        ORV_FUZZ_CHECK (error.startsWith ("line ") || error == "it is not UTF-8 text");

        // What the file says is quoted escaped: the message holds no control character.
        for (auto p = error.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = (uint32_t) p.getAndAdvance();
            ORV_FUZZ_CHECK (c >= 0x20 && ! (c >= 0x7F && c <= 0x9F));
        }
    }
}

void publicKey (const uint8_t* data, size_t size)
{
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
    sg::PublicKey key;
    juce::String error;

    if (! sg::parsePublicKey (text, key, error))
    {
        ORV_FUZZ_CHECK (error.isNotEmpty());
        return;
    }

    const auto name = key.signerName();
    ORV_FUZZ_CHECK (orv::printable (name) == name || name.contains ("\\"));

    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = (uint32_t) p.getAndAdvance();
        ORV_FUZZ_CHECK (c >= 0x20 && ! (c >= 0x7F && c <= 0x9F));
    }

    sg::PublicKey back;
    ORV_FUZZ_CHECK (sg::parsePublicKey (sg::formatPublicKey (key), back, error));
    ORV_FUZZ_CHECK (back.id == key.id && back.key == key.key);
}

void secretKey (const uint8_t* data, size_t size)
{
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
    sg::SecretKey key;
    juce::String error;

    if (sg::parseSecretKey (text, key, error))
    {
        sg::SecretKey back;
        ORV_FUZZ_CHECK (sg::parseSecretKey (sg::formatSecretKey (key, "again"), back, error));
        ORV_FUZZ_CHECK (back.id == key.id && back.key == key.key);
    }
    else
    {
        ORV_FUZZ_CHECK (error.isNotEmpty());
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    // The key readers hand the parsers only UTF-8 text (a juce::String over other bytes reads
    // past its end); the policy parser takes any bytes.
    if (data[0] % 3 != 0 &&
        ! juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (data + 1), (int) size - 1))
        return 0;

    switch (data[0] % 3)
    {
    case 0:
        policy (data + 1, size - 1);
        break;
    case 1:
        publicKey (data + 1, size - 1);
        break;
    default:
        secretKey (data + 1, size - 1);
        break;
    }

    return 0;
}
