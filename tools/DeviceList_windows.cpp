#include "tools/DeviceList.h"

#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>

namespace orv::tools
{
juce::String busPositionOf (const juce::String&, int* address)
{
    // The interface path carries the ids and an instance number Windows makes up, not the
    // hub and port; a unit is found again by its serial number.
    if (address != nullptr)
        *address = -1;

    return {};
}

bool nodeExists (const juce::String& path)
{
    if (path.isEmpty())
        return false;

    // No access asked: an open for neither reading nor writing reaches a device that another
    // program holds, and has no effect on it.
    const auto handle = CreateFileW (path.toWideCharPointer(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr);

    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION || GetLastError() == ERROR_ACCESS_DENIED;

    CloseHandle (handle);
    return true;
}

bool isHidrawNode (const juce::String& path)
{
    // The device interface class of HID collections, which hidapi opens.
    return path.startsWithIgnoreCase ("\\\\?\\hid#")
           && path.containsIgnoreCase ("#{4d1e55b2-f16f-11cf-88cb-001111000030}") && nodeExists (path);
}

bool sameNode (const juce::String& a, const juce::String& b)
{
    return a.isNotEmpty() && a.equalsIgnoreCase (b);
}
} // namespace orv::tools
