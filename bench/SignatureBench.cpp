// The cost of a firmware file's signature: checking the signature of a 16 MiB file (reading it in
// pieces and Ed25519ph over it), as a ratio of reading the file once in the same pieces; and the
// whole file check of the signed file against the same file unsigned. Both from the page cache
// (read once before timing), the case where reading costs least and the ratio is largest, and
// from the disk (the file's pages dropped from the cache before each round), the case of a file
// the machine has not read since it was made or copied.
//   orv_bench_signature [--quick]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "tools/FirmwarePacker.h"
#include "tools/FirmwareSigning.h"
#include "update/FirmwareFile.h"
#include "update/FirmwareSignature.h"

namespace
{
namespace fw = orv::firmware;
using Clock = std::chrono::steady_clock;

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

// The file's next read comes from the disk: its pages are written back, then dropped.
void dropFromPageCache (const juce::File& file)
{
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);

    if (fd < 0 || ::fdatasync (fd) != 0 || ::posix_fadvise (fd, 0, 0, POSIX_FADV_DONTNEED) != 0)
        std::abort();

    ::close (fd);
}

// One way of reading or checking the file, timed once a round.
struct Contender
{
    std::function<void()> work;
    const juce::File* uncached = nullptr; // dropped from the page cache before each run
    std::vector<double> ms;
};

// The contenders take turns within each round, so that a machine that speeds up or slows down
// during the run moves all of them alike; each one's figure is its median.
void runAlternating (int rounds, std::vector<Contender*> contenders)
{
    for (int i = 0; i < rounds; ++i)
        for (auto* contender : contenders)
        {
            if (contender->uncached != nullptr)
                dropFromPageCache (*contender->uncached);

            const auto start = Clock::now();
            contender->work();
            contender->ms.push_back (std::chrono::duration<double, std::milli> (Clock::now() - start).count());
        }
}

juce::File writeFile (const juce::File& folder, const char* name, bool sign, const orv::signing::SecretKey& key)
{
    orv::tools::PackRequest request;
    request.vendorId = 0x9527;
    request.productId = 0xc157;
    request.product = "FX Pedal DFU";
    request.manufacturer = "Orv";
    request.version = "1.0";
    request.extended = true;
    request.payload.setSize (16 * 1024 * 1024 - fw::extendedHeaderSize - fw::extensionBlockSize);
    juce::Random random (1);

    for (auto& byte : request.payload)
        byte = (char) random.nextInt (256);

    auto packed = orv::tools::packFirmware (request);

    if (sign && orv::tools::signFirmwareImage (packed.bytes, key).isNotEmpty())
        std::abort();

    const auto file = folder.getChildFile (name);
    file.replaceWithData (packed.bytes.getData(), packed.bytes.getSize());
    return file;
}
} // namespace

int main (int argc, char** argv)
{
    const bool quick = argc > 1 && juce::String (argv[1]) == "--quick";
    const int rounds = quick ? 3 : 21;
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("orv-bench-signature-" + juce::Uuid().toString());
    folder.createDirectory();

    orv::signing::SecretKey key;
    orv::signing::generateSigningKey (key);
    const auto signedFile = writeFile (folder, "signed.bin", true, key);
    const auto unsignedFile = writeFile (folder, "unsigned.bin", false, key);
    fw::SignatureTrust trust;
    trust.keys.push_back (orv::signing::publicHalf (key, "Bench"));

    std::vector<uint8_t> piece (64 * 1024);
    volatile uint8_t sink = 0;
    const auto readOnce = [&]
    {
        fw::FirmwareFileStream in (signedFile);

        for (int got; (got = in.read (piece.data(), (int) piece.size())) > 0;)
            sink = (uint8_t) (sink + piece[(size_t) got - 1]);
    };

    bool allMatched = true;
    const auto checkSignature = [&]
    {
        fw::FirmwareFileStream in (signedFile);
        fw::HeaderBuffer header;
        in.read (header.bytes, fw::extendedHeaderSize);
        uint8_t block[fw::extensionBlockSize];
        in.setPosition (fw::extensionOffset (header.bytes));
        in.read (block, sizeof (block));
        allMatched = allMatched &&
                     fw::signatureMatches (in, header.bytes, block, fw::readSignatureField (block), trust.keys[0].key);
    };

    bool allAccepted = true;
    const auto wholeCheck = [&] (const juce::File& file)
    {
        return [&, file]
        {
            fw::HeaderBuffer header;
            fw::ExtensionBlock extension;
            allAccepted =
                allAccepted && fw::checkFirmwareFile (file.getFullPathName(), "en", header, extension, trust).accepted;
        };
    };

    Contender coldRead { readOnce, &signedFile, {} }, coldSignature { checkSignature, &signedFile, {} };
    Contender warmRead { readOnce, nullptr, {} }, warmSignature { checkSignature, nullptr, {} };
    Contender signedCheck { wholeCheck (signedFile), nullptr, {} };
    Contender unsignedCheck { wholeCheck (unsignedFile), nullptr, {} };
    // A cold contender reads the whole file, so the warm ones after it find it in the cache.
    runAlternating (rounds, { &coldRead, &coldSignature, &warmRead, &warmSignature, &signedCheck, &unsignedCheck });
    const auto coldReadMs = median (coldRead.ms), coldSignatureMs = median (coldSignature.ms);
    const auto readMs = median (warmRead.ms), signatureMs = median (warmSignature.ms);
    const auto signedCheckMs = median (signedCheck.ms), unsignedCheckMs = median (unsignedCheck.ms);
    folder.deleteRecursively();

    if (! allMatched || ! allAccepted)
    {
        std::printf ("the signed file was refused: the figures would measure a refusal\n");
        return 1;
    }

    std::printf ("16 MiB file, median of %d rounds, the six measurements taking turns in each\n", rounds);
    std::printf ("from the disk (dropped from the page cache before each round)\n");
    std::printf ("  read once in 64 KiB pieces      %8.2f ms\n", coldReadMs);
    std::printf ("  signature check (read + verify) %8.2f ms  = %.2f x reading once\n", coldSignatureMs,
                 coldSignatureMs / coldReadMs);
    std::printf ("from the page cache\n");
    std::printf ("  read once in 64 KiB pieces      %8.2f ms\n", readMs);
    std::printf ("  signature check (read + verify) %8.2f ms  = %.2f x reading once\n", signatureMs,
                 signatureMs / readMs);
    std::printf ("  whole file check, unsigned      %8.2f ms\n", unsignedCheckMs);
    std::printf ("  whole file check, signed        %8.2f ms  = %.2f x the unsigned check\n", signedCheckMs,
                 signedCheckMs / unsignedCheckMs);
    return 0;
}
