/*
 * Picks the one file a drop names, or nothing for several paths, a relative path or a folder.
 */
#include "ui/DroppedFile.h"

std::optional<juce::File> droppedFirmwareFile (const juce::StringArray& paths)
{
    if (paths.size() != 1 || ! juce::File::isAbsolutePath (paths[0]))
        return std::nullopt;

    const juce::File file (paths[0]);

    if (file.isDirectory())
        return std::nullopt;

    return file;
}
