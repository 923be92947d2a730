/*
 * Uses stat, which follows symbolic links, and accepts only a regular-file mode; an empty path is
 * refused.
 */
#include "toolkit/RegularFile.h"

#include <sys/stat.h>

namespace juce
{
bool isRegularFile (const File& file)
{
    struct stat info;
    return file.getFullPathName().isNotEmpty() && ::stat (file.getFullPathName().toRawUTF8(), &info) == 0
           && S_ISREG (info.st_mode);
}
} // namespace juce
