// Signed firmware files: Ed25519 through the project's wrappers against RFC 8032's known
// answers, the minisign key texts, the trust store and policy file, and the verdict of the real
// file check on signed, altered, cut, foreign and unsigned files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>

#include "tests/support/TestKeys.h"
#include "tools/FirmwarePacker.h"
#include "tools/FirmwareSigning.h"
#include "trust/Ed25519.h"
#include "update/FirmwareFile.h"
#include "update/FirmwareSignature.h"
#include "trust/SignatureTrust.h"
#include "trust/SigningKeys.h"

namespace
{
namespace fw = orv::firmware;
namespace sg = orv::signing;

// Decodes a hex text into bytes through juce's hex loader; an empty text gives an empty vector.
std::vector<uint8_t> fromHex (const char* hex)
{
    juce::MemoryBlock block;
    block.loadFromHexString (hex);
    const auto* p = static_cast<const uint8_t*> (block.getData());
    return { p, p + block.getSize() };
}

// Fixed-size form of fromHex: a length other than N fails the test, and the copy takes at most N
// bytes, so a string that is too short or too long never overruns the array; missing bytes stay
// zero.
template <size_t N> std::array<uint8_t, N> arrayFromHex (const char* hex)
{
    const auto bytes = fromHex (hex);
    std::array<uint8_t, N> out {};
    EXPECT_EQ (bytes.size(), N) << hex;
    std::copy_n (bytes.begin(), std::min (N, bytes.size()), out.begin());
    return out;
}

//==============================================================================
struct KnownAnswer
{
    const char* name;
    const char* seed;
    const char* publicKey;
    const char* message;
    const char* signature;
    bool prehashed; // Ed25519ph (RFC 8032 section 7.3)
};

// Lets gtest print a known answer by its name instead of its raw fields in failure messages and
// test lists.
void PrintTo (const KnownAnswer& answer, std::ostream* out)
{
    *out << answer.name;
}

// RFC 8032 sections 7.1 (Ed25519 TEST 1 to 3) and 7.3 (Ed25519ph TEST abc).
const KnownAnswer knownAnswers[] = {
    { "test1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
      "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
      "655141438e7a100b",
      false },
    { "test2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
      "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
      "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aee"
      "b00d291612bb0c00",
      false },
    { "test3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
      "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
      "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28d"
      "c027beceea1ec40a",
      false },
    { "ph_abc", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
      "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf", "616263",
      "98a70222f0b8121aa9d30f813d683f809e462b469c7ff87639499bb94e6dae4131f85042463c2a355a2003d062adf5aaa10b8c61e636062a"
      "aad11c2a26083406",
      true },
};

// Each known answer becomes one parameterised instance of this fixture.
class Rfc8032 : public ::testing::TestWithParam<KnownAnswer>
{
};

TEST_P (Rfc8032, SignsAndVerifiesTheKnownAnswer)
{
    const auto& answer = GetParam();
    sg::PublicKeyBytes publicKey;
    sg::SecretKeyBytes secretKey;
    // The key pair is made from the 32-byte seed alone, so the public key must equal the expected
    // one, and the secret key must pass the wrappers' own consistency check.
    sg::keyPairFromSeed (arrayFromHex<32> (answer.seed), publicKey, secretKey);
    EXPECT_EQ (publicKey, (arrayFromHex<32> (answer.publicKey)));
    EXPECT_TRUE (sg::secretKeyConsistent (secretKey));

    const auto message = fromHex (answer.message);
    const auto expected = arrayFromHex<64> (answer.signature);

    // The prehashed message is fed a byte at a time: the pieces must not change the hash.
    const auto prehashed = [&] (std::function<void (sg::PrehashedMessage&)> finish)
    {
        // A fresh state for each call, so that signing and verifying each hash the whole message
        // from the start.
        sg::PrehashedMessage state;
        for (const auto byte : message)
            state.add (&byte, 1);
        finish (state);
    };

    sg::SignatureBytes made {};
    bool verified = false;

    if (answer.prehashed)
    {
        // The prehashed form signs and verifies through the streaming state; the plain form below
        // passes the whole message at once.
        prehashed ([&] (sg::PrehashedMessage& m) { made = m.sign (secretKey); });
        prehashed ([&] (sg::PrehashedMessage& m) { verified = m.verify (expected, publicKey); });
    }
    else
    {
        made = sg::signMessage (message.data(), message.size(), secretKey);
        verified = sg::verifyMessage (expected, message.data(), message.size(), publicKey);
    }

    // Ed25519 signing is deterministic, so the made signature must equal the expected bytes
    // exactly, not merely verify.
    EXPECT_EQ (made, expected);
    EXPECT_TRUE (verified);

    // One bit of the signature changed must not verify.
    auto bent = expected;
    // Byte 10 is an arbitrary position inside the 64-byte signature; flipping its lowest bit is
    // the smallest possible change.
    bent[10] ^= 0x01;

    if (answer.prehashed)
        prehashed ([&] (sg::PrehashedMessage& m) { verified = m.verify (bent, publicKey); });
    else
        verified = sg::verifyMessage (bent, message.data(), message.size(), publicKey);

    EXPECT_FALSE (verified);
}

// Instance names come from the name field, because gtest accepts only letters, digits and
// underscores in parameter names.
INSTANTIATE_TEST_SUITE_P (KnownAnswers, Rfc8032, ::testing::ValuesIn (knownAnswers),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
// minisign's formats, with a key given by its seed so that the texts are known in advance.
sg::SecretKey keyFromSeed (uint8_t first, const char* idHex)
{
    // The same seed number and id always give the same key, so every text formatted from it is
    // fixed from run to run.
    return orv::test::keyFromSeed (first, arrayFromHex<8> (idHex));
}

TEST (MinisignKeys, PublicKeyTextIsMinisignsLayout)
{
    // publicHalf keeps the secret key's id and public key and takes the second argument as the
    // comment that names the signer.
    const auto key = sg::publicHalf (keyFromSeed (1, "0102030405060708"), "A Maker");
    const auto text = sg::formatPublicKey (key);

    // "untrusted comment: ", then base64 of "Ed", the id as stored, the key.
    juce::StringArray lines;
    lines.addLines (text);
    ASSERT_GE (lines.size(), 2);
    EXPECT_EQ (lines[0], "untrusted comment: A Maker");
    juce::MemoryOutputStream decoded;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, lines[1]));
    // 42 bytes: 2 for the algorithm tag, 8 for the id and 32 for the key, which is what the next
    // three checks read.
    ASSERT_EQ (decoded.getDataSize(), 42u);
    const auto* bytes = static_cast<const uint8_t*> (decoded.getData());
    EXPECT_EQ (std::string ((const char*) bytes, 2), "Ed");
    EXPECT_EQ (std::vector<uint8_t> (bytes + 2, bytes + 10), fromHex ("0102030405060708"));
    EXPECT_TRUE (std::equal (key.key.begin(), key.key.end(), bytes + 10));

    // minisign prints the id as a little-endian number.
    EXPECT_EQ (sg::keyIdText (key.id), "0807060504030201");

    sg::PublicKey back;
    juce::String error;
    ASSERT_TRUE (sg::parsePublicKey (text, back, error)) << error;
    // Parsing the formatted text must give back the id, the key and the signer name from the
    // comment line.
    EXPECT_EQ (back.id, key.id);
    EXPECT_EQ (back.key, key.key);
    EXPECT_EQ (back.signerName(), "A Maker");

    // Without a comment (keygen without --signer) the key reads back, named by its id.
    sg::PublicKey unnamed;
    // An empty comment still formats and parses, and signerName then falls back to the key's id in
    // its printed form.
    ASSERT_TRUE (sg::parsePublicKey (sg::formatPublicKey (sg::publicHalf (keyFromSeed (1, "0102030405060708"), {})),
                                     unnamed, error))
        << error;
    EXPECT_EQ (unnamed.key, key.key);
    EXPECT_EQ (unnamed.signerName(), "key 0807060504030201");
}

TEST (MinisignKeys, ReadsMinisignsDocumentedPublicKey)
{
    // The key of minisign's own documentation (its README), with a line end of Windows.
    sg::PublicKey key;
    juce::String error;
    // A Windows line end after each line must not stop the parse; the id is compared in the
    // printed little-endian form that keyIdText gives.
    ASSERT_TRUE (sg::parsePublicKey ("untrusted comment: minisign public key 37E8B0A6C1E9C0A7\r\n"
                                     "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3\r\n",
                                     key, error))
        << error;
    EXPECT_EQ (sg::keyIdText (key.id), "E7620F1842B4E81F");
}

TEST (MinisignKeys, SecretKeyRoundTripsAndIsChecked)
{
    const auto key = keyFromSeed (7, "a1a2a3a4a5a6a7a8");
    // formatSecretKey returns raw bytes; parseSecretKey reads those bytes directly, and the text
    // form is split into lines only to reach the base64 line.
    const auto textBytes = sg::formatSecretKey (key, "secret");
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (textBytes.data()), (int) textBytes.size());

    sg::SecretKey back;
    juce::String error;
    ASSERT_TRUE (sg::parseSecretKey (textBytes, back, error)) << error;
    EXPECT_EQ (back.id, key.id);
    EXPECT_EQ (back.key, key.key);

    juce::StringArray lines;
    lines.addLines (text);
    juce::MemoryOutputStream decoded;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, lines[1]));
    // The decoded key line is 158 bytes; the last 32, from offset 126, are the check that is
    // zeroed further down.
    ASSERT_EQ (decoded.getDataSize(), 158u);

    // Returns the key text with `values` written over a fresh copy of the decoded bytes at `at`,
    // encoded again below the unchanged first line, so each case alters only its own bytes.
    const auto withBytes = [&] (size_t at, const char* values)
    {
        juce::MemoryBlock bytes (decoded.getData(), decoded.getDataSize());
        std::memcpy (static_cast<uint8_t*> (bytes.getData()) + at, values, std::strlen (values));
        return lines[0] + "\n" + juce::Base64::toBase64 (bytes.getData(), bytes.getSize()) + "\n";
    };

    struct Case
    {
        const char* what;
        size_t at;
        const char* bytes;
        const char* reason;
    };

    const Case cases[] = {
        { "a secret key byte", 56 + 8 + 3, "U", "damaged" }, // the check no longer matches
        { "a passphrase", 2, "Sc", "passphrase" },           // scrypt, minisign's default
        { "another derivation", 2, "Xx", "key derivation is unknown" },
        { "another algorithm", 0, "X", "not an Ed25519 secret key" },
    };

    // The same error string is reused for every case, and each refusal must put its own reason
    // into it.
    for (const auto& c : cases)
    {
        sg::SecretKey refused;
        EXPECT_FALSE (sg::parseSecretKey (withBytes (c.at, c.bytes), refused, error)) << c.what;
        EXPECT_TRUE (error.contains (c.reason)) << c.what << ": " << error;
    }

    // Without the check (as minisign -W writes it) the halves of the key must still agree.
    juce::MemoryBlock noCheck (decoded.getData(), decoded.getDataSize());
    std::memset (static_cast<uint8_t*> (noCheck.getData()) + 126, 0, 32);
    // A byte of the secret key's public half, flipped only after the first parse, so that the
    // second parse differs from the first in that one disagreement.
    auto* const publicHalfByte = static_cast<uint8_t*> (noCheck.getData()) + 56 + 8 + 40;
    const auto noCheckText = [&]
    { return lines[0] + "\n" + juce::Base64::toBase64 (noCheck.getData(), noCheck.getSize()); };
    // The lambda reads noCheck each time it is called, so the flip through publicHalfByte shows in
    // the second text.
    EXPECT_TRUE (sg::parseSecretKey (noCheckText(), back, error)) << error;
    *publicHalfByte ^= 1;
    EXPECT_FALSE (sg::parseSecretKey (noCheckText(), back, error));
    EXPECT_TRUE (error.contains ("public half")) << error;
}

//==============================================================================
TEST (SignaturePolicy, ParsesTheSettingAndRefusesAnythingElse)
{
    struct Case
    {
        const char* text;
        bool parses;
        bool required;
    };

    // Only the exact key set to true or false is accepted. Surrounding spaces, a trailing #
    // comment and a Windows line end are ignored, while an unknown value, a misspelled key or a
    // missing = fails the parse.
    const Case cases[] = {
        { "", true, false },
        { "# nothing set\n\n", true, false },
        { "require-signature = true\n", true, true },
        { "  require-signature=true   # the site's rule\r\n", true, true },
        { "require-signature = false\n", true, false },
        { "require-signature = yes\n", false, false },
        { "require-signatures = true\n", false, false },
        { "require-signature\n", false, false },
    };

    for (const auto& c : cases)
    {
        // Starts opposite to the expected value, so a parse that leaves `required` untouched is
        // caught; an empty or comment-only text must set it to false.
        bool required = ! c.required;
        juce::String error;
        EXPECT_EQ (fw::parsePolicy (c.text, required, error), c.parses) << c.text;

        if (c.parses)
        {
            EXPECT_EQ (required, c.required) << c.text;
        }
        else
        {
            // A refusal names the line it failed on.
            EXPECT_TRUE (error.startsWith ("line ")) << c.text << ": " << error;
        }
    }
}

//==============================================================================
// The verdict of the real file check. Files are packed and signed by the tools' own code; the
// trust is a key folder and a policy file made for each case.
// A folder of its own below the temporary folder (the build tree under ctest), gone with the test.
struct ScratchFolder
{
    // A UUID in the name keeps the folders of test processes running in parallel apart;
    // deleteRecursively removes the folder together with everything written into it.
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("orv-signature-" + juce::Uuid().toString());

    ScratchFolder() { folder.createDirectory(); }
    ~ScratchFolder() { folder.deleteRecursively(); }
    const juce::File& get() const { return folder; }
};

struct Files
{
    ScratchFolder folder;

    // Writes a named file into this test's folder, replacing any earlier file of that name.
    juce::File write (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        auto file = folder.get().getChildFile (name);
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    }
};

// The trusted seed and id make the key that trustFor puts into the key folder; the foreign seed
// makes a key that no store in these tests holds.
constexpr uint8_t trustedSeed = 1, foreignSeed = 99;
const char* const trustedId = "1112131415161718";

// Packs the same firmware image on every call: fixed device fields and notes, and a payload of
// three blocks plus 17 bytes, filled with i * 7 + 3, so the payload does not end on a block
// boundary.
juce::MemoryBlock packed (bool extended)
{
    orv::tools::PackRequest request;
    request.vendorId = 0x9527;
    request.productId = 0xc157;
    request.product = "FX Pedal DFU";
    request.manufacturer = "Orv";
    request.version = "3.1.4";
    request.extended = extended;
    const char notes[] = "[en]Signed notes.[/en]";
    // sizeof counts the terminating zero, which is left out of the notes.
    request.notes.append (notes, sizeof (notes) - 1);
    request.payload.setSize (3 * fw::blockSize + 17);

    for (size_t i = 0; i < request.payload.getSize(); ++i)
        request.payload[i] = (char) (i * 7 + 3);

    auto result = orv::tools::packFirmware (request);
    EXPECT_TRUE (result.ok()) << result.error;
    return result.bytes;
}

// Signs the packed image in place; an empty returned text means success, and any other text is the
// error.
juce::MemoryBlock signedBy (uint8_t seed, const char* id)
{
    auto image = packed (true);
    EXPECT_EQ (orv::tools::signFirmwareImage (image, keyFromSeed (seed, id)), "");
    return image;
}

uint8_t* at (juce::MemoryBlock& image, int64_t offset)
{
    return static_cast<uint8_t*> (image.getData()) + offset;
}

const uint8_t* headerOf (const juce::MemoryBlock& image)
{
    return static_cast<const uint8_t*> (image.getData());
}

// The extension block's offset as the header states it; the delay, the payload digest and the
// signature field are all reached from this offset.
int64_t extensionAt (const juce::MemoryBlock& image)
{
    return fw::extensionOffset (headerOf (image));
}

// The payload digest made again after a change, as a forger would.
void redigest (juce::MemoryBlock& image)
{
    // Computes SHA-256 over exactly payloadLength bytes from payloadOffset and stores it in the
    // extension block, so the digest check passes and only the signature can catch the change.
    const auto* header = headerOf (image);
    fw::storePayloadDigest (at (image, extensionAt (image)),
                            fw::sha256 (at (image, fw::payloadOffset (header)), fw::payloadLength (header)));
}

// none writes no policy file, required writes a true setting, unreadable puts a folder at the
// policy path, and unparseable writes a value the parser refuses.
enum class Policy
{
    none,
    required,
    unreadable,
    unparseable
};

struct VerdictCase
{
    const char* name;
    std::function<juce::MemoryBlock()> make;
    Policy policy;
    fw::Refusal refusal;
    const char* reasonOrInfoStart; // the reason's start, or how the information text starts
};

void PrintTo (const VerdictCase& c, std::ostream* out)
{
    *out << c.name;
}

// Works on its own copy of the image, taken by value, flips bit 5 of the byte at the offset that
// `where` computes from the image, and re-makes the payload digest when asked.
juce::MemoryBlock flipped (juce::MemoryBlock image, std::function<int64_t (const juce::MemoryBlock&)> where,
                           bool forgeDigest = false)
{
    *at (image, where (image)) ^= 0x20;

    if (forgeDigest)
        redigest (image);

    return image;
}

juce::MemoryBlock trustedFile()
{
    return signedBy (trustedSeed, trustedId);
}

// Each row names one gtest instance, and make builds its file afresh for each run. A flipped byte
// anywhere the signature covers must give signatureMismatch, with or without a forged digest:
// header fields or unused header bytes, notes, the delay or an unused byte of the extension block,
// the signature itself, the payload, or the tail of the payload.
const VerdictCase verdictCases[] = {
    { "trusted", trustedFile, Policy::none, fw::Refusal::none, "Signed by Verdict Signer." },
    { "trusted_under_policy", trustedFile, Policy::required, fw::Refusal::none, "Signed by Verdict Signer." },
    { "trusted_policy_unreadable", trustedFile, Policy::unreadable, fw::Refusal::none, "Signed by Verdict Signer." },
    { "header_product_byte",
      [] { return flipped (trustedFile(), [] (auto&) { return fw::field::productName.offset + 2; }); }, Policy::none,
      fw::Refusal::signatureMismatch, "its signature by key 1817161514131211 (Verdict Signer) does not match" },
    { "header_ids", [] { return flipped (trustedFile(), [] (auto&) { return fw::field::vendorId.offset; }); },
      Policy::none, fw::Refusal::signatureMismatch, "its signature by key" },
    { "header_unused_byte", [] { return flipped (trustedFile(), [] (auto&) { return 900; }); }, Policy::none,
      fw::Refusal::signatureMismatch, "its signature by key" },
    { "notes_byte", [] { return flipped (trustedFile(), [] (auto& i) { return fw::notesOffset (headerOf (i)) + 5; }); },
      Policy::none, fw::Refusal::signatureMismatch, "its signature by key" },
    { "extension_delay_byte", [] { return flipped (trustedFile(), [] (auto& i) { return extensionAt (i); }); },
      Policy::none, fw::Refusal::signatureMismatch, "its signature by key" },
    { "extension_unused_byte", [] { return flipped (trustedFile(), [] (auto& i) { return extensionAt (i) + 200; }); },
      Policy::none, fw::Refusal::signatureMismatch, "its signature by key" },
    { "signature_byte", [] { return flipped (trustedFile(), [] (auto& i) { return extensionAt (i) + 60; }); },
      Policy::none, fw::Refusal::signatureMismatch, "its signature by key" },
    { "payload_byte_digest_forged",
      []
      {
          // The payload digest is made again after the flip, so the digest check alone would pass
          // and only the signature can refuse the file.
          return flipped (
              trustedFile(), [] (auto& i) { return fw::payloadOffset (headerOf (i)) + 600; }, true);
      },
      Policy::none, fw::Refusal::signatureMismatch, "its signature by key" },
    { "payload_byte", [] { return flipped (trustedFile(), [] (auto& i) { return fw::payloadOffset (headerOf (i)); }); },
      Policy::none, fw::Refusal::signatureMismatch, "its signature by key" },
    // The tail of the payload is never sent, but it is the file's and it is signed.
    { "payload_tail_byte_digest_forged",
      []
      {
          // The byte just before the extension block, again with the digest forged, so the
          // signature is the only thing left to catch it.
          return flipped (
              trustedFile(), [] (auto& i) { return extensionAt (i) - 1; }, true);
      },
      Policy::none, fw::Refusal::signatureMismatch, "its signature by key" },
    { "unknown_key", [] { return signedBy (foreignSeed, "2122232425262728"); }, Policy::none,
      fw::Refusal::keyNotTrusted, "signed by key 2827262524232221, which is not trusted" },
    // A key id the store knows with another key's signature: the id alone proves nothing.
    { "trusted_id_foreign_key", [] { return signedBy (foreignSeed, trustedId); }, Policy::none,
      fw::Refusal::signatureMismatch, "its signature by key" },
    { "signature_cut_short",
      []
      {
          auto image = trustedFile();
          // The file now ends 60 bytes into the extension block, inside the signature field, and
          // the reason must report that byte count.
          image.setSize ((size_t) extensionAt (image) + 60);
          return image;
      },
      Policy::none, fw::Refusal::signatureCutShort, "signature field cut short (the file ends 60 bytes into" },
    { "extension_cut_after_signature",
      []
      {
          auto image = trustedFile();
          // Cut at 200 bytes the signature field is whole, but the 256-byte extension block is
          // not, so a signed part lies outside the file.
          image.setSize ((size_t) extensionAt (image) + 200);
          return image;
      },
      Policy::none, fw::Refusal::signedPartOutside, "signed, but its signed extension block, 256 bytes at" },
    // The signature field counts as zero in what is signed: notes (or a payload) laid over it
    // would show (or send) bytes that no signature covers.
    { "notes_over_the_signature",
      []
      {
          auto image = trustedFile();
          // Points the header's notes offset, stored as a 32-bit value, at the signature field, so
          // the notes would overlap the bytes that count as zero when signing.
          const auto field = (uint32_t) extensionAt (image) + (uint32_t) fw::extensionField::signatureField.offset;
          std::memcpy (at (image, fw::field::notesOffset.offset), &field, sizeof (field));
          return image;
      },
      Policy::none, fw::Refusal::signedPartOutside, "signed, but its signed notes, " },
    { "notes_beyond_the_file",
      []
      {
          auto image = trustedFile();
          // The notes length is the file's own claim; signed notes must lie inside the file.
          *at (image, fw::field::notesLength.offset + 2) = 0x10;
          return image;
      },
      Policy::none, fw::Refusal::signedPartOutside, "signed, but its signed notes" },
    { "unsigned", [] { return packed (true); }, Policy::none, fw::Refusal::none, "Not signed." },
    { "unsigned_basic_header", [] { return packed (false); }, Policy::none, fw::Refusal::none, "Not signed." },
    { "unsigned_under_policy", [] { return packed (true); }, Policy::required, fw::Refusal::unsignedRequired,
      "not signed, and signatures are required (the policy file" },
    { "basic_header_under_policy", [] { return packed (false); }, Policy::required, fw::Refusal::unsignedRequired,
      "not signed, and signatures are required" },
    { "unsigned_policy_unreadable", [] { return packed (true); }, Policy::unreadable, fw::Refusal::policyUnreadable,
      "not signed, and the policy file" },
    { "unsigned_policy_unparseable", [] { return packed (true); }, Policy::unparseable, fw::Refusal::policyUnreadable,
      "not signed, and the policy file" },
    // The payload digest still speaks for an unsigned file.
    { "unsigned_damaged",
      [] { return flipped (packed (true), [] (auto& i) { return fw::payloadOffset (headerOf (i)) + 1; }); },
      Policy::none, fw::Refusal::damaged, "damaged:" },
};

// gtest builds a new fixture for each instance, so each gets its own Files and therefore its own
// key folder and policy file.
class SignatureVerdict : public ::testing::TestWithParam<VerdictCase>
{
protected:
    Files files;

    // Builds the trust from one key folder holding the trusted key's public text beside a broken
    // key file, plus a policy file shaped by `policy`; with Policy::none no policy file is
    // written.
    fw::SignatureTrust trustFor (Policy policy)
    {
        auto keys = files.folder.get().getChildFile ("keys");
        EXPECT_TRUE (keys.createDirectory());
        const auto signer = sg::publicHalf (keyFromSeed (trustedSeed, trustedId), "Verdict Signer");
        EXPECT_TRUE (keys.getChildFile ("maker.pub").replaceWithText (sg::formatPublicKey (signer)));
        // Not a key file: skipped, and it must not make the store refuse the others.
        EXPECT_TRUE (keys.getChildFile ("broken.pub").replaceWithText ("untrusted comment: x\nnot base64\n"));

        auto policyFile = files.folder.get().getChildFile ("policy");

        bool made = true;

        if (policy == Policy::required)
            made = policyFile.replaceWithText ("require-signature = true\n");
        else if (policy == Policy::unparseable)
            made = policyFile.replaceWithText ("require-signature = perhaps\n");
        else if (policy == Policy::unreadable)
            made = policyFile.createDirectory().wasOk(); // exists, but holds no text

        EXPECT_TRUE (made);

        // loadTrust reads each listed key folder and the policy file; an unreadable or unparseable
        // policy makes signatures required and gives the reason in requiredBecause.
        return fw::loadTrust ({ keys }, policyFile);
    }
};

TEST_P (SignatureVerdict, FileCheckGivesTheVerdict)
{
    const auto& c = GetParam();
    const auto trust = trustFor (c.policy);
    const auto file = files.write ("firmware.bin", c.make());

    fw::HeaderBuffer header;
    fw::ExtensionBlock extension;
    // The check fills the header and extension buffers and takes the information text in English;
    // the trust decides which signatures count and whether unsigned files pass.
    const auto result = fw::checkFirmwareFile (file.getFullPathName(), "en", header, extension, trust);

    EXPECT_EQ (result.refusal, c.refusal) << result.rejection;
    EXPECT_EQ (result.accepted, c.refusal == fw::Refusal::none);

    // Accepted files are matched on the start of their information text, refused ones on the start
    // of their rejection.
    if (result.accepted)
        EXPECT_TRUE (result.infoText.startsWith (c.reasonOrInfoStart)) << result.infoText;
    else
        EXPECT_TRUE (result.rejection.startsWith (c.reasonOrInfoStart)) << result.rejection;

    if (c.policy == Policy::unreadable || c.policy == Policy::unparseable)
    {
        // Fail closed, and say why.
        EXPECT_TRUE (trust.required);
        // An unreadable policy is reported as not a regular file, an unparseable one by the line
        // it failed on.
        EXPECT_TRUE (trust.requiredBecause.contains (c.policy == Policy::unreadable ? "not a regular file" : "line 1"))
            << trust.requiredBecause;
    }
}

INSTANTIATE_TEST_SUITE_P (Table, SignatureVerdict, ::testing::ValuesIn (verdictCases),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

// Each of the six signature-related refusals must appear in at least one row of verdictCases, so
// dropping a row cannot remove a refusal from the checks unnoticed.
TEST (SignatureVerdictTable, CoversEverySignatureRefusal)
{
    for (const auto refusal :
         { fw::Refusal::signatureCutShort, fw::Refusal::signedPartOutside, fw::Refusal::keyNotTrusted,
           fw::Refusal::signatureMismatch, fw::Refusal::unsignedRequired, fw::Refusal::policyUnreadable })
        EXPECT_TRUE (std::any_of (std::begin (verdictCases), std::end (verdictCases),
                                  [refusal] (const VerdictCase& c) { return c.refusal == refusal; }))
            << (int) refusal;
}

//==============================================================================
// A file rewritten while it is being checked: the stream gives one version's bytes until a
// number of bytes has been read, and another version's after that.
class SwitchingStream : public juce::InputStream
{
public:
    // The stream keeps references to both blocks, so they must outlive it; its length is always
    // the first version's.
    SwitchingStream (const juce::MemoryBlock& first, const juce::MemoryBlock& then, int64_t switchAfter)
        : before (first), after (then), switchAt (switchAfter)
    {
    }

    juce::int64 getTotalLength() override { return (juce::int64) before.getSize(); }
    bool isExhausted() override { return position >= getTotalLength(); }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        // Negative positions are clamped to 0; a seek past the end is accepted, and later reads
        // return no bytes.
        position = std::max<juce::int64> (0, newPosition);
        return true;
    }

    // Copies at most `wanted` bytes and never past the first version's length. Each byte comes
    // from the first version while fewer than switchAt bytes have been delivered in total, and
    // from the second after that, at the same position. With switchAt 5, a read of 8 bytes from
    // position 0 gives bytes 0 to 4 of the first version and bytes 5 to 7 of the second.
    int read (void* destination, int wanted) override
    {
        const auto count = (int) std::clamp<juce::int64> (getTotalLength() - position, 0, wanted);
        auto* out = static_cast<uint8_t*> (destination);

        for (int i = 0; i < count; ++i, ++delivered)
            out[i] = static_cast<const uint8_t*> ((delivered < switchAt ? before : after).getData())[position + i];

        position += count;
        return count;
    }

    // Counts every byte handed out, including bytes read again after a seek, so after a full check
    // it is how much that check read.
    int64_t delivered = 0;

private:
    const juce::MemoryBlock &before, &after;
    const int64_t switchAt;
    juce::int64 position = 0;
};

// Whenever the file changes, the check refuses it or keeps what it judged: the information
// text (for a signed file, whose notes are covered) and the digest of the bytes a transfer
// must send are the first version's, never a mix with the second. The second version alone is
// refused: a signed file with other notes and payload (its digest made again, as a forger
// would), an unsigned one with another payload under the first one's digest.
TEST (SignatureCheck, AFileRewrittenWhileItIsCheckedIsRefusedOrKeptAsItWasJudged)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock first, second;
        bool notesCovered;
    };

    // Changes one notes byte and one payload byte. The digest is forged only for the signed case,
    // so the unsigned second version is caught by its stale digest and the signed one only by its
    // signature.
    const auto rewritten = [] (juce::MemoryBlock image, bool forgeDigest)
    {
        const auto* header = headerOf (image);
        *at (image, fw::notesOffset (header) + 4) ^= 0x20;
        *at (image, fw::payloadOffset (header) + 600) ^= 0x01;

        if (forgeDigest)
            redigest (image);

        return image;
    };

    const Case cases[] = { { "signed", trustedFile(), rewritten (trustedFile(), true), true },
                           { "unsigned", packed (true), rewritten (packed (true), false), false } };

    // Trust built in memory with the trusted key alone and no required policy, so the unsigned
    // first version is accepted.
    fw::SignatureTrust trust;
    trust.keys.push_back (sg::publicHalf (keyFromSeed (trustedSeed, trustedId), "Race Signer"));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        fw::HeaderBuffer header;
        fw::ExtensionBlock extension;
        // Each check reads its own stream over a block held by the test, not a copy.
        juce::MemoryInputStream firstAlone (c.first, false), secondAlone (c.second, false);
        const auto expected = fw::checkFirmwareStream (firstAlone, "en", header, extension, trust);
        ASSERT_TRUE (expected.accepted) << expected.rejection;
        ASSERT_FALSE (fw::checkFirmwareStream (secondAlone, "en", header, extension, trust).accepted);

        // How much a whole check reads: every moment up to the end is tried.
        SwitchingStream never (c.first, c.second, std::numeric_limits<int64_t>::max());
        (void) fw::checkFirmwareStream (never, "en", header, extension, trust);
        int accepted = 0, refused = 0;

        // switchAt runs from 0, where the second version is read from the first byte, up to the
        // total delivered, where only the first version is read, so the change is tried at every
        // point of the read.
        for (int64_t switchAt = 0; switchAt <= never.delivered; ++switchAt)
        {
            SwitchingStream stream (c.first, c.second, switchAt);
            const auto result = fw::checkFirmwareStream (stream, "en", header, extension, trust);
            ++(result.accepted ? accepted : refused);

            if (! result.accepted)
                continue;

            // An accepted result must keep the first version's pieces to send and header;
            // otherwise the check would have judged one version and kept another.
            ASSERT_EQ (result.sentPieces, expected.sentPieces) << "changed after " << switchAt << " bytes";
            // Only the first extendedHeaderSize bytes of the header buffer are compared with the
            // first version.
            ASSERT_EQ (std::memcmp (header.bytes, c.first.getData(), fw::extendedHeaderSize), 0) << switchAt;

            if (c.notesCovered)
            {
                ASSERT_EQ (result.infoText, expected.infoText) << "changed after " << switchAt << " bytes";
            }
        }

        // Switching at 0 is the second version alone and switching at the end is the first alone,
        // so both counts must be above zero.
        EXPECT_GT (accepted, 0);
        EXPECT_GT (refused, 0);
    }
}

TEST (SignFirmwareImage, RefusesABasicHeaderAndLeavesItAsItWas)
{
    // Signing needs the extension block, so an image with a basic header is refused and must come
    // back byte for byte unchanged.
    auto image = packed (false);
    const auto before = image;
    EXPECT_TRUE (orv::tools::signFirmwareImage (image, keyFromSeed (trustedSeed, trustedId)).contains ("basic header"));
    EXPECT_EQ (image, before);
}

//==============================================================================
TEST (SignatureTrust, BuiltInMakerKeyIsAlwaysTrusted)
{
    // With no key folders and no policy file, only the built-in key is left, and signatures are
    // not required.
    const auto trust = fw::loadTrust ({}, juce::File());
    ASSERT_EQ (trust.keys.size(), 1u);
    EXPECT_EQ (sg::keyIdText (trust.keys[0].id), "3C5FFE9F5C3660FC");
    EXPECT_EQ (trust.keys[0].signerName(), "Orv");
    EXPECT_FALSE (trust.required);
}

TEST (SignatureTrust, SystemTrustReadsThePlatformsKeyFolder)
{
    // Linux test builds read ORV_TEST_KEYS in place of the system folders; Windows builds read
    // keys\ beside the program and have no override.
    Files files;
    const auto signer = sg::publicHalf (keyFromSeed (42, "3132333435363738"), "Folder Signer");
#if JUCE_WINDOWS
    // Windows reads a keys folder beside the program, so a folder left over from an earlier run
    // would spoil the test; the folder is removed again after the trust is read.
    ASSERT_FALSE (fw::trustLocationsReplaced());
    const auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("keys");
    ASSERT_FALSE (folder.exists()) << "left over from another run";
    ASSERT_TRUE (folder.createDirectory());
    EXPECT_EQ (fw::systemKeyFolders(), juce::Array<juce::File> { folder });
    EXPECT_EQ (fw::systemPolicyFile(), folder.getSiblingFile ("policy"));
#else
    ASSERT_TRUE (fw::trustLocationsReplaced()) << "test programs read ORV_TEST_KEYS";
    const auto folder = files.folder.get().getChildFile ("keys");
    ASSERT_TRUE (folder.createDirectory());
    // The previous value is copied before setenv, because the pointer returned by getenv may not
    // survive the change; it is restored, or the variable unset, afterwards.
    const auto* previous = std::getenv ("ORV_TEST_KEYS");
    const std::string restore = previous != nullptr ? previous : "";
    ::setenv ("ORV_TEST_KEYS", folder.getFullPathName().toRawUTF8(), 1);
#endif
    EXPECT_TRUE (folder.getChildFile ("folder-signer.pub").replaceWithText (sg::formatPublicKey (signer)));
    // The trust is read while the folder holds the key, and the environment is restored before the
    // asserts below, so a failing assert cannot leave ORV_TEST_KEYS changed.
    const auto trust = fw::systemTrust();
    const auto* found = trust.find (signer.id);
#if JUCE_WINDOWS
    folder.deleteRecursively();
#else
    if (previous != nullptr)
        ::setenv ("ORV_TEST_KEYS", restore.c_str(), 1);
    else
        ::unsetenv ("ORV_TEST_KEYS");
#endif
    ASSERT_NE (found, nullptr);
    EXPECT_EQ (found->signerName(), "Folder Signer");
    EXPECT_EQ (found->key, signer.key);
}
} // namespace
