#include "toolkit/DataFolder.h"

#include "toolkit/RegularFile.h"

namespace juce
{
namespace
{
String& dataFolderPath()
{
    static String path;
    return path;
}
} // namespace

void setDataFolder (const String& subFolder, const String& fileName)
{
    const auto sep = File::getSeparatorString();
    const auto docs = File::getSpecialLocation (File::userDocumentsDirectory).getFullPathName();
    const auto folder = docs + sep + subFolder.replace ("/", sep) + sep;

    (void) File (folder).createDirectory();
    dataFolderPath() = folder + fileName;
}

void setDataFolderPath (const String& fullPath)
{
    (void) File (fullPath).createDirectory();
    dataFolderPath() = fullPath;
}

String getDataFolderPath() { return dataFolderPath(); }

File dataFolderFile (const String& fileName)
{
    // setDataFolder leaves a trailing separator; do not double it.
    const auto& base = dataFolderPath();
    const auto sep = File::getSeparatorString();
    return File (base.endsWith (sep) ? base + fileName : base + sep + fileName);
}

int readFile (void* buffer, int size, const String& fileName)
{
    const auto file = dataFolderFile (fileName);

    // Only a regular file holds data: a folder counts as missing, and opening a named pipe or
    // a device node would block the start of the program until someone wrote to it.
    if (! isRegularFile (file))
        return -1;

    if (size <= 0)
        return (int) file.getSize();

    FileInputStream in (file);

    if (! in.openedOk())
        return -1;

    return in.read (buffer, size);
}

void writeFile (const void* data, int size, const String& fileName)
{
    const auto file = dataFolderFile (fileName);

    if (! file.exists())
        (void) file.create();

    (void) file.replaceWithData (data, (size_t) jmax (0, size));
}
} // namespace juce
