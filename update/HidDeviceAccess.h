#pragma once

#include <cstdint>

#include <juce_core/juce_core.h>

#include "update/UnitLock.h"

struct hid_device_;
struct hid_device_info;

/** A small object over hidapi: listing and matching the target devices, a device opened
    briefly for the version request, and the maker's tagged command protocol.
    Report buffers given to writeReport are 65 bytes: report ID 0x00, then 64 bytes.
    Answers are read into 64-byte buffers holding the report data only.
    Every call takes the program's hidapi lock (HidLibraryLock.h), so the object may be used
    while the transfer thread runs. At most one device is open at a time; opening another
    closes it. A device is opened only with its unit's lock (UnitLock.h), held until it is
    closed: a unit that another program is updating is never opened, so nothing here writes to
    it. A vendor or product id 0 names no device: hidapi would take it for "any". */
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

    /** Initialises hidapi; a failure shows later as devices that are never found. */
    HidDeviceAccess();
    /** Closes the open device and frees the device list before hidapi is shut down. */
    ~HidDeviceAccess();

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

    /** Opens the first device with the ids for non-blocking reads. False (and no device open)
        when there is none, an id is 0 or it cannot be opened. */
    bool openDevice (uint16_t vendorId, uint16_t productId);
    /** Opens the device at a path as matchDevice reports it, for non-blocking reads. False (and
        no device open) for an empty path or one that cannot be opened. */
    bool openDevicePath (const juce::String& path);
    /** Closes the open device, if any, and gives up its unit's lock. */
    void closeDevice();
    /** True when the last open (openDevice, openDevicePath, openIfPresent and the version
        requests) was refused because another holder had the unit's lock. */
    bool lastOpenFoundBusy() const noexcept { return openFoundBusy; }
    /** hid_write: the bytes written, or -1 when no device is open, data is null, the length is
        negative or the write fails. */
    int writeReport (const uint8_t* data, int length);
    /** Waits up to 500 ms for an input report: its length, 0 when none came, -1 when no device
        is open, the arguments are bad or the read fails. */
    int readReport (uint8_t* buffer, int length);

    /** The version request (report 0x00 'V' 0...) to the first device with the ids; the answer's
        text from its fourth byte. Empty when no device opens (lastOpenFoundBusy tells a busy
        unit) or no answer comes in 500 ms.
        The device is closed afterwards. */
    juce::String readDeviceVersion (uint16_t vendorId, uint16_t productId);
    /** The same to the device at a path (as matchDevice reports it). */
    juce::String readDeviceVersion (const juce::String& devicePath);

    // ---- the rest of the class ------------------------------------------------------------
    /** Every HID device on the system, kept until the next listing or the object's end; null
        when there is none. */
    hid_device_info* enumerateAll();
    /** One line per HID device: "vvvv:pppp manufacturer product" (ids in lower-case hex). */
    juce::StringArray listAllDevices();
    /** The index-th record of the last listing; null past its end or for a negative index. */
    const hid_device_info* deviceAt (int index) const;
    /** 1 a device matches, 0 no device with the ids, -1 devices with the ids but none matches. */
    int matchIds (uint16_t vendorId, uint16_t productId, const juce::String& manufacturer, const juce::String& product);
    /** Opens the first device with the ids (blocking reads) and copies its record. False when
        none is connected (a device open before is then closed), when one is already open (it
        stays open) or when it cannot be opened. */
    bool openIfPresent (uint16_t vendorId, uint16_t productId);
    void setDeviceInfo (const hid_device_info& info);
    void clearDeviceInfo();
    const DeviceRecord& currentDeviceInfo() const { return currentDevice; }
    bool isOpen() const { return device != nullptr; }

    /** hid_send_feature_report / hid_get_feature_report: the bytes moved, or -1 when no device
        is open, the buffer is null, the length is negative or the call fails. */
    int sendFeatureReport (const uint8_t* data, int length);
    int getFeatureReport (uint8_t* buffer, int length);
    /** readReport with its own time-out (-1 waits for ever). */
    int readReportTimeout (uint8_t* buffer, int length, int milliseconds);

    // The tagged command protocol: records with a 16-byte head (tag, uint16 length, uint16
    // index, zeros) travel in frames of 56 bytes, each answered by the device. Write and read
    // failures are not reported: an absent device reads as zero bytes.
    /** Sends a record as frames ('S' 'D' 'f'/'m'/'l'), reading one answer after each; returns 0. */
    int sendFrames (const uint8_t* record, int length);
    /** Asks for a record ('G' 'D' + head) and copies the data of its answers into output, no
        more than fits; returns the bytes copied (0 with no output buffer). */
    int request (const uint8_t* head16, uint8_t* output, int outputSize);
    /** Sends the NAME record (at most 40 bytes of text); returns true. */
    bool setName (const char* text, int length);
    /** The NAME record's text into 40 zeroed bytes (left empty when its length is not 1..39); returns 0. */
    int getName (uint8_t* output40);
    /** Sends a PRES record (280 bytes for index -1, otherwise 40); returns false. */
    bool setPreset (const uint8_t* data, int length, int index);
    /** A PRES record's head and data into output296 (untouched when no answer); prints its bytes. */
    void getPreset (uint8_t* output296, int index);
    /** Sends the 40-byte VALU record; returns true. */
    bool setValue (const uint8_t* value40);
    /** The VALU record's 40 data bytes into output40. */
    void getValue (uint8_t* output40);
    /** Sends an SPRE command with the value as its index and reads one answer; returns true. */
    bool sendTaggedCommand (int value);
    /** Asks for the device's two flags ('G' 'C') and waits for the answer without limit:
        bit 0 and bit 1 as the answer's bytes 8 and 9 are set; -1 when no device is open, or
        hidapi's error when the read fails. */
    int queryFlags();

private:
    void freeDeviceList();
    /** Takes the lock of the unit at path into unitLock; false when the device may not be opened. */
    bool takeUnitLock (const juce::String& path);
    /** Sends the version request to the open device, reads its answer and closes it. */
    juce::String exchangeVersion();

    hid_device_info* deviceList = nullptr;
    hid_device_* device = nullptr;
    DeviceRecord currentDevice;
    orv::UnitLock unitLock; // held while `device` is open
    bool openFoundBusy = false;

    JUCE_DECLARE_NON_COPYABLE (HidDeviceAccess)
};
