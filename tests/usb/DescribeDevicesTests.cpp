/*
 * Checks the plain-text USB tree that OrvLibUSBManager::describeDevices draws, and the descriptor
 * helpers it is built from, against devices plugged into a simulated libusb testbed. Each test
 * takes the testbed from requireTestbed, holds a ManagerGuard while it runs, plugs DeviceSpec
 * recipes and then compares the output character for character. The recipes come from audioDevice,
 * a composite device that fills every branch of the tree, and plainDevice, whose report holds only
 * the device header. listedIds asserts the order libusb lists devices in, because the report
 * numbers devices in that order rather than in plug order.
 */
#include "UsbTestSupport.h"
#include "toolkit/usb/UsbDiagnostics.h"

#include <gtest/gtest.h>

#include <libusb.h>

using juce::OrvLibUSBManager;
using namespace usbsim;

namespace
{
// Builds the expected text as UTF-8, so that the box-drawing characters in the raw literals
// compare equal to the juce::String the report returns.
juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

/** A composite audio device: vendor descriptors, an MS OS string, a configuration with extra
    bytes and remote wake-up, an interface with a zero-bandwidth and a streaming setting
    (isochronous data and feedback endpoints), and a bulk interface. */
DeviceSpec audioDevice()
{
    // The strings "Acme", "Pedal" and "0001" in the expected report come from this base recipe, so
    // changing pedal() changes audioDeviceReport too.
    DeviceSpec recipe = pedal(); // 9527:C157, bus 1, address 5, port 1
    recipe.deviceClass = 0xEF;
    recipe.deviceSubClass = 0x02;
    recipe.deviceProtocol = 0x01;
    recipe.bcdDevice = 0x0105;
    recipe.strings[4] = "Audio";
    recipe.strings[5] = "Playback";
    recipe.strings[0xEE] = "MSFT100";
    // The report's compatible line is the reply to this request with index 4, printed byte by
    // byte; the helper test below reads the same request directly.
    recipe.vendorRequests = { { 0xC0, 0x84, 4, { 0x10, 0, 0, 0, 0x00, 0x01, 0x04, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0 } } };

    Endpoint data;
    data.address = 0x05;
    data.attributes = 0x05;
    data.maxPacketSize = 192;
    data.interval = 1;
    data.audio = true;
    data.synchAddress = 0x85;
    // These 7 extra bytes make this endpoint count 16 bytes toward the configuration's total
    // length: 9 for the audio endpoint plus 7 extra.
    data.extra = { 0x07, 0x25, 0x01, 0x00, 0x00, 0x00, 0x00 };

    Endpoint feedback;
    feedback.address = 0x85;
    feedback.attributes = 0x11;
    feedback.maxPacketSize = 3;
    feedback.interval = 4;
    feedback.audio = true;
    feedback.refresh = 5;

    Endpoint bulk;
    bulk.address = 0x02;
    bulk.attributes = 0x02;
    bulk.maxPacketSize = 512;

    AltSetting idle;
    idle.interfaceClass = 0x01;
    idle.interfaceSubClass = 0x02;
    // A copy of idle, so both alternate settings share class and subclass; the report numbers them
    // 0 and 1 by their place in the interface.
    AltSetting streaming = idle;
    streaming.iInterface = 5;
    streaming.endpoints = { data, feedback };
    // No class is set here, and the report shows 0xFF for this interface.
    AltSetting vendor;
    vendor.endpoints = { bulk };

    Configuration config;
    config.iConfiguration = 4;
    // Reported as Bus Powered and Remote Wakeup.
    config.attributes = 0xA0;
    config.maxPower = 250;
    config.extra = { 0x04, 0x24, 0x01, 0xAB };
    // With these interfaces, wTotalLength comes to 72: config 9 + extra 4, three alt settings 9
    // each (27), two audio endpoints 9 each plus 7 extra (25), and one bulk endpoint of 7.
    config.interfaces = { Interface { { idle, streaming } }, Interface { { vendor } } };
    recipe.configurations = { config };
    return recipe;
}

/** A device without strings or configurations, so that its report is short. */
DeviceSpec plainDevice (uint16_t vendorId, uint16_t productId, uint8_t port)
{
    DeviceSpec recipe;
    recipe.vendorId = vendorId;
    recipe.productId = productId;
    recipe.port = port;
    // Port 1 gives address 3 and port 2 gives address 4, which are the addresses the expected
    // reports show.
    recipe.address = (uint8_t) (port + 2);
    return recipe;
}

/** (vendor id, product id) of the devices in libusb's list order, which the report follows. */
std::vector<std::pair<int, int>> listedIds (libusb_context* context)
{
    libusb_device** list = nullptr;
    // A negative error count leaves the loop empty and returns no ids.
    const auto count = libusb_get_device_list (context, &list);
    std::vector<std::pair<int, int>> ids;

    for (ssize_t i = 0; i < count; ++i)
    {
        libusb_device_descriptor dd;
        libusb_get_device_descriptor (list[i], &dd);
        ids.push_back ({ dd.idVendor, dd.idProduct });
    }

    // Passing 1 drops the list's reference to each device along with the list.
    libusb_free_device_list (list, 1);
    return ids;
}

// The expected report for audioDevice alone begins with a newline; a single device is drawn with a
// plain bar and no sibling connector, and everything under it is indented by two blanks.
const char* const audioDeviceReport = u8R"(
[USB root]
━Device [0]
  ┣━━ WINUSB Compatible  :10 00 00 00 00 01 04 00 01 00 00 00 00 00 00 00 
  ┣━━ WINUSB String      : 238 "MSFT100"
  ┣━━ bus,address,port   : 0x01 , 0x05 ,  0x01
  ┣━━ bLength            : 18
  ┣━━ bDescriptorType    : 1
  ┣━━ bcdUSB             : 0x0200
  ┣━━ bDeviceClass       : 0xEF
  ┣━━ bDeviceSubClass    : 0x02
  ┣━━ bDeviceProtocol    : 0x01
  ┣━━ bMaxPacketSize0    : 64
  ┣━━ idVendor           : 0x9527
  ┣━━ idProduct          : 0xC157
  ┣━━ bcdDevice          : 0x0105
  ┣━━ iManufacturer      : 1 "Acme"
  ┣━━ iProduct           : 2 "Pedal"
  ┣━━ iSerialNumber      : 3 "0001"
  ┣━━ bNumConfigurations : 1
  ┗Config [0]
    ┣━━ bLength             : 9
    ┣━━ bDescriptorType     : 2
    ┣━━ wTotalLength        : 72
    ┣━━ bNumInterfaces      : 2
    ┣━━ bConfigurationValue : 1
    ┣━━ iConfiguration      : 4 "Audio"
    ┣━━ bmAttributes        : 0xA0 (1010 0000) Bus Powered  , Remote Wakeup
    ┣━━ MaxPower            : 250
    ┣━━ extra_length        : 4 [ 04 24 01 AB ]
    ┣Interface [0]
    ┃ ┣Altsetting [0]
    ┃ ┃ ┣━━ bLength            : 9
    ┃ ┃ ┣━━ bDescriptorType    : 4
    ┃ ┃ ┣━━ bInterfaceNumber   : 0
    ┃ ┃ ┣━━ bAlternateSetting  : 0
    ┃ ┃ ┣━━ bNumEndpoints      : 0
    ┃ ┃ ┣━━ bInterfaceClass    : 0x01
    ┃ ┃ ┣━━ bInterfaceSubClass : 0x02
    ┃ ┃ ┣━━ bInterfaceProtocol : 0x00
    ┃ ┃ ┣━━ iInterface         : 0 
    ┃ ┃ ┗━━ extra_length       : 0
    ┃ ┗Altsetting [1]
    ┃   ┣━━ bLength            : 9
    ┃   ┣━━ bDescriptorType    : 4
    ┃   ┣━━ bInterfaceNumber   : 0
    ┃   ┣━━ bAlternateSetting  : 1
    ┃   ┣━━ bNumEndpoints      : 2
    ┃   ┣━━ bInterfaceClass    : 0x01
    ┃   ┣━━ bInterfaceSubClass : 0x02
    ┃   ┣━━ bInterfaceProtocol : 0x00
    ┃   ┣━━ iInterface         : 5 "Playback"
    ┃   ┣━━ extra_length       : 0
    ┃   ┣Endpoint [0]
    ┃   ┃ ┣━━ bLength          : 9
    ┃   ┃ ┣━━ bDescriptorType  : 5
    ┃   ┃ ┣━━ bEndpointAddress : 0x05
    ┃   ┃ ┣━━ bmAttributes     : 0x05 (0000 0101)Isochronous Asynchronous , Data Endpoint 
    ┃   ┃ ┣━━ wMaxPacketSize   : 192
    ┃   ┃ ┣━━ bInterval        : 1
    ┃   ┃ ┣━━ bRefresh         : 0
    ┃   ┃ ┣━━ bSynchAddress    : 0x85
    ┃   ┃ ┗━━ extra_length     : 7 [ 07 25 01 00 00 00 00 ]
    ┃   ┗Endpoint [1]
    ┃     ┣━━ bLength          : 9
    ┃     ┣━━ bDescriptorType  : 5
    ┃     ┣━━ bEndpointAddress : 0x85
    ┃     ┣━━ bmAttributes     : 0x11 (0001 0001)Isochronous No Synchonisation , Feedback Endpoint 
    ┃     ┣━━ wMaxPacketSize   : 3
    ┃     ┣━━ bInterval        : 4
    ┃     ┣━━ bRefresh         : 5
    ┃     ┣━━ bSynchAddress    : 0x00
    ┃     ┗━━ extra_length     : 0
    ┗Interface [1]
      ┗Altsetting [0]
        ┣━━ bLength            : 9
        ┣━━ bDescriptorType    : 4
        ┣━━ bInterfaceNumber   : 1
        ┣━━ bAlternateSetting  : 0
        ┣━━ bNumEndpoints      : 1
        ┣━━ bInterfaceClass    : 0xFF
        ┣━━ bInterfaceSubClass : 0x00
        ┣━━ bInterfaceProtocol : 0x00
        ┣━━ iInterface         : 0 
        ┣━━ extra_length       : 0
        ┗Endpoint [0]
          ┣━━ bLength          : 7
          ┣━━ bDescriptorType  : 5
          ┣━━ bEndpointAddress : 0x02
          ┣━━ bmAttributes     : 0x02 (0000 0010) Bulk 
          ┣━━ wMaxPacketSize   : 512
          ┣━━ bInterval        : 0
          ┣━━ bRefresh         : 0
          ┣━━ bSynchAddress    : 0x00
          ┗━━ extra_length     : 0
)";
} // namespace

TEST (UsbDescribeDevices, WithoutDevicesTheReportIsTheRootAlone)
{
    auto testbed = requireTestbed();
    ManagerGuard guard;

    // With no devices plugged, only the leading newline and the root line remain.
    EXPECT_EQ (OrvLibUSBManager::getInstance()->describeDevices (0, 0), "\n[USB root]\n");
}

TEST (UsbDescribeDevices, OneDeviceIsDrawnWholeWithTwoBlankIndents)
{
    auto testbed = requireTestbed();
    ManagerGuard guard;
    testbed->plug (audioDevice());

    EXPECT_EQ (OrvLibUSBManager::getInstance()->describeDevices (0, 0), utf8 (audioDeviceReport));
    // A filter matching the only device gives exactly the unfiltered report.
    EXPECT_EQ (OrvLibUSBManager::getInstance()->describeDevices (0x9527, 0xC157), utf8 (audioDeviceReport));
}

TEST (UsbDescribeDevices, SiblingDevicesAreJoinedByTheVerticalBarAndUnansweredVendorLinesDisappear)
{
    auto testbed = requireTestbed();
    ManagerGuard guard;

    auto compatibleOnly = plainDevice (0x1234, 0x0001, 1);
    // This device answers only the compatible request, so its report has no GUID line.
    compatibleOnly.vendorRequests = { { 0xC0, 0x84, 4, { 0x0A, 0x00, 1, 2, 3, 4, 5, 6, 7, 8 } } };
    testbed->plug (compatibleOnly);

    // The GUID descriptor claims 32 bytes but has 8: its line stays, without the bytes.
    auto shortGuid = plainDevice (0x1234, 0x0002, 2);
    // This device answers only the GUID request, so its compatible line is left out; neither
    // device has a string at index 0xEE, so "WINUSB String" shows 238 with no text.
    shortGuid.vendorRequests = { { 0xC1, 0x84, 5, { 0x20, 0x00, 1, 2, 3, 4, 5, 6 } } };
    testbed->plug (shortGuid);

    auto* manager = OrvLibUSBManager::getInstance();
    // libusb lists the later-plugged device first, so Device [0] is the port-2 device and Device
    // [1] the port-1 device.
    ASSERT_EQ (listedIds (manager->getContext()),
               (std::vector<std::pair<int, int>> { { 0x1234, 0x0002 }, { 0x1234, 0x0001 } }));

    EXPECT_EQ (manager->describeDevices (0, 0), utf8 (u8R"(
[USB root]
┣Device [0]
┃ ┣━━ WINUSB GUID        :
┃ ┣━━ WINUSB String      : 238 
┃ ┣━━ bus,address,port   : 0x01 , 0x04 ,  0x02
┃ ┣━━ bLength            : 18
┃ ┣━━ bDescriptorType    : 1
┃ ┣━━ bcdUSB             : 0x0200
┃ ┣━━ bDeviceClass       : 0x00
┃ ┣━━ bDeviceSubClass    : 0x00
┃ ┣━━ bDeviceProtocol    : 0x00
┃ ┣━━ bMaxPacketSize0    : 64
┃ ┣━━ idVendor           : 0x1234
┃ ┣━━ idProduct          : 0x0002
┃ ┣━━ bcdDevice          : 0x0100
┃ ┣━━ iManufacturer      : 0 
┃ ┣━━ iProduct           : 0 
┃ ┣━━ iSerialNumber      : 0 
┃ ┗━━ bNumConfigurations : 0
┗Device [1]
  ┣━━ WINUSB Compatible  :0A 00 01 02 03 04 05 06 07 08 
  ┣━━ WINUSB String      : 238 
  ┣━━ bus,address,port   : 0x01 , 0x03 ,  0x01
  ┣━━ bLength            : 18
  ┣━━ bDescriptorType    : 1
  ┣━━ bcdUSB             : 0x0200
  ┣━━ bDeviceClass       : 0x00
  ┣━━ bDeviceSubClass    : 0x00
  ┣━━ bDeviceProtocol    : 0x00
  ┣━━ bMaxPacketSize0    : 64
  ┣━━ idVendor           : 0x1234
  ┣━━ idProduct          : 0x0001
  ┣━━ bcdDevice          : 0x0100
  ┣━━ iManufacturer      : 0 
  ┣━━ iProduct           : 0 
  ┣━━ iSerialNumber      : 0 
  ┗━━ bNumConfigurations : 0
)"));
}

TEST (UsbDescribeDevices, AFilterStillWritesTheHeaderOfEveryListedDevice)
{
    auto testbed = requireTestbed();
    ManagerGuard guard;

    auto unopenable = plainDevice (0x9527, 0xC157, 1);
    unopenable.openable = false;
    // Both devices carry the filtered ids, but this one cannot be opened; it is listed last, as
    // Device [2], and gets only its header line.
    testbed->plug (unopenable);
    testbed->plug (plainDevice (0x9527, 0xC157, 2));
    testbed->plug (plainDevice (0x9527, 0x0084, 3));

    auto* manager = OrvLibUSBManager::getInstance();
    // Device [0] is the non-matching 0x0084 device, which also gets only its header.
    ASSERT_EQ (listedIds (manager->getContext()),
               (std::vector<std::pair<int, int>> { { 0x9527, 0x0084 }, { 0x9527, 0xC157 }, { 0x9527, 0xC157 } }));

    EXPECT_EQ (manager->describeDevices (0x9527, 0xC157), utf8 (u8R"(
[USB root]
┣Device [0]
┣Device [1]
┃ ┣━━ WINUSB String      : 238 
┃ ┣━━ bus,address,port   : 0x01 , 0x04 ,  0x02
┃ ┣━━ bLength            : 18
┃ ┣━━ bDescriptorType    : 1
┃ ┣━━ bcdUSB             : 0x0200
┃ ┣━━ bDeviceClass       : 0x00
┃ ┣━━ bDeviceSubClass    : 0x00
┃ ┣━━ bDeviceProtocol    : 0x00
┃ ┣━━ bMaxPacketSize0    : 64
┃ ┣━━ idVendor           : 0x9527
┃ ┣━━ idProduct          : 0xC157
┃ ┣━━ bcdDevice          : 0x0100
┃ ┣━━ iManufacturer      : 0 
┃ ┣━━ iProduct           : 0 
┃ ┣━━ iSerialNumber      : 0 
┃ ┗━━ bNumConfigurations : 0
┗Device [2]
)"));

    // Only one id given is still a filter on both.
    EXPECT_EQ (manager->describeDevices (0x9527, 0), utf8 (u8"\n[USB root]\n┣Device [0]\n┣Device [1]\n┗Device [2]\n"));
}

TEST (UsbDescribeDevices, EveryConfigurationIsMadeActiveInTurnToBeRead)
{
    auto testbed = requireTestbed();
    ManagerGuard guard;

    auto recipe = plainDevice (0x9527, 0x0100, 1);
    recipe.strings = { { 1, "Low power" }, { 2, "Full power" } };
    // The report shows these as configuration values 1 and 2 with string indexes 1 and 2; with no
    // interfaces or extra bytes, each wTotalLength is 9.
    recipe.configurations = { Configuration { 1, 0x80, 50, {}, {} }, Configuration { 2, 0xC0, 250, {}, {} } };
    const auto device = testbed->plug (recipe);

    auto* manager = OrvLibUSBManager::getInstance();
    EXPECT_EQ (manager->describeDevices (0, 0), utf8 (u8R"(
[USB root]
━Device [0]
  ┣━━ WINUSB String      : 238 
  ┣━━ bus,address,port   : 0x01 , 0x03 ,  0x01
  ┣━━ bLength            : 18
  ┣━━ bDescriptorType    : 1
  ┣━━ bcdUSB             : 0x0200
  ┣━━ bDeviceClass       : 0x00
  ┣━━ bDeviceSubClass    : 0x00
  ┣━━ bDeviceProtocol    : 0x00
  ┣━━ bMaxPacketSize0    : 64
  ┣━━ idVendor           : 0x9527
  ┣━━ idProduct          : 0x0100
  ┣━━ bcdDevice          : 0x0100
  ┣━━ iManufacturer      : 0 
  ┣━━ iProduct           : 0 
  ┣━━ iSerialNumber      : 0 
  ┣━━ bNumConfigurations : 2
  ┣Config [0]
  ┃ ┣━━ bLength             : 9
  ┃ ┣━━ bDescriptorType     : 2
  ┃ ┣━━ wTotalLength        : 9
  ┃ ┣━━ bNumInterfaces      : 0
  ┃ ┣━━ bConfigurationValue : 1
  ┃ ┣━━ iConfiguration      : 1 "Low power"
  ┃ ┣━━ bmAttributes        : 0x80 (1000 0000) Bus Powered 
  ┃ ┣━━ MaxPower            : 50
  ┃ ┗━━ extra_length        : 0
  ┗Config [1]
    ┣━━ bLength             : 9
    ┣━━ bDescriptorType     : 2
    ┣━━ wTotalLength        : 9
    ┣━━ bNumInterfaces      : 0
    ┣━━ bConfigurationValue : 2
    ┣━━ iConfiguration      : 2 "Full power"
    ┣━━ bmAttributes        : 0xC0 (1100 0000) Bus Powered  , Self Powered
    ┣━━ MaxPower            : 250
    ┗━━ extra_length        : 0
)"));

    // Configuration 1 was active already; only the switch to 2 reached the device.
    EXPECT_EQ (testbed->counters (device).setConfigurations(), std::vector<int> { 2 });
}

TEST (UsbDescriptorHelpers, StringsAndVendorDescriptorsAreReadFromTheDevice)
{
    auto testbed = requireTestbed();
    ManagerGuard guard;
    testbed->plug (audioDevice());

    juce::UsbBulkDevice device;
    device.setContext (OrvLibUSBManager::getInstance()->getContext());
    // Opens the device by the ids of the audioDevice recipe, the only device plugged.
    ASSERT_TRUE (device.open (0x9527, 0xC157));
    auto* handle = device.getHandle();

    struct StringCase
    {
        juce::uint8 index;
        bool quoted;
        const char* expected;
    };

    // Both index 0 and a stalled index give an empty result even when quoting is asked for, so no
    // empty quotes appear.
    const StringCase strings[] = {
        { 1, false, "Acme" }, { 1, true, "\"Acme\"" }, { 0xEE, false, "MSFT100" },
        { 0, true, "" },      { 9, true, "" }, // index 0 is no string; 9 is stalled by the device
    };

    for (auto& s : strings)
        EXPECT_EQ (juce::stringDescriptorText (handle, s.index, s.quoted), s.expected) << (int) s.index;

    // The result is the prefix, each byte as two hex digits followed by a space, and a closing
    // newline.
    EXPECT_EQ (juce::vendorDescriptorHex ("compatible:", handle, 0xC0, 0x84, 4),
               "compatible:10 00 00 00 00 01 04 00 01 00 00 00 00 00 00 00 \n");
    // audioDevice answers no GUID request and no request with index 7, so both come back empty,
    // without even the prefix.
    EXPECT_EQ (juce::vendorDescriptorHex ("guid:", handle, 0xC1, 0x84, 5), "");
    EXPECT_EQ (juce::vendorDescriptorHex ("other index:", handle, 0xC0, 0x84, 7), "");
}

TEST (UsbDescriptorHelpers, ConfigurationSummaryGoesToStandardOutput)
{
    auto testbed = requireTestbed();
    ManagerGuard guard;
    testbed->plug (audioDevice());

    juce::UsbBulkDevice device;
    device.setContext (OrvLibUSBManager::getInstance()->getContext());
    ASSERT_TRUE (device.open (0x9527, 0xC157));

    libusb_config_descriptor* config = nullptr;
    ASSERT_EQ (libusb_get_active_config_descriptor (libusb_get_device (device.getHandle()), &config), LIBUSB_SUCCESS);

    // The capture must be finished before the descriptor is freed, so the output read back holds
    // only what printConfigurationSummary wrote.
    StdoutCapture capture;
    juce::printConfigurationSummary (device.getHandle(), config);
    const auto output = capture.finish();
    libusb_free_config_descriptor (config);

    // Config_index prints the configuration's string index (4), and the attributes print in
    // decimal: 160 is the 0xA0 set in audioDevice.
    EXPECT_EQ (output, "\nInterface Descriptors: "
                       "\n\tNumber of Interfaces : 2"
                       "\n\tLength : 9"
                       "\n\tDesc_Type : 2"
                       "\n\tConfig_index : 4"
                       "\n\tTotal length : 72"
                       "\n\tConfiguration Value  : 1"
                       "\n\tConfiguration Attributes : 160"
                       "\n\tMaxPower(mA) : 250\n");
}
