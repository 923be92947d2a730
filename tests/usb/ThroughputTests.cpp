/*
 * Drives the manager's throughput probe and the UsbBulkDevice wrapper against a simulated bulk
 * device. probeDevice builds the device the probe looks for, with two alternate settings, and the
 * testbed's per-device counters show which bytes, transfers, endpoints, claims and opens actually
 * reached it. runProbe captures stdout while measureThroughput runs, so the tests can check both
 * the traffic counters and the progress lines printed. The UsbBulkDevice tests give the wrapper
 * the manager's context, then open, select and configure it directly.
 */
#include "UsbTestSupport.h"
#include "toolkit/usb/UsbDiagnostics.h"

#include <gtest/gtest.h>

#include <regex>

using juce::OrvLibUSBManager;
using juce::UsbBulkDevice;
using namespace usbsim;

namespace
{
constexpr int64_t mebibyte = 1024 * 1024;

/** The bulk device the probe looks for, 9527:0084. Its first endpoints are not the ones the
    probe must use (0x02 out, 0x86 in); a second alternate setting has other endpoints. */
DeviceSpec probeDevice()
{
    DeviceSpec recipe;
    // Vendor id and bus are left at the recipe defaults; the other tests treat the vendor as
    // 0x9527 and the device as bus 1, address 5.
    recipe.productId = 0x0084;
    recipe.address = 5;

    const auto bulk = [] (uint8_t address)
    {
        Endpoint ep;
        ep.address = address;
        // Attribute value 2 is a bulk endpoint in the low two bits.
        ep.attributes = 0x02;
        ep.maxPacketSize = 512;
        return ep;
    };

    AltSetting first;
    first.endpoints = { bulk (0x01), bulk (0x81), bulk (0x02), bulk (0x86) };
    AltSetting second;
    second.endpoints = { bulk (0x83), bulk (0x04) };
    // One configuration with one interface holding both alternate settings, so interface 0 has
    // settings 0 and 1.
    recipe.configurations = { Configuration { 0, 0x80, 50, {}, { Interface { { first, second } } } } };
    return recipe;
}

std::vector<std::string> split (const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;

    // A separator at the very end still yields a final empty part, which the caller uses to check
    // that the output ended with the separator.
    for (size_t end; (end = text.find (separator, start)) != std::string::npos; start = end + 1)
        parts.push_back (text.substr (start, end - start));

    parts.push_back (text.substr (start));
    return parts;
}

struct Probe
{
    std::string output;
    double milliseconds;
};

Probe runProbe()
{
    auto* manager = OrvLibUSBManager::getInstance();
    StdoutCapture capture;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    manager->measureThroughput();
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
    // finish is called after the timing, so capture teardown is not counted in the elapsed
    // milliseconds.
    return { capture.finish(), elapsed };
}
} // namespace

TEST (UsbThroughput, BothPhasesMove256MiBThroughTheChosenEndpointsAndPrintSpeedLines)
{
    auto testbed = requireTestbed();
    ManagerGuard guard;
    const auto device = testbed->plug (probeDevice());

    const auto probe = runProbe();
    RecordProperty ("probe_ms", (int) probe.milliseconds);

    const auto& seen = testbed->counters (device);
    EXPECT_EQ (seen.bulkOutBytes, 256 * mebibyte);
    EXPECT_EQ (seen.bulkInBytes, 256 * mebibyte);
    // Sixteen 16 MiB steps, each as sixteen transfers of 1 MiB: a single 16 MiB transfer does
    // not fit in the usbfs memory a stock Linux allows, and would end each phase at once.
    EXPECT_EQ (seen.refusedBulkUrbs, 0);
    // 256 transfers in each direction of at most 1 MiB each make up the 256 MiB per phase.
    EXPECT_EQ (seen.bulkOutUrbs, 256);
    EXPECT_EQ (seen.bulkInUrbs, 256);
    EXPECT_LE (seen.largestBulkOutUrb, mebibyte);
    EXPECT_LE (seen.largestBulkInUrb, mebibyte);
    // The test reads this mask as one bit per endpoint number, with IN endpoints offset by 16: bit
    // 2 for out 0x02 and bit 22 for in 0x86. The probe therefore used neither 0x01 nor 0x81.
    EXPECT_EQ (seen.bulkEndpointsUsed, (1u << 2) | (1u << (16 + 6)));

    // Progress lines overwrite each other: each ends with a carriage return, none with a newline.
    auto lines = split (probe.output, '\r');
    // The last progress line also ends with a carriage return, so splitting leaves an empty part
    // at the end.
    ASSERT_EQ (lines.back(), "");
    lines.pop_back();
    ASSERT_GE (lines.size(), 4u) << probe.output;

    const std::regex format (R"((out|in) speed \d+\.\d\d MB/s @ (\d+\.\d\d) MB)");
    std::vector<std::string> directions, amounts;

    for (auto& line : lines)
    {
        std::smatch match;
        ASSERT_TRUE (std::regex_match (line, match, format)) << line;
        directions.push_back (match[1]);
        amounts.push_back (match[2]);
    }

    // The write phase must print at least two lines, one after the first step and one closing
    // line, before any read line. After that, every line must be a read line.
    const auto firstIn = std::find (directions.begin(), directions.end(), "in") - directions.begin();
    ASSERT_GE (firstIn, 2);
    EXPECT_TRUE (std::all_of (directions.begin() + firstIn, directions.end(), [] (auto& d) { return d == "in"; }));

    EXPECT_EQ (amounts.front(), "16.00");                  // after the first write
    EXPECT_EQ (amounts[(size_t) firstIn - 1], "256.00");   // the closing line of the write phase
    EXPECT_EQ (amounts[(size_t) firstIn], "16.00");        // after the first read
    EXPECT_EQ (amounts.back(), "256.00");
}

TEST (UsbThroughput, AFailedReadEndsTheReadPhaseWithItsErrorCode)
{
    auto testbed = requireTestbed();
    ManagerGuard guard;
    const auto device = testbed->plug (probeDevice());
    testbed->failBulkIn (device, EPIPE); // a stalled endpoint

    const auto output = runProbe().output;

    EXPECT_EQ (testbed->counters (device).bulkOutBytes, 256 * mebibyte);
    // libusb reports a stalled pipe as -9. The closing read line follows the error on a new line
    // and still ends with a carriage return.
    const std::string ending = "read error -9 \nin speed 0.00 MB/s @ 0.00 MB\r";
    ASSERT_GE (output.size(), ending.size());
    EXPECT_EQ (output.substr (output.size() - ending.size()), ending) << output;
    // "read error -9 \n" is 15 characters, so the first "in speed" must be the closing line
    // itself: no read line was printed before the failure.
    EXPECT_EQ (output.find ("in speed"), output.size() - ending.size() + 15) << "no read succeeded";
}

TEST (UsbThroughput, WithoutTheProbeDeviceNothingIsOpenedOrPrinted)
{
    auto testbed = requireTestbed();
    ManagerGuard guard;
    const auto other = testbed->plug (pedal());

    // When the probe device is absent, the probe prints nothing and opens no other device.
    EXPECT_EQ (runProbe().output, "");
    EXPECT_EQ (testbed->counters (other).opens, 0);
}

TEST (UsbBulkDevice, OpenFindsTheDeviceByIdsAndOptionallyByBusPosition)
{
    auto testbed = requireTestbed();
    ManagerGuard guard;
    testbed->plug (probeDevice()); // bus 1, address 5

    auto locked = probeDevice();
    locked.productId = 0x0085;
    locked.port = 2;
    locked.address = 6;
    locked.openable = false;
    testbed->plug (locked);

    struct Case
    {
        uint16_t productId;
        uint8_t bus, address;
        bool opens;
    };

    // Bus and address 0xFF together skip the position check. 0xFF for the bus with a real address
    // matches nothing. A matching device that cannot be opened makes open fail.
    const Case cases[] = {
        { 0x0084, 0xFF, 0xFF, true }, { 0x0084, 1, 5, true },     { 0x0084, 1, 6, false },
        { 0x0084, 2, 5, false },      { 0x0084, 0xFF, 5, false }, { 0xC157, 0xFF, 0xFF, false },
        { 0x0085, 0xFF, 0xFF, false }, // found, but it cannot be opened
    };

    UsbBulkDevice bulk;
    bulk.setContext (OrvLibUSBManager::getInstance()->getContext());

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String::toHexString (c.productId) + " at " + juce::String (c.bus) + "/"
                      + juce::String (c.address));
        EXPECT_EQ (bulk.open (0x9527, c.productId, c.bus, c.address), c.opens);
        EXPECT_EQ (bulk.isOpen(), c.opens);

        if (c.opens)
        {
            EXPECT_EQ (bulk.getDeviceDescriptor().idProduct, c.productId);
        }

        // Each case closes the device, so the next one starts from a closed wrapper.
        bulk.close();
        EXPECT_FALSE (bulk.isOpen());
    }
}

TEST (UsbBulkDevice, SelectInterfaceTakesTheFirstEndpointOfEachDirectionAndSetEndpointOnlyListedOnes)
{
    auto testbed = requireTestbed();
    ManagerGuard guard;
    const auto device = testbed->plug (probeDevice());

    UsbBulkDevice bulk;
    bulk.setContext (OrvLibUSBManager::getInstance()->getContext());
    ASSERT_TRUE (bulk.open (0x9527, 0x0084));

    ASSERT_TRUE (bulk.selectInterface (0, 0, 0));
    // Endpoints are listed in descriptor order, and the first OUT and first IN become the
    // defaults.
    EXPECT_EQ (bulk.getEndpointAddresses(), (juce::Array<juce::uint8> { 0x01, 0x81, 0x02, 0x86 }));
    EXPECT_EQ (bulk.getOutEndpoint(), 0x01);
    EXPECT_EQ (bulk.getInEndpoint(), 0x81);
    EXPECT_EQ (bulk.getConfigurationHeader().bConfigurationValue, 1);
    EXPECT_EQ (bulk.getConfigurationHeader().bNumInterfaces, 1);
    // 69 bytes: the 9-byte configuration header, one 9-byte interface descriptor per alternate
    // setting, and six 7-byte endpoint descriptors.
    EXPECT_EQ (bulk.getConfigurationHeader().wTotalLength, 9 + 2 * 9 + 6 * 7);

    const juce::uint8 choices[] = { 0x02, 0x86, 0x03, 0x84 }; // the last two are not endpoints of it

    for (auto address : choices)
        bulk.setEndpoint (address);

    EXPECT_EQ (bulk.getOutEndpoint(), 0x02);
    EXPECT_EQ (bulk.getInEndpoint(), 0x86);

    juce::uint8 data[64] = {};
    EXPECT_EQ (bulk.bulkWrite (data, 64, 1000), 64);
    EXPECT_EQ (bulk.bulkRead (data, 64, 1000), 64);
    EXPECT_EQ (data[0], 0xA0); // the simulated device's fill pattern
    EXPECT_EQ (testbed->counters (device).bulkEndpointsUsed, (1u << 2) | (1u << (16 + 6)));

    ASSERT_TRUE (bulk.selectInterface (0, 0, 1));
    // In setting 1 the IN endpoint is listed first, but the wrapper still picks one endpoint of
    // each direction.
    EXPECT_EQ (bulk.getEndpointAddresses(), (juce::Array<juce::uint8> { 0x83, 0x04 }));
    EXPECT_EQ (bulk.getOutEndpoint(), 0x04);
    EXPECT_EQ (bulk.getInEndpoint(), 0x83);

    const std::pair<int, int> outOfRange[] = { { 1, 0 }, { -1, 0 }, { 0, 2 } }; // (interface, setting)

    for (auto [interfaceNumber, alternateSetting] : outOfRange)
    {
        // A failed selection also clears the configuration header, so stale data from the earlier
        // selection is not left behind.
        EXPECT_FALSE (bulk.selectInterface (0, interfaceNumber, alternateSetting));
        EXPECT_EQ (bulk.getConfigurationHeader().bLength, 0);
        EXPECT_EQ (bulk.getConfigurationHeader().wTotalLength, 0);
    }
}

TEST (UsbBulkDevice, ConfigureClaimsInterfaceZeroWithoutResettingAnActiveConfigurationOne)
{
    auto testbed = requireTestbed();
    ManagerGuard guard;
    const auto device = testbed->plug (probeDevice());

    UsbBulkDevice bulk;
    bulk.setContext (OrvLibUSBManager::getInstance()->getContext());
    ASSERT_TRUE (bulk.open (0x9527, 0x0084));
    bulk.configure();

    EXPECT_TRUE (bulk.isOpen());
    EXPECT_EQ (testbed->counters (device).claims, 1);
    // The device already runs configuration 1, so configure claims the interface without sending a
    // set-configuration request.
    EXPECT_TRUE (testbed->counters (device).setConfigurations().empty());
}
