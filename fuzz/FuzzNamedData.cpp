// readNamedData over any file. The input is: the buffer size asked for (int16, little-endian,
// so negative and zero sizes come up too), the length of the name looked for (one byte), the
// name, then the file's bytes.
#include "fuzz/FuzzSupport.h"
#include "toolkit/NamedData.h"

#include <cstring>
#include <memory>

using orv::fuzz::readU32;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;

    const auto asked = (int) (int16_t) (data[0] | (data[1] << 8));
    const auto nameBytes = std::min ((size_t) data[2], size - 3);
    const auto* nameText = reinterpret_cast<const char*> (data + 3);
    // juce::String reads the first byte of even an empty range: no range for an empty name.
    const auto name = nameBytes == 0 ? juce::String()
                                     : juce::String (juce::CharPointer_UTF8 (nameText),
                                                     juce::CharPointer_UTF8 (nameText + nameBytes));
    const auto* file = data + 3 + nameBytes;
    const auto fileSize = size - 3 - nameBytes;

    static orv::fuzz::MemoryFile memoryFile;
    memoryFile.setContent (file, fileSize);

    // Exactly `asked` bytes: a read beyond them is caught by AddressSanitizer.
    const auto capacity = (size_t) std::max (asked, 0);
    std::unique_ptr<uint8_t[]> buffer (capacity > 0 ? new uint8_t[capacity] : nullptr);
    const auto result = juce::readNamedData (name, buffer.get(), asked, memoryFile.path());

    // Every check of the layout, in the order the reader makes them.
    const auto nameLength = readU32 (file, fileSize, 4);
    const auto storedName = name.getNumBytesAsUTF8();
    const bool valid = fileSize >= 12 && readU32 (file, fileSize, 0) == fileSize && nameLength <= 255
                       && 12 + (size_t) nameLength <= fileSize && nameLength == storedName
                       && std::memcmp (file + 8, name.toRawUTF8(), nameLength) == 0;

    if (! valid)
    {
        ORV_FUZZ_CHECK (result == -1);
        return 0;
    }

    const auto dataStart = 12 + (size_t) nameLength;

    if (asked <= 0)
    {
        ORV_FUZZ_CHECK (result == (int) readU32 (file, fileSize, 8 + nameLength));
        return 0;
    }

    // Bounded by the buffer and by the end of the file, not by the stored data length.
    ORV_FUZZ_CHECK (result == (int) std::min (capacity, fileSize - dataStart));
    ORV_FUZZ_CHECK (std::memcmp (buffer.get(), file + dataStart, (size_t) result) == 0);
    return 0;
}
