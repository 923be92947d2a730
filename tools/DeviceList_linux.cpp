#include "tools/DeviceList.h"

#include <climits>
#include <deque>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

// Linux names a device by its hidraw node; its place on the bus comes from sysfs.
namespace orv::tools
{
namespace
{
/** The path with every symbolic link followed, "" when a part is missing. Walked with
    readlink, not realpath: the stand-in bus of the tests answers readlink and lstat faithfully,
    but its realpath corrupts memory. */
juce::String resolved (const juce::String& path)
{
    std::deque<juce::String> todo;
    std::vector<juce::String> done;
    int links = 0;

    const auto push = [&todo] (const juce::String& text, bool front)
    {
        auto parts = juce::StringArray::fromTokens (text, "/", "");
        parts.removeEmptyStrings();

        if (front)
            for (int i = parts.size(); --i >= 0;)
                todo.push_front (parts[i]);
        else
            for (const auto& part : parts)
                todo.push_back (part);
    };

    const auto joined = [&done]
    {
        juce::String text;

        for (const auto& part : done)
            text << "/" << part;

        return text.isEmpty() ? juce::String ("/") : text;
    };

    push (path.startsWith ("/") ? path : juce::File::getCurrentWorkingDirectory().getFullPathName() + "/" + path,
          false);

    while (! todo.empty())
    {
        const auto part = todo.front();
        todo.pop_front();

        if (part == ".")
            continue;

        if (part == "..")
        {
            if (! done.empty())
                done.pop_back();

            continue;
        }

        done.push_back (part);
        const auto candidate = joined();
        struct stat info {};

        if (::lstat (candidate.toRawUTF8(), &info) != 0)
            return {};

        if (! S_ISLNK (info.st_mode))
            continue;

        char target[PATH_MAX] = {};
        const auto length = ::readlink (candidate.toRawUTF8(), target, sizeof (target) - 1);

        if (length <= 0 || ++links > 40)
            return {};

        done.pop_back();
        const juce::String link (juce::CharPointer_UTF8 (target), (size_t) length);

        if (link.startsWith ("/"))
            done.clear();

        push (link, true);
    }

    return joined();
}

bool exists (const juce::String& path)
{
    struct stat info {};
    return ::stat (path.toRawUTF8(), &info) == 0;
}

juce::String nodeName (const juce::String& path)
{
    // A link of a udev rule's own ("/dev/orv-station-1") names the node it points to.
    const auto own = path.fromLastOccurrenceOf ("/", false, false);

    if (own.startsWith ("hidraw"))
        return own;

    return resolved (path).fromLastOccurrenceOf ("/", false, false);
}
} // namespace

juce::String busPositionOf (const juce::String& hidrawPath, int* address)
{
    if (address != nullptr)
        *address = -1;

    const auto name = nodeName (hidrawPath);

    if (! name.startsWith ("hidraw"))
        return {};

    // hidrawN -> the HID device -> its USB interface -> the USB device, which alone has a
    // bus number and an address.
    auto dir = resolved ("/sys/class/hidraw/" + name + "/device");

    while (dir.isNotEmpty() && dir != "/sys" && dir != "/")
    {
        if (exists (dir + "/busnum") && exists (dir + "/devnum"))
        {
            if (address != nullptr)
            {
                std::ifstream devnum ((dir + "/devnum").toStdString());
                int value = -1;

                if (devnum >> value)
                    *address = value;
            }

            return dir.fromLastOccurrenceOf ("/", false, false);
        }

        dir = dir.upToLastOccurrenceOf ("/", false, false);
    }

    return {};
}

bool nodeExists (const juce::String& path)
{
    return exists (path);
}

bool isHidrawNode (const juce::String& path)
{
    const auto name = nodeName (path);
    return exists (path) && name.startsWith ("hidraw") && exists ("/sys/class/hidraw/" + name);
}

bool sameNode (const juce::String& a, const juce::String& b)
{
    if (a == b)
        return true;

    const auto fullA = resolved (a);
    return fullA.isNotEmpty() && fullA == resolved (b);
}
} // namespace orv::tools
