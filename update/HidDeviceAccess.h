#pragma once

#include <cstdint>

#include <juce_core/juce_core.h>

struct hid_device_;
struct hid_device_info;

/** A small object over hidapi: listing and matching the target devices, a device opened
    briefly for the version request, and the maker's tagged command protocol.
    Report buffers given to writeReport are 65 bytes: report ID 0x00, then 64 bytes.
    Answers are read into 64-byte buffers holding the report data only. */
class HidDeviceAccess
{
public:
    /** A copy of one hid_device_info record that owns its strings. */
    struct DeviceRecord
    {
        juce::String path;
        uint16_t vendorId = 0, productId = 0;
        juce::String serialNumber;
        uint16_t releaseNumber = 0;
        juce::String manufacturer, product;
        uint16_t usagePage = 0, usage = 0;
        int interfaceNumber = -1;
        bool valid = false;
    };

    HidDeviceAccess();   // hid_init
    ~HidDeviceAccess();  // frees the device list, hid_exit

    // ---- used by the program -------------------------------------------------------------
    /** 0: no device with the ids (always for a vendor or product id 0, which hidapi would take
        for "any"); 1: one matches (both strings equal, or a given string is
        empty); 2: devices with the ids, none matching. Out-parameters get the match's strings
        and its device path: the path is what must be opened to reach the device that matched,
        since another device on the same ids may come first in the enumeration. */
    int matchDevice (uint16_t vendorId, uint16_t productId, const juce::String& manufacturer,
                     const juce::String& product, juce::String* outManufacturer = nullptr,
                     juce::String* outProduct = nullptr, juce::String* outPath = nullptr);

    /** "manufacturer product" for each device with the ids (filters apply only when both are
        non-empty, compared exactly). */
    juce::StringArray listDevices (uint16_t vendorId, uint16_t productId, const juce::String& manufacturerFilter,
                                   const juce::String& productFilter);

    bool openDevice (uint16_t vendorId, uint16_t productId);   // non-blocking reads once open
    /** Opens the device at a path as matchDevice reports it; false when it cannot be opened. */
    bool openDevicePath (const juce::String& path);
    void closeDevice();
    int writeReport (const uint8_t* data, int length);          // -1 when no device is open
    int readReport (uint8_t* buffer, int length);               // 500 ms; 0 = nothing; -1 no device

    /** The version request: report 0x00 'V' 0..., answer text from offset 3. Empty when no answer. */
    juce::String readDeviceVersion (uint16_t vendorId, uint16_t productId);
    /** The version request to the device at a path (as matchDevice reports it). */
    juce::String readDeviceVersion (const juce::String& devicePath);

    // ---- the rest of the class ------------------------------------------------------------
    hid_device_info* enumerateAll();
    juce::StringArray listAllDevices();   // "%04x:%04x %s %s"
    const hid_device_info* deviceAt (int index) const;
    /** 1 a device matches, 0 no device with the ids, -1 devices with the ids but none matches. */
    int matchIds (uint16_t vendorId, uint16_t productId, const juce::String& manufacturer, const juce::String& product);
    bool openIfPresent (uint16_t vendorId, uint16_t productId);
    void setDeviceInfo (const hid_device_info& info);
    void clearDeviceInfo();
    const DeviceRecord& currentDeviceInfo() const { return currentDevice; }
    bool isOpen() const { return device != nullptr; }

    int sendFeatureReport (const uint8_t* data, int length);
    int getFeatureReport (uint8_t* buffer, int length);
    int readReportTimeout (uint8_t* buffer, int length, int milliseconds);

    // Tagged command protocol: 16-byte record heads (tag, uint16 length, uint16 index, zeros).
    int sendFrames (const uint8_t* record, int length);
    int request (const uint8_t* head16, uint8_t* output, int outputSize);
    bool setName (const char* text, int length);
    int getName (uint8_t* output40);
    bool setPreset (const uint8_t* data, int length, int index);
    void getPreset (uint8_t* output296, int index);
    bool setValue (const uint8_t* value40);
    void getValue (uint8_t* output40);
    bool sendTaggedCommand (int value);
    int queryFlags();

private:
    void freeDeviceList();
    /** Sends the version request to the open device, reads its answer and closes it. */
    juce::String exchangeVersion();

    hid_device_info* deviceList = nullptr;
    hid_device_* device = nullptr;
    DeviceRecord currentDevice;

    JUCE_DECLARE_NON_COPYABLE (HidDeviceAccess)
};
