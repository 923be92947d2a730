#pragma once

#include <libusb.h>

#include <juce_core/juce_core.h>

namespace juce
{
/** The line start of one entry of a descriptor tree (entryLine true: indent and the connector
    for entry index of count) or the indent of that entry's children (entryLine false). */
String treePrefix (int index, int count, const String& indent, bool entryLine, const String& onlyConnector,
                   const String& middleConnector, const String& lastConnector);

/** " [ 01 AB ]" for the bytes 0x01 0xAB; empty for no bytes. */
String hexBytes (const uint8* bytes, int length);

/** The meaning of a configuration's or an endpoint's bmAttributes as report text. */
String attributesText (bool isConfiguration, uint8 bmAttributes);

/** prefix + the hex bytes of a vendor-specific descriptor + "\n", or empty when the device does
    not answer the first request. */
String vendorDescriptorHex (const String& prefix, libusb_device_handle* handle, uint8 requestType, uint8 request,
                            uint16 index);

/** A string descriptor as text (optionally in double quotes); empty for index 0 or unreadable. */
String stringDescriptorText (libusb_device_handle* handle, uint8 descriptorIndex, bool quoted);

/** Writes the scalar fields of a configuration descriptor to standard output. */
void printConfigurationSummary (libusb_device_handle* handle, const libusb_config_descriptor* configuration);

/** A device driven by bulk transfers on one interface; owns at most one open handle. */
class UsbBulkDevice
{
public:
    struct ConfigurationHeader
    {
        uint8 bLength = 0;
        uint8 bDescriptorType = 0;
        uint16 wTotalLength = 0;
        uint8 bNumInterfaces = 0;
        uint8 bConfigurationValue = 0;
        uint8 iConfiguration = 0;
        uint8 bmAttributes = 0;
        uint8 MaxPower = 0;
        int extraLength = 0;
    };

    UsbBulkDevice() = default;
    ~UsbBulkDevice();

    /** The libusb context later calls use; closes the open device and forgets the endpoints. */
    void setContext (libusb_context* newContext);

    /** Opens the first device with these ids (and, unless both are 0xFF, this bus position),
        closing the one open before. False when there is no context, no such device, or it
        cannot be opened. */
    bool open (uint16 vendorId, uint16 productId, uint8 busNumber = 0xFF, uint8 deviceAddress = 0xFF);
    void close();

    /** Configuration 1, interface 0 claimed (a kernel driver detached first). Does nothing without
        an open device; stops at the first step that fails (the device is closed when its
        configuration cannot even be read). */
    void configure();
    /** Selects an alternate setting and collects its endpoint addresses. False (and the
        configuration header cleared) without an open device, for an index or number the device
        does not have, or when libusb refuses. */
    bool selectInterface (int configurationIndex, int interfaceNumber, int alternateSetting);

    /** The bytes moved, or a negative LIBUSB_ERROR (LIBUSB_ERROR_NO_DEVICE when none is open). */
    int bulkTransfer (uint8 endpoint, uint8* data, int length, unsigned int timeoutMs);
    /** bulkTransfer to the chosen out endpoint / from the chosen in endpoint. */
    int bulkWrite (uint8* data, int length, unsigned int timeoutMs);
    int bulkRead (uint8* data, int length, unsigned int timeoutMs);

    /** Chooses the in or out endpoint by address, among those of the selected alternate setting;
        an address it does not have is ignored. */
    void setEndpoint (uint8 address);

    bool isOpen() const noexcept { return handle != nullptr; }
    libusb_device_handle* getHandle() const noexcept { return handle; }
    const libusb_device_descriptor& getDeviceDescriptor() const noexcept { return deviceDescriptor; }
    const ConfigurationHeader& getConfigurationHeader() const noexcept { return configurationHeader; }
    const Array<uint8>& getEndpointAddresses() const noexcept { return endpointAddresses; }
    uint8 getInEndpoint() const noexcept { return inEndpoint; }
    uint8 getOutEndpoint() const noexcept { return outEndpoint; }

private:
    libusb_context* context = nullptr;
    libusb_device_handle* handle = nullptr;
    libusb_device_descriptor deviceDescriptor {};
    ConfigurationHeader configurationHeader;
    Array<uint8> endpointAddresses;
    uint8 inEndpoint = 0xFF;
    uint8 outEndpoint = 0xFF;

    JUCE_DECLARE_NON_COPYABLE (UsbBulkDevice)
};
} // namespace juce
