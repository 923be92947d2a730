// Which connected unit a file is for: one rule, and every caller follows it. Each row goes
// through the rule itself, the window's device match and device list (HidDeviceAccess, against
// the hidapi stand-in) and orv-flash's choice among connected units (matchingDevices); the
// command line's --device check and --list are the same rows in flash_cli.sh (unit_match).
#include <gtest/gtest.h>

#include "tests/sim/FakeHid.h"
#include "tools/DeviceList.h"
#include "update/HidDeviceAccess.h"
#include "update/UnitMatch.h"

namespace fake = orv::sim::fake;

namespace
{
struct Row
{
    const char* fileManufacturer;
    const char* fileProduct;
    const char* unitManufacturer;
    const char* unitProduct;
    bool isFilesUnit;
};

// Every combination of empty and given file strings, against equal and different unit strings.
const Row rows[] = {
    { "Orv", "FX Pedal DFU", "Orv", "FX Pedal DFU", true },
    { "Orv", "FX Pedal DFU", "Orv", "Other Pedal", false },
    { "Orv", "FX Pedal DFU", "Other", "FX Pedal DFU", false },
    { "Orv", "FX Pedal DFU", "orv", "FX Pedal DFU", false },   // case counts
    { "Orv", "FX Pedal DFU", "", "", false },
    { "", "FX Pedal DFU", "Orv", "FX Pedal DFU", true },        // one string empty: none compared
    { "", "FX Pedal DFU", "Orv", "Other Pedal", true },
    { "Orv", "", "Other", "FX Pedal DFU", true },
    { "", "", "Orv", "FX Pedal DFU", true },
    { "", "", "", "", true },
};

juce::String text (const char* s)
{
    return juce::String (juce::CharPointer_UTF8 (s));
}
} // namespace

TEST (UnitMatch, EveryCallerFollowsTheOneRule)
{
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String ("file \"") + row.fileManufacturer + "\" \"" + row.fileProduct + "\", unit \""
                      + row.unitManufacturer + "\" \"" + row.unitProduct + "\"");
        const auto fileManufacturer = text (row.fileManufacturer), fileProduct = text (row.fileProduct);

        EXPECT_EQ (orv::firmware::isFilesUnit (fileManufacturer, fileProduct, text (row.unitManufacturer),
                                               text (row.unitProduct)),
                   row.isFilesUnit);

        fake::reset();
        orv::sim::DeviceIdentity unit;
        unit.manufacturer = row.unitManufacturer;
        unit.product = row.unitProduct;
        fake::attach (std::make_shared<orv::sim::DeviceModel> (unit));

        HidDeviceAccess hid;
        EXPECT_EQ (hid.matchDevice (unit.vendorId, unit.productId, fileManufacturer, fileProduct),
                   row.isFilesUnit ? 1 : 2);
        EXPECT_EQ (hid.listDevices (unit.vendorId, unit.productId, fileManufacturer, fileProduct).size(),
                   row.isFilesUnit ? 1 : 0);

        const auto connected = orv::tools::connectedDevices (unit.vendorId, unit.productId);
        ASSERT_EQ (connected.size(), 1u);
        EXPECT_EQ (orv::tools::matchingDevices (connected, fileManufacturer, fileProduct).size(),
                   row.isFilesUnit ? 1u : 0u);
    }

    fake::reset();
}
