#include "tools/FlashSession.h"

namespace orv::tools
{
NodeProbe probeDeviceNode (const juce::String& devicePath)
{
    // Windows gives every user access to HID devices (no device rule to install), so there is
    // no permission to probe: a device that cannot be opened is reported by the open itself.
    NodeProbe probe;
    probe.found = devicePath.isNotEmpty();
    probe.path = devicePath;
    return probe;
}
} // namespace orv::tools
