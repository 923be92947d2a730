/*
 * Builds a text tree of USB descriptors for OrvLibUSBManager::describeDevices, runs a bulk
 * throughput probe, and implements UsbBulkDevice, a holder of one opened libusb device handle.
 * Helpers in the anonymous namespace format lines printf-style and pick tree connectors:
 * treePrefix chooses a connector from a node's index among its siblings, and FieldWriter writes
 * one node's fields under the indent its parent passes down. UsbBulkDevice needs setContext before
 * open, then selectInterface to record the endpoint addresses; setEndpoint only picks from those
 * addresses, and bulkRead and bulkWrite use the chosen in and out endpoints. measureThroughput
 * follows that sequence.
 */
#include "toolkit/usb/UsbDiagnostics.h"

#include "toolkit/Utilities.h"
#include "toolkit/usb/OrvLibUSBManager.h"

#include <cstdarg>
#include <cstdio>

namespace juce
{
namespace
{
// The tree is drawn with box-drawing characters; JUCE takes 8-bit text as ASCII, so they are
// spelled out as UTF-8.
const char* const heavyHorizontal = "\xe2\x94\x81";                        // ━
const char* const teeRight = "\xe2\x94\xa3";                               // ┣
const char* const cornerUpRight = "\xe2\x94\x97";                          // ┗
const char* const heavyVertical = "\xe2\x94\x83 ";                         // "┃ "
const char* const fieldLine = "\xe2\x94\xa3\xe2\x94\x81\xe2\x94\x81 ";     // "┣━━ "
const char* const lastFieldLine = "\xe2\x94\x97\xe2\x94\x81\xe2\x94\x81 "; // "┗━━ "

// Wrapping the bytes as CharPointer_UTF8 makes the multi-byte connectors decode as UTF-8 instead
// of as separate 8-bit characters.
String utf8 (const char* text)
{
    return String (CharPointer_UTF8 (text));
}

// The format attribute lets the compiler check the arguments against the format string, as it does
// for printf.
[[gnu::format (printf, 1, 2)]] String format (const char* formatString, ...)
{
    char buffer[512];
    va_list args;
    va_start (args, formatString);
    // Output longer than 511 characters is cut off by vsnprintf, which still ends the buffer with
    // a terminator, so every report line must fit in 512 bytes.
    std::vsnprintf (buffer, sizeof (buffer), formatString, args);
    va_end (args);
    return String (buffer);
}

// Gives the connector of a node's heading line with no indent; callers put their own indent in
// front, so one helper serves every depth of the tree.
String entryPrefix (int index, int count, const char* only, const char* middle, const char* last)
{
    return treePrefix (index, count, {}, true, utf8 (only), utf8 (middle), utf8 (last));
}

// Gives the indent that a node's children add: a vertical bar while siblings follow the node, else
// two spaces.
String childIndent (int index, int count)
{
    return treePrefix (index, count, {}, false, {}, {}, {});
}

/** Appends the field lines of one node of the report. */
struct FieldWriter
{
    // The report being built; every FieldWriter of the tree appends to the same string.
    String& out;
    String indent;

    // Pass last as true for a node's final field when no child nodes follow, so its corner closes
    // the branch instead of leaving a tee.
    void line (const String& text, bool last = false)
    {
        out << indent << utf8 (last ? lastFieldLine : fieldLine) << text;
    }

    // For callers that build a whole line themselves and may append nothing, as
    // vendorDescriptorHex does when the device does not answer.
    String connector() const { return indent + utf8 (fieldLine); }
};

// With a 16 MiB buffer and a 256 MiB limit, each phase of the probe runs at most 16 steps of 16
// transfers, 256 transfers in all.
constexpr int throughputBufferSize = 16 * 1024 * 1024;
constexpr int64 throughputLimit = 256 * 1024 * 1024;
// Linux lets usbfs hold only 16 MiB of transfer buffers per system by default
// (usbcore.usbfs_memory_mb), so one 16 MiB transfer fails with LIBUSB_ERROR_NO_MEM; each step
// of the probe goes out as transfers of this size instead.
constexpr int throughputTransferSize = 1024 * 1024;

// The speed is bytes per millisecond times 1000 over 1024 times 1024, so MiB per second: 16 MiB in
// 100 ms gives 16777216 / 100 / 1.024 / 1024 = 160.
void printSpeedLine (const char* direction, int64 totalBytes, double elapsedMs)
{
    // A phase whose first transfer fails at once can take no measurable time.
    const auto speed = elapsedMs > 0.0 ? (double) totalBytes / elapsedMs / 1.024 / 1024.0 : 0.0;
    // The carriage return and flush let the next line overwrite this one in a terminal, so the
    // speed updates in place.
    std::printf ("%s speed %.2f MB/s @ %.2f MB\r", direction, speed, (double) totalBytes / 1048576.0);
    std::fflush (stdout);
}
} // namespace

// For a heading line, a single child gets onlyConnector, the last of several gets lastConnector
// and the others middleConnector; otherwise the result is the indent for the node's children.
String treePrefix (int index, int count, const String& indent, bool entryLine, const String& onlyConnector,
                   const String& middleConnector, const String& lastConnector)
{
    if (entryLine)
    {
        if (count == 1)
            return indent + onlyConnector;

        return indent + (index == count - 1 ? lastConnector : middleConnector);
    }

    // With count 3, indexes 0 and 1 give a vertical bar so the line reaches the siblings below,
    // while index 2 gives two spaces because nothing follows it.
    return indent + (index < count - 1 ? utf8 (heavyVertical) : String ("  "));
}

// Example: bytes 0x0A, 0x1B give " [ 0A 1B ]". A null pointer or non-positive length gives an
// empty string, so the line ends with the count alone.
String hexBytes (const uint8* bytes, int length)
{
    if (length <= 0 || bytes == nullptr)
        return {};

    String text (" [ ");

    for (int i = 0; i < length; ++i)
        text << format ("%02X ", bytes[i]);

    return text + "]";
}

// The configuration branch tests each flag bit on its own and can join several labels; the
// endpoint branch goes by the transfer type in bits 0 and 1.
String attributesText (bool isConfiguration, uint8 bmAttributes)
{
    String text;

    if (isConfiguration)
    {
        if ((bmAttributes & 0x80) != 0)
            text << "Bus Powered ";

        if ((bmAttributes & 0x40) != 0)
            text << " , Self Powered";

        if ((bmAttributes & 0x20) != 0)
            text << " , Remote Wakeup";

        return text;
    }

    static const char* const synchronisation[] = { "No Synchonisation , ", "Asynchronous , ", "Adaptive , ",
                                                   "Synchronous , " };
    static const char* const usage[] = { "Data Endpoint ", "Feedback Endpoint ", "Explicit Feedback Data Endpoint ",
                                         "Reserved " };

    switch (bmAttributes & 0x03)
    {
        case 0:
            return " Control ";
        case 2:
            return " Bulk ";
        case 3:
            return " Interrupt ";
        default:
            // Only transfer type 1 reaches here; bits 2 and 3 index the synchronisation labels and
            // bits 4 and 5 the usage labels. Example: 0x05 gives type 1, synchronisation index 1
            // and usage index 0, so "Isochronous Asynchronous , Data Endpoint ".
            return String ("Isochronous ") + synchronisation[(bmAttributes >> 2) & 0x03] + usage[(bmAttributes >> 4) & 0x03];
    }
}

// Two vendor control requests: the first reads 8 bytes only to learn the descriptor's length, the
// second reads that many bytes. A device that fails the first gives no line at all.
String vendorDescriptorHex (const String& prefix, libusb_device_handle* handle, uint8 requestType, uint8 request,
                            uint16 index)
{
    uint8 header[8] = {};

    if (libusb_control_transfer (handle, requestType, request, 0, index, header, sizeof (header), 1000) <= 0)
        return {};

    uint8 descriptor[1024] = {};
    // The first two bytes form a little-endian length, capped at the 1024-byte buffer: a header
    // starting 0x28 0x00 asks for 40 bytes, and one claiming more than 1024 asks for 1024.
    const auto length = jmin ((int) (header[0] | (header[1] << 8)), (int) sizeof (descriptor));
    String hex;

    // When the second request returns fewer bytes than asked, the line keeps its label but shows
    // no bytes.
    if (libusb_control_transfer (handle, requestType, request, 0, index, descriptor, (uint16) length, 1000) == length)
        for (int i = 0; i < length; ++i)
            hex << format ("%02X ", descriptor[i]);

    return prefix + hex + "\n";
}

// A descriptor index of 0 names no string descriptor in USB, so the device is not asked.
String stringDescriptorText (libusb_device_handle* handle, uint8 descriptorIndex, bool quoted)
{
    if (descriptorIndex == 0)
        return {};

    unsigned char buffer[1024] = {};

    if (libusb_get_string_descriptor_ascii (handle, descriptorIndex, buffer, sizeof (buffer)) < 1)
        return {};

    // The buffer is zero-filled beforehand, so the text read from it always ends within the
    // buffer.
    const String text (reinterpret_cast<const char*> (buffer));
    return quoted ? text.quoted() : text;
}

// Unlike the tree report, these fields go straight to standard output.
void printConfigurationSummary (libusb_device_handle* handle, const libusb_config_descriptor* configuration)
{
    // Read the way the original tool did, although the text is not shown.
    unsigned char name[512] = {};
    libusb_get_string_descriptor_ascii (handle, configuration->iConfiguration, name, sizeof (name));

    std::printf ("\nInterface Descriptors: ");
    std::printf ("\n\tNumber of Interfaces : %d", configuration->bNumInterfaces);
    std::printf ("\n\tLength : %d", configuration->bLength);
    std::printf ("\n\tDesc_Type : %d", configuration->bDescriptorType);
    std::printf ("\n\tConfig_index : %d", configuration->iConfiguration);
    std::printf ("\n\tTotal length : %hu", configuration->wTotalLength);
    std::printf ("\n\tConfiguration Value  : %d", configuration->bConfigurationValue);
    std::printf ("\n\tConfiguration Attributes : %d", configuration->bmAttributes);
    std::printf ("\n\tMaxPower(mA) : %d\n", configuration->MaxPower);
    std::fflush (stdout);
}

//==============================================================================
String OrvLibUSBManager::describeDevices (uint16 vendorId, uint16 productId)
{
    // The root heading is present even when no context exists or no device is listed.
    String report ("\n[USB root]\n");

    if (usbContext == nullptr)
        return report;

    libusb_device** list = nullptr;
    const auto listed = libusb_get_device_list (usbContext, &list);
    // A negative result of libusb_get_device_list is an error code, clamped here to 0 so the loop
    // does not run.
    const auto count = (int) jmax ((ssize_t) 0, listed);

    for (int i = 0; i < count; ++i)
    {
        // The heading is written before the descriptor check and the id filter, so every listed
        // device gets a "Device [i]" line, including those the checks below skip.
        report << entryPrefix (i, count, heavyHorizontal, teeRight, cornerUpRight) << format ("Device [%d]\n", i);

        auto* device = list[i];
        libusb_device_descriptor dd;

        if (device == nullptr || libusb_get_device_descriptor (device, &dd) != LIBUSB_SUCCESS)
            continue;

        // Both ids 0 report every device; otherwise both ids must match.
        if ((vendorId != 0 || productId != 0) && (dd.idVendor != vendorId || dd.idProduct != productId))
            continue;

        libusb_device_handle* handle = nullptr;

        // A device that cannot be opened keeps its heading but gets no fields, as its strings and
        // vendor descriptors need a handle.
        if (libusb_open (device, &handle) != LIBUSB_SUCCESS)
            continue;

        FieldWriter deviceFields { report, childIndent (i, count) };
        // Every string field of this device is read through its handle and shown quoted; an index
        // of 0 or a failed read gives nothing after the index.
        const auto quotedString = [handle] (uint8 index) { return stringDescriptorText (handle, index, true); };

        report << vendorDescriptorHex (deviceFields.connector() + "WINUSB Compatible  :", handle, 0xC0, 0x84, 4);
        report << vendorDescriptorHex (deviceFields.connector() + "WINUSB GUID        :", handle, 0xC1, 0x84, 5);
        deviceFields.line (format ("WINUSB String      : %d ", 0xEE) + quotedString (0xEE) + "\n");
        deviceFields.line (format ("bus,address,port   : 0x%02X , 0x%02X ,  0x%02X\n", libusb_get_bus_number (device),
                                   libusb_get_device_address (device), libusb_get_port_number (device)));
        deviceFields.line (format ("bLength            : %d\n", dd.bLength));
        deviceFields.line (format ("bDescriptorType    : %d\n", dd.bDescriptorType));
        deviceFields.line (format ("bcdUSB             : 0x%04X\n", dd.bcdUSB));
        deviceFields.line (format ("bDeviceClass       : 0x%02X\n", dd.bDeviceClass));
        deviceFields.line (format ("bDeviceSubClass    : 0x%02X\n", dd.bDeviceSubClass));
        deviceFields.line (format ("bDeviceProtocol    : 0x%02X\n", dd.bDeviceProtocol));
        deviceFields.line (format ("bMaxPacketSize0    : %d\n", dd.bMaxPacketSize0));
        deviceFields.line (format ("idVendor           : 0x%04X\n", dd.idVendor));
        deviceFields.line (format ("idProduct          : 0x%04X\n", dd.idProduct));
        deviceFields.line (format ("bcdDevice          : 0x%04X\n", dd.bcdDevice));
        deviceFields.line (format ("iManufacturer      : %d ", dd.iManufacturer) + quotedString (dd.iManufacturer) + "\n");
        deviceFields.line (format ("iProduct           : %d ", dd.iProduct) + quotedString (dd.iProduct) + "\n");
        deviceFields.line (format ("iSerialNumber      : %d ", dd.iSerialNumber) + quotedString (dd.iSerialNumber) + "\n");

        const int numConfigurations = dd.bNumConfigurations;
        // With no configurations the device's field list ends here, so this line takes the closing
        // corner.
        deviceFields.line (format ("bNumConfigurations : %d\n", numConfigurations), numConfigurations == 0);

        for (int c = 0; c < numConfigurations; ++c)
        {
            // The active configuration is the only one whose descriptor the report reads, so each
            // one is made active in turn.
            int active = 0;

            if (libusb_get_configuration (handle, &active) != LIBUSB_SUCCESS)
                continue;

            // Configuration values are taken as c + 1, so index 0 reads configuration 1. A failure
            // skips the configuration without a heading, although the connectors still count it
            // among the siblings.
            if (active != c + 1 && libusb_set_configuration (handle, c + 1) != LIBUSB_SUCCESS)
                continue;

            libusb_config_descriptor* config = nullptr;

            if (libusb_get_active_config_descriptor (device, &config) != LIBUSB_SUCCESS)
                continue;

            const auto& deviceIndent = deviceFields.indent;
            // The deviceIndent reference is the indent of the device's fields, so the
            // configuration's heading lines up beneath them.
            report << deviceIndent << entryPrefix (c, numConfigurations, cornerUpRight, teeRight, cornerUpRight)
                   << format ("Config [%d]\n", c);

            FieldWriter configFields { report, deviceIndent + childIndent (c, numConfigurations) };
            const int numInterfaces = config->bNumInterfaces;
            configFields.line (format ("bLength             : %d\n", config->bLength));
            configFields.line (format ("bDescriptorType     : %d\n", config->bDescriptorType));
            configFields.line (format ("wTotalLength        : %d\n", config->wTotalLength));
            configFields.line (format ("bNumInterfaces      : %d\n", numInterfaces));
            configFields.line (format ("bConfigurationValue : %d\n", config->bConfigurationValue));
            configFields.line (format ("iConfiguration      : %d ", config->iConfiguration)
                               + quotedString (config->iConfiguration) + "\n");
            configFields.line (format ("bmAttributes        : 0x%02X ", config->bmAttributes) + "("
                               + toBinaryString (config->bmAttributes, 8) + ") "
                               + attributesText (true, config->bmAttributes) + "\n");
            configFields.line (format ("MaxPower            : %d\n", config->MaxPower));
            // The extra bytes close the configuration's field list only when no interface nodes
            // follow.
            configFields.line (format ("extra_length        : %d", config->extra_length)
                                   + hexBytes (config->extra, config->extra_length) + "\n",
                               numInterfaces == 0);

            for (int k = 0; k < numInterfaces; ++k)
            {
                const auto& interface = config->interface[k];
                report << configFields.indent << entryPrefix (k, numInterfaces, cornerUpRight, teeRight, cornerUpRight)
                       << format ("Interface [%d]\n", k);
                const auto interfaceIndent = configFields.indent + childIndent (k, numInterfaces);

                for (int a = 0; a < interface.num_altsetting; ++a)
                {
                    const auto& alt = interface.altsetting[a];
                    report << interfaceIndent
                           << entryPrefix (a, interface.num_altsetting, cornerUpRight, teeRight, cornerUpRight)
                           << format ("Altsetting [%d]\n", a);

                    FieldWriter altFields { report, interfaceIndent + childIndent (a, interface.num_altsetting) };
                    const int numEndpoints = alt.bNumEndpoints;
                    altFields.line (format ("bLength            : %d\n", alt.bLength));
                    altFields.line (format ("bDescriptorType    : %d\n", alt.bDescriptorType));
                    altFields.line (format ("bInterfaceNumber   : %d\n", alt.bInterfaceNumber));
                    altFields.line (format ("bAlternateSetting  : %d\n", alt.bAlternateSetting));
                    altFields.line (format ("bNumEndpoints      : %d\n", numEndpoints));
                    altFields.line (format ("bInterfaceClass    : 0x%02X\n", alt.bInterfaceClass));
                    altFields.line (format ("bInterfaceSubClass : 0x%02X\n", alt.bInterfaceSubClass));
                    altFields.line (format ("bInterfaceProtocol : 0x%02X\n", alt.bInterfaceProtocol));
                    altFields.line (format ("iInterface         : %d ", alt.iInterface) + quotedString (alt.iInterface)
                                    + "\n");
                    altFields.line (format ("extra_length       : %d", alt.extra_length)
                                        + hexBytes (alt.extra, alt.extra_length) + "\n",
                                    numEndpoints == 0);

                    for (int e = 0; e < numEndpoints; ++e)
                    {
                        const auto& ep = alt.endpoint[e];
                        report << altFields.indent
                               << entryPrefix (e, numEndpoints, cornerUpRight, teeRight, cornerUpRight)
                               << format ("Endpoint [%d]\n", e);

                        FieldWriter endpointFields { report, altFields.indent + childIndent (e, numEndpoints) };
                        endpointFields.line (format ("bLength          : %d\n", ep.bLength));
                        endpointFields.line (format ("bDescriptorType  : %d\n", ep.bDescriptorType));
                        endpointFields.line (format ("bEndpointAddress : 0x%02X\n", ep.bEndpointAddress));
                        endpointFields.line (format ("bmAttributes     : 0x%02X ", ep.bmAttributes) + "("
                                             + toBinaryString (ep.bmAttributes, 8) + ")"
                                             + attributesText (false, ep.bmAttributes) + "\n");
                        endpointFields.line (format ("wMaxPacketSize   : %d\n", ep.wMaxPacketSize));
                        endpointFields.line (format ("bInterval        : %d\n", ep.bInterval));
                        endpointFields.line (format ("bRefresh         : %d\n", ep.bRefresh));
                        endpointFields.line (format ("bSynchAddress    : 0x%02X\n", ep.bSynchAddress));
                        // An endpoint has no children, so its last field always takes the closing
                        // corner.
                        endpointFields.line (format ("extra_length     : %d", ep.extra_length)
                                                 + hexBytes (ep.extra, ep.extra_length) + "\n",
                                             true);
                    }
                }
            }

            // Each configuration descriptor is allocated by libusb and is freed before the next
            // configuration is made active.
            libusb_free_config_descriptor (config);
        }

        libusb_close (handle);
    }

    // The argument 1 also drops the list's reference to each device; handles opened above were
    // closed already.
    if (list != nullptr)
        libusb_free_device_list (list, 1);

    return report;
}

void OrvLibUSBManager::measureThroughput()
{
    if (usbContext == nullptr)
        return;

    // The buffer is sent as it is; only its start is marked.
    HeapBlock<uint8> buffer ((size_t) throughputBufferSize);
    std::memcpy (buffer.get(), "1234567890", 11);

    UsbBulkDevice device;
    device.setContext (usbContext);

    // Without the device, or with a handle that cannot be opened, nothing is printed.
    if (! device.open (0x9527, 0x0084))
        return;

    // Claims interface 0 of the first configuration and records its endpoints, which the two
    // setEndpoint calls then pick from.
    device.selectInterface (0, 0, 0);
    device.setEndpoint (0x02);
    // Each call takes effect only when the address is among the endpoints just recorded; otherwise
    // the endpoint chosen by selectInterface stays.
    device.setEndpoint (0x86);

    // Both phases use the same buffer, so the read phase overwrites what the write phase sent.
    const auto runPhase = [&] (const char* direction, bool writing)
    {
        int64 total = 0;
        const auto start = Time::getMillisecondCounterHiRes();
        auto lastLine = start;
        bool firstCall = true;
        bool failed = false;

        // The limit is checked after each whole step, so a phase moves exactly 256 MiB unless a
        // transfer fails.
        while (total < throughputLimit)
        {
            // One step is the whole buffer, in transfers small enough for usbfs.
            for (int offset = 0; offset < throughputBufferSize; offset += throughputTransferSize)
            {
                auto* part = buffer.get() + offset;
                const auto result = writing ? device.bulkWrite (part, throughputTransferSize, 1000)
                                            : device.bulkRead (part, throughputTransferSize, 1000);

                if (result < 0)
                {
                    // A failed write ends its phase silently; a failed read prints its libusb
                    // error code first.
                    if (! writing)
                    {
                        std::printf ("read error %d \n", result);
                        std::fflush (stdout);
                    }

                    failed = true;
                    break;
                }

                total += throughputTransferSize;
            }

            if (failed)
                break;

            const auto now = Time::getMillisecondCounterHiRes();

            // The first step is shown at once, later ones at most every 500 ms, so the line
            // updates without flooding the output.
            if (firstCall || now - lastLine > 500.0)
            {
                printSpeedLine (direction, total, now - start);
                lastLine = now;
                firstCall = false;
            }
        }

        // The final line is printed even after a failure, with the total reached so far.
        printSpeedLine (direction, total, Time::getMillisecondCounterHiRes() - start);
    };

    // Writing runs first, then reading; the read phase starts even when the write phase failed.
    runPhase ("out", true);
    runPhase ("in", false);
}

//==============================================================================
UsbBulkDevice::~UsbBulkDevice()
{
    close();
}

// The handle of the old context is closed before the context changes, as a handle belongs to the
// context it was opened in.
void UsbBulkDevice::setContext (libusb_context* newContext)
{
    close();
    context = newContext;
    // Clearing the addresses stops setEndpoint from accepting endpoints recorded for a device of
    // the old context.
    endpointAddresses.clear();
}

// Bus number and address both 0xFF match a device at any position; otherwise both must match. Any
// handle held before is closed first.
bool UsbBulkDevice::open (uint16 vendorId, uint16 productId, uint8 busNumber, uint8 deviceAddress)
{
    close();

    if (context == nullptr)
        return false;

    libusb_device** list = nullptr;
    const auto count = libusb_get_device_list (context, &list);
    bool found = false;

    // The loop stops at the first matching device, so when several are connected the order of
    // libusb's list decides which one opens.
    for (ssize_t i = 0; i < count && ! found; ++i)
    {
        libusb_device_descriptor descriptor;

        if (list[i] == nullptr || libusb_get_device_descriptor (list[i], &descriptor) != LIBUSB_SUCCESS)
            continue;

        if (descriptor.idVendor != vendorId || descriptor.idProduct != productId)
            continue;

        const bool anyPosition = busNumber == 0xFF && deviceAddress == 0xFF;

        if (! anyPosition
            && (libusb_get_bus_number (list[i]) != busNumber || libusb_get_device_address (list[i]) != deviceAddress))
            continue;

        found = true;

        // The descriptor is stored even when opening fails, but open then returns false.
        if (libusb_open (list[i], &handle) != LIBUSB_SUCCESS)
            handle = nullptr;

        deviceDescriptor = descriptor;
    }

    // libusb_open takes its own reference to the device, so the handle stays valid after the list
    // and its references are released.
    if (list != nullptr)
        libusb_free_device_list (list, 1);

    // A device that was found but could not be opened is no success for the caller.
    return handle != nullptr;
}

void UsbBulkDevice::close()
{
    if (handle != nullptr)
        libusb_close (handle);

    // Setting the handle to null makes a second call do nothing and makes later transfers return
    // LIBUSB_ERROR_NO_DEVICE.
    handle = nullptr;
}

// Prepares configuration 1 and interface 0: makes configuration 1 active, detaches a kernel driver
// bound to interface 0, then claims that interface.
void UsbBulkDevice::configure()
{
    if (handle == nullptr)
        return;

    int active = 0;

    // Only this failure closes the handle; the failures below return with the handle still open.
    if (libusb_get_configuration (handle, &active) != LIBUSB_SUCCESS)
    {
        close();
        return;
    }

    if (active != 1 && libusb_set_configuration (handle, 1) != LIBUSB_SUCCESS)
        return;

    // A negative result is a libusb error, and configuration stops before claiming.
    const auto driverActive = libusb_kernel_driver_active (handle, 0);

    if (driverActive < 0)
        return;

    if (driverActive == 1 && libusb_detach_kernel_driver (handle, 0) != LIBUSB_SUCCESS)
        return;

    libusb_claim_interface (handle, 0);
}

// Zero-based indexes: configurationIndex 0 means configuration value 1. On success the chosen
// alternate setting's endpoints are recorded and the configuration header is copied.
bool UsbBulkDevice::selectInterface (int configurationIndex, int interfaceNumber, int alternateSetting)
{
    if (handle == nullptr)
        return false;

    libusb_config_descriptor* config = nullptr;

    // Every failure path frees the descriptor read so far and clears configurationHeader, so the
    // header never describes a configuration that was not selected.
    const auto fail = [&]
    {
        if (config != nullptr)
            libusb_free_config_descriptor (config);

        configurationHeader = {};
        return false;
    };

    // A device with one configuration ignores configurationIndex and keeps the configuration that
    // is active.
    if (deviceDescriptor.bNumConfigurations > 1)
    {
        if (configurationIndex < 0 || configurationIndex >= deviceDescriptor.bNumConfigurations)
            return fail();

        if (libusb_set_configuration (handle, configurationIndex + 1) != LIBUSB_SUCCESS)
            return fail();
    }

    if (libusb_get_active_config_descriptor (libusb_get_device (handle), &config) != LIBUSB_SUCCESS)
    {
        // Resetting the pointer keeps fail from freeing a descriptor libusb did not hand out.
        config = nullptr;
        return fail();
    }

    if (interfaceNumber < 0 || interfaceNumber >= config->bNumInterfaces)
        return fail();

    if (libusb_claim_interface (handle, interfaceNumber) != LIBUSB_SUCCESS)
        return fail();

    const auto& interface = config->interface[interfaceNumber];
    int altIndex = 0;

    // As with configurations, an interface with a single alternate setting ignores
    // alternateSetting and uses setting 0.
    if (interface.num_altsetting > 1)
    {
        if (alternateSetting < 0 || alternateSetting >= interface.num_altsetting)
            return fail();

        if (libusb_set_interface_alt_setting (handle, interfaceNumber, alternateSetting) != LIBUSB_SUCCESS)
            return fail();

        altIndex = alternateSetting;
    }

    const auto& alt = interface.altsetting[altIndex];
    // The lists are rebuilt for this setting; 0xFF marks a direction with no endpoint, which
    // remains when none is found.
    endpointAddresses.clearQuick();
    inEndpoint = 0xFF;
    outEndpoint = 0xFF;

    for (int e = 0; e < alt.bNumEndpoints; ++e)
    {
        const auto address = alt.endpoint[e].bEndpointAddress;
        endpointAddresses.add (address);

        // Addresses below 0x10 have the direction bit clear, so they are OUT endpoints; the first
        // one in descriptor order wins.
        if (outEndpoint == 0xFF && address < 0x10)
            outEndpoint = address;

        // Addresses 0x80 to 0x8F have the direction bit set, so they are IN endpoints; again the
        // first one wins.
        if (inEndpoint == 0xFF && address >= 0x80 && address <= 0x8F)
            inEndpoint = address;
    }

    // Only the fixed fields and the extra length are copied, because the descriptor and its extra
    // bytes are freed below.
    configurationHeader.bLength = config->bLength;
    configurationHeader.bDescriptorType = config->bDescriptorType;
    configurationHeader.wTotalLength = config->wTotalLength;
    configurationHeader.bNumInterfaces = config->bNumInterfaces;
    configurationHeader.bConfigurationValue = config->bConfigurationValue;
    configurationHeader.iConfiguration = config->iConfiguration;
    configurationHeader.bmAttributes = config->bmAttributes;
    configurationHeader.MaxPower = config->MaxPower;
    configurationHeader.extraLength = config->extra_length;

    libusb_free_config_descriptor (config);
    return true;
}

// Returns the number of bytes moved, or a negative libusb error code; when libusb reports an
// error, the error is returned even if some bytes were moved.
int UsbBulkDevice::bulkTransfer (uint8 endpoint, uint8* data, int length, unsigned int timeoutMs)
{
    if (handle == nullptr)
        return LIBUSB_ERROR_NO_DEVICE;

    int transferred = 0;
    const auto result = libusb_bulk_transfer (handle, endpoint, data, length, &transferred, timeoutMs);
    return result < 0 ? result : transferred;
}

int UsbBulkDevice::bulkWrite (uint8* data, int length, unsigned int timeoutMs)
{
    return bulkTransfer (outEndpoint, data, length, timeoutMs);
}

int UsbBulkDevice::bulkRead (uint8* data, int length, unsigned int timeoutMs)
{
    return bulkTransfer (inEndpoint, data, length, timeoutMs);
}

// Only addresses recorded by the last selectInterface are accepted. A high nibble of 0x0 sets the
// OUT endpoint and 0x8 the IN endpoint: 0x86 masks to 0x80, so it becomes the IN endpoint. Any
// other address changes nothing.
void UsbBulkDevice::setEndpoint (uint8 address)
{
    if (! endpointAddresses.contains (address))
        return;

    if ((address & 0xF0) == 0x00)
        outEndpoint = address;
    else if ((address & 0xF0) == 0x80)
        inEndpoint = address;
}
} // namespace juce
