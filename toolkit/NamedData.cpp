#include "toolkit/NamedData.h"

#include "toolkit/DataFolder.h"
#include "toolkit/SafeFile.h"

namespace juce
{
namespace
{
constexpr int headerSize = 12; // totalLength, nameLength, dataLength
constexpr uint32 longestName = 255;

File namedDataFile (const String& filePath)
{
    return File (filePath.isEmpty() ? getDataFolderPath() : filePath);
}

bool readUInt32 (InputStream& in, uint32& value)
{
    char bytes[4] = {};

    if (in.read (bytes, 4) != 4)
        return false;

    value = ByteOrder::littleEndianInt (bytes);
    return true;
}

bool write (const File& file, const String& name, const void* data, int size)
{
    if (file.getFullPathName().isEmpty())
        return false;

    const auto dataSize = data != nullptr ? jmax (0, size) : 0;
    const auto nameSize = (int) name.getNumBytesAsUTF8();

    MemoryOutputStream out;
    (void) out.writeInt (headerSize + nameSize + dataSize);
    (void) out.writeInt (nameSize);
    (void) out.write (name.toRawUTF8(), (size_t) nameSize);
    (void) out.writeInt (dataSize);

    if (dataSize > 0)
        (void) out.write (data, (size_t) dataSize);

    (void) file.getParentDirectory().createDirectory();

    // Written whole or not at all: a file cut short by a full disk would fail the length check
    // and lose what it held before.
    return replaceFileAtomically (file, out.getData(), out.getDataSize()).wasOk();
}

int read (const File& file, const String& name, void* buffer, int size)
{
    // Only a regular file holds named data: opening a named pipe would wait for a writer, and
    // a device could deliver bytes without end.
    if (! isRegularFile (file))
        return -1;

    FileInputStream in (file);

    if (! in.openedOk())
        return -1;

    uint32 totalLength = 0, nameLength = 0, dataLength = 0;

    if (! readUInt32 (in, totalLength) || (int64) totalLength != in.getTotalLength())
        return -1;

    // Unsigned, so that a negative length in a damaged file counts as too long.
    if (! readUInt32 (in, nameLength) || nameLength > longestName)
        return -1;

    char storedName[longestName] = {};
    const auto expected = name.toRawUTF8();

    if (in.read (storedName, (int) nameLength) != (int) nameLength
        || nameLength != name.getNumBytesAsUTF8()
        || memcmp (storedName, expected, nameLength) != 0)
        return -1;

    if (! readUInt32 (in, dataLength))
        return -1;

    if (size <= 0)
        return (int) dataLength;

    // The stream stops at the end of the file and size bounds the caller's buffer, so no
    // length field in the file can make this read beyond either.
    return jmax (0, in.read (buffer, size));
}
} // namespace

bool writeNamedData (const String& name, const void* data, int size, const String& filePath)
{
    return write (namedDataFile (filePath), name, data, size);
}

int readNamedData (const String& name, void* buffer, int size, const String& filePath)
{
    return read (namedDataFile (filePath), name, buffer, size);
}

bool writeNamedDataFile (const String& name, const void* data, int size, const String& fileName)
{
    return write (dataFolderFile (fileName), name, data, size);
}

int readNamedDataFile (const String& name, void* buffer, int size, const String& fileName)
{
    return read (dataFolderFile (fileName), name, buffer, size);
}
} // namespace juce
