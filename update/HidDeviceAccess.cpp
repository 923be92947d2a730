/*
 * Wraps hidapi for a program whose library state is shared process-wide, and every hidapi call
 * here is made while holding the recursive hidapi lock. Because the lock is recursive, callers
 * such as readDeviceVersion can take it again around a whole request and answer. Listings are kept
 * in deviceList until the next listing or destruction, while matching and opening enumerate
 * short-lived lists of their own. A device is opened only after its unit's lock has been taken on
 * the device's path, and closeDevice gives that lock back after hid_close. The tagged protocol
 * builds 16-byte record heads with writeHead, sends records in 56-byte frames through sendFrames
 * and gathers answers through request, each step being one writeReport followed by one readReport.
 */
#include "update/HidDeviceAccess.h"
#include "update/UnitMatch.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "update/FirmwareLayout.h"
#include "text/HexText.h"
#include "update/HidLibraryLock.h"
#include "text/PrintableText.h"

namespace
{
namespace fw = orv::firmware;
// A written report starts with a report ID byte and an answer does not, so a field at index i of a
// sent frame sits at index i-1 of an answer: the frame count at bytes 5..7 of a frame is read from
// bytes 4..6 of an answer.
constexpr int reportSize = fw::reportSize;
constexpr int answerSize = fw::inputReportSize;
// Each readReport waits at most this long for one answer.
constexpr int answerTimeoutMs = 500;
// Payload bytes per frame: a written frame holds them from index 9, an answer from index 8.
constexpr int frameDataBytes = 56;
constexpr int recordHeadBytes = 16;
// Size of the answer buffers in getName, getPreset and getValue; request reads no more answers
// than fit, 293 for 16384 bytes.
constexpr int requestAnswerBufferSize = 16384;

juce::String fromWide (const wchar_t* text)
{
    // Null manufacturer, product or serial strings from hidapi become empty strings.
    return text != nullptr ? juce::String (text) : juce::String();
}

// The devices send 8-bit text, one byte per character (0x80..0xFF are U+0080..U+00FF).
juce::String fromBytes (const uint8_t* bytes, size_t maxLength)
{
    juce::String text;
    // Stops at the first zero byte or after maxLength bytes, whichever comes first; each byte
    // becomes the code point of the same value.
    for (size_t i = 0; i < maxLength && bytes[i] != 0; ++i)
        text += juce::String::charToString (static_cast<juce::juce_wchar> (bytes[i]));
    return text;
}

// Writes the low 24 bits, most significant first: 6 becomes 00 00 06 and 300 becomes 00 01 2C.
void put24BigEndian (uint8_t* at, int value)
{
    at[0] = static_cast<uint8_t> ((value >> 16) & 0xFF);
    at[1] = static_cast<uint8_t> ((value >> 8) & 0xFF);
    at[2] = static_cast<uint8_t> (value & 0xFF);
}

int get24BigEndian (const uint8_t* at)
{
    // Reverse of put24BigEndian: bytes 00 01 2C give 300.
    return (at[0] << 16) | (at[1] << 8) | at[2];
}

void put16LittleEndian (uint8_t* at, int value)
{
    // Low byte first: 280 becomes 18 01.
    at[0] = static_cast<uint8_t> (value & 0xFF);
    at[1] = static_cast<uint8_t> ((value >> 8) & 0xFF);
}

// A 16-byte record head: tag, length and index (little-endian), eight zero bytes.
void writeHead (uint8_t* head, const char* tag, int length, int index)
{
    // Exactly four bytes of tag are copied. Values above 65535 keep their low 16 bits, and an
    // index of -1 is written as FF FF.
    std::memset (head, 0, recordHeadBytes);
    std::memcpy (head, tag, 4);
    put16LittleEndian (head + 4, length);
    put16LittleEndian (head + 6, index);
}

// hidapi takes a vendor or product id 0 as "any": asked about a file naming id 0, it would
// find, match and open whatever device is connected. No device has the id 0.
bool namesADevice (uint16_t vendorId, uint16_t productId)
{
    return vendorId != 0 && productId != 0;
}

bool isTheFilesUnit (const hid_device_info& d, const juce::String& manufacturer, const juce::String& product)
{
    // True when the device's own manufacturer and product strings satisfy the given strings under
    // fw::isFilesUnit.
    return fw::isFilesUnit (manufacturer, product, fromWide (d.manufacturer_string), fromWide (d.product_string));
}
} // namespace

HidDeviceAccess::HidDeviceAccess()
{
    orv::HidLibraryGuard guard (orv::hidLibraryLock());
    hid_init();
}

HidDeviceAccess::~HidDeviceAccess()
{
    orv::HidLibraryGuard guard (orv::hidLibraryLock());
    if (device != nullptr)
        hid_close (device);
    device = nullptr;
    unitLock.release();
    freeDeviceList();
    hid_exit();
}

void HidDeviceAccess::freeDeviceList()
{
    orv::HidLibraryGuard guard (orv::hidLibraryLock());
    if (deviceList != nullptr)
        hid_free_enumeration (deviceList);
    deviceList = nullptr;
}

//==============================================================================
int HidDeviceAccess::matchDevice (uint16_t vendorId, uint16_t productId, const juce::String& manufacturer,
                                  const juce::String& product, juce::String* outManufacturer, juce::String* outProduct,
                                  juce::String* outPath)
{
    if (! namesADevice (vendorId, productId))
        return 0;

    // The lock spans both the enumeration and its freeing, so a hid_exit on another thread cannot
    // come in between.
    orv::HidLibraryGuard guard (orv::hidLibraryLock());
    auto* list = hid_enumerate (vendorId, productId);
    if (list == nullptr)
        return 0;

    // A non-null list means devices with the ids exist, so the result starts at 2 and drops to 1
    // only on a match; the first match wins.
    int result = 2;
    for (auto* d = list; d != nullptr; d = d->next)
    {
        if (! isTheFilesUnit (*d, manufacturer, product))
            continue;
        result = 1;
        if (outManufacturer != nullptr)
            *outManufacturer = fromWide (d->manufacturer_string);
        if (outProduct != nullptr)
            *outProduct = fromWide (d->product_string);
        if (outPath != nullptr)
            *outPath = d->path != nullptr ? juce::String (juce::CharPointer_UTF8 (d->path)) : juce::String();
        break;
    }
    // Freed only after the strings are copied out, since the record's strings point into the list.
    hid_free_enumeration (list);
    return result;
}

juce::StringArray HidDeviceAccess::listDevices (uint16_t vendorId, uint16_t productId,
                                                const juce::String& manufacturerFilter,
                                                const juce::String& productFilter)
{
    orv::HidLibraryGuard guard (orv::hidLibraryLock());
    juce::StringArray lines;
    // The earlier listing is freed even when the ids are refused, so an id of 0 also leaves
    // deviceList null.
    freeDeviceList();

    if (! namesADevice (vendorId, productId))
        return lines;

    // All devices are listed and then filtered here, and the whole list is kept in deviceList.
    // Skipped devices still count in deviceAt, so a line's position need not equal its deviceAt
    // index.
    deviceList = hid_enumerate (0, 0);

    for (auto* d = deviceList; d != nullptr; d = d->next)
    {
        if (d->vendor_id != vendorId || d->product_id != productId)
            continue;
        if (! isTheFilesUnit (*d, manufacturerFilter, productFilter))
            continue;
        lines.add (orv::printable (fromWide (d->manufacturer_string) + " " + fromWide (d->product_string)));
    }
    return lines;
}

bool HidDeviceAccess::openDevice (uint16_t vendorId, uint16_t productId)
{
    orv::HidLibraryGuard guard (orv::hidLibraryLock());
    // One open device at a time: a handle opened before would be lost otherwise.
    closeDevice();
    // Cleared first so that lastOpenFoundBusy describes only this attempt.
    openFoundBusy = false;
    if (! namesADevice (vendorId, productId))
        return false;

    // What hid_open does (the first device with the ids), by way of its path: the unit's lock is
    // taken on the path before the device is opened.
    juce::String path;
    // Only the list's first record is used; when there is none or it has no path, path stays empty
    // and openDevicePath returns false.
    if (auto* list = hid_enumerate (vendorId, productId))
    {
        if (list->path != nullptr)
            path = juce::String (juce::CharPointer_UTF8 (list->path));
        hid_free_enumeration (list);
    }
    return openDevicePath (path);
}

bool HidDeviceAccess::openDevicePath (const juce::String& path)
{
    orv::HidLibraryGuard guard (orv::hidLibraryLock());
    closeDevice();
    openFoundBusy = false;
    // The unit's lock comes before hid_open_path: a unit held elsewhere is never opened, and
    // openFoundBusy stays as takeUnitLock set it.
    if (path.isEmpty() || ! takeUnitLock (path))
        return false;
    device = hid_open_path (path.toRawUTF8());
    if (device == nullptr)
    {
        // The lock taken for a device that failed to open is given back at once, so unitLock is
        // held only while device is non-null.
        unitLock.release();
        return false;
    }
    // readReport and queryFlags pass their own time-outs to hid_read_timeout.
    hid_set_nonblocking (device, 1);
    return true;
}

bool HidDeviceAccess::takeUnitLock (const juce::String& path)
{
    unitLock = orv::UnitLock (path);
    // Set before the verdict, so a refusal caused by another holder stays visible after the open
    // returns false.
    openFoundBusy = unitLock.isBusy();
    return unitLock.permitsOpening();
}

void HidDeviceAccess::closeDevice()
{
    orv::HidLibraryGuard guard (orv::hidLibraryLock());
    if (device != nullptr)
        hid_close (device);
    device = nullptr;
    // Only once the device is closed may another program write to it.
    unitLock.release();
}

int HidDeviceAccess::writeReport (const uint8_t* data, int length)
{
    orv::HidLibraryGuard guard (orv::hidLibraryLock());
    // A negative length is refused before the cast to size_t, where it would turn into a huge
    // size.
    if (device == nullptr || data == nullptr || length < 0)
        return -1;
    return hid_write (device, data, static_cast<size_t> (length));
}

int HidDeviceAccess::readReport (uint8_t* buffer, int length)
{
    return readReportTimeout (buffer, length, answerTimeoutMs);
}

int HidDeviceAccess::readReportTimeout (uint8_t* buffer, int length, int milliseconds)
{
    orv::HidLibraryGuard guard (orv::hidLibraryLock());
    if (device == nullptr || buffer == nullptr || length < 0)
        return -1;
    return hid_read_timeout (device, buffer, static_cast<size_t> (length), milliseconds);
}

juce::String HidDeviceAccess::readDeviceVersion (uint16_t vendorId, uint16_t productId)
{
    // The lock stays held through the answer's wait: the transfer thread's hid_exit must not
    // run between the request and the read of its answer.
    orv::HidLibraryGuard guard (orv::hidLibraryLock());
    // The result is not checked. With nothing open, exchangeVersion's write and read both return
    // -1, so the version stays empty and closeDevice only releases the unit lock.
    openDevice (vendorId, productId);
    return exchangeVersion();
}

juce::String HidDeviceAccess::readDeviceVersion (const juce::String& devicePath)
{
    orv::HidLibraryGuard guard (orv::hidLibraryLock());
    // As above, a failed open yields an empty version.
    openDevicePath (devicePath);
    return exchangeVersion();
}

juce::String HidDeviceAccess::exchangeVersion()
{
    orv::HidLibraryGuard guard (orv::hidLibraryLock());
    juce::String version;

    uint8_t buffer[reportSize] = {};
    // Only the command byte is set; report ID byte 0 and the rest of the request stay zero.
    buffer[fw::reportByte::command] = fw::versionCommand;
    writeReport (buffer, reportSize);
    // Byte 64 is never read into, so the text always ends inside the buffer.
    if (readReport (buffer, answerSize) > 0)
        version = fromBytes (buffer + fw::answerByte::versionText, reportSize - fw::answerByte::versionText);

    // Closed whether or not an answer came, so a version request leaves no device open.
    closeDevice();
    return version;
}

//==============================================================================
hid_device_info* HidDeviceAccess::enumerateAll()
{
    orv::HidLibraryGuard guard (orv::hidLibraryLock());
    // The previous listing is freed first, so pointers taken from it, including those from
    // deviceAt, are invalid after this call.
    freeDeviceList();
    deviceList = hid_enumerate (0, 0);
    return deviceList;
}

juce::StringArray HidDeviceAccess::listAllDevices()
{
    orv::HidLibraryGuard guard (orv::hidLibraryLock());
    juce::StringArray lines;
    // No filtering here, so line n describes the same device that deviceAt (n) returns until the
    // next listing.
    for (auto* d = enumerateAll(); d != nullptr; d = d->next)
        lines.add (orv::hexId (d->vendor_id) + ":" + orv::hexId (d->product_id) + " " +
                   fromWide (d->manufacturer_string) + " " + fromWide (d->product_string));
    return lines;
}

const hid_device_info* HidDeviceAccess::deviceAt (int index) const
{
    // Takes no lock and calls no hidapi function. It only walks deviceList, and an index at or
    // past the end runs off the list and yields null.
    if (index < 0)
        return nullptr;
    auto* d = deviceList;
    for (int i = 0; d != nullptr && i < index; ++i)
        d = d->next;
    return d;
}

int HidDeviceAccess::matchIds (uint16_t vendorId, uint16_t productId, const juce::String& manufacturer,
                               const juce::String& product)
{
    const int result = matchDevice (vendorId, productId, manufacturer, product);
    // 0 and 1 pass through unchanged; 2 (ids present, strings not matching) becomes -1.
    return result == 2 ? -1 : result;
}

bool HidDeviceAccess::openIfPresent (uint16_t vendorId, uint16_t productId)
{
    orv::HidLibraryGuard guard (orv::hidLibraryLock());
    // deviceList is replaced by a listing of just these ids, so an earlier enumerateAll result is
    // lost.
    freeDeviceList();
    deviceList = namesADevice (vendorId, productId) ? hid_enumerate (vendorId, productId) : nullptr;

    if (deviceList == nullptr)
    {
        // With no device on these ids, a device opened earlier is closed too, whatever its ids.
        closeDevice();
        return false;
    }
    // When a device is already open, this returns false and keeps that device, though deviceList
    // now holds the new listing.
    if (device != nullptr)
        return false;

    // Opened by path, so that the record copied is the one of the device opened; blocking reads.
    const auto path = juce::String (juce::CharPointer_UTF8 (deviceList->path != nullptr ? deviceList->path : ""));
    openFoundBusy = false;
    if (path.isEmpty() || ! takeUnitLock (path))
        return false;
    // hid_set_nonblocking is not called on this handle, which is why its reads block.
    device = hid_open_path (deviceList->path);
    if (device == nullptr)
    {
        unitLock.release();
        return false;
    }
    // Copies the record at deviceList's head, which is the device whose path was just opened.
    setDeviceInfo (*deviceList);
    return true;
}

void HidDeviceAccess::setDeviceInfo (const hid_device_info& info)
{
    // Copied into juce::String so the record outlives the enumeration it came from.
    currentDevice.path = juce::String::fromUTF8 (info.path != nullptr ? info.path : "");
    currentDevice.vendorId = info.vendor_id;
    currentDevice.productId = info.product_id;
    currentDevice.serialNumber = fromWide (info.serial_number);
    currentDevice.releaseNumber = info.release_number;
    currentDevice.manufacturer = fromWide (info.manufacturer_string);
    currentDevice.product = fromWide (info.product_string);
    currentDevice.usagePage = info.usage_page;
    currentDevice.usage = info.usage;
    currentDevice.interfaceNumber = info.interface_number;
    currentDevice.valid = true;
}

void HidDeviceAccess::clearDeviceInfo()
{
    // Back to the defaults: valid false, interfaceNumber -1, ids zero and strings empty.
    currentDevice = DeviceRecord();
}

int HidDeviceAccess::sendFeatureReport (const uint8_t* data, int length)
{
    orv::HidLibraryGuard guard (orv::hidLibraryLock());
    if (device == nullptr || data == nullptr || length < 0)
        return -1;
    return hid_send_feature_report (device, data, static_cast<size_t> (length));
}

int HidDeviceAccess::getFeatureReport (uint8_t* buffer, int length)
{
    orv::HidLibraryGuard guard (orv::hidLibraryLock());
    if (device == nullptr || buffer == nullptr || length < 0)
        return -1;
    return hid_get_feature_report (device, buffer, static_cast<size_t> (length));
}

//==============================================================================
int HidDeviceAccess::sendFrames (const uint8_t* record, int length)
{
    orv::HidLibraryGuard guard (orv::hidLibraryLock());
    if (record == nullptr || length <= 0)
        return 0;

    // Ceiling division: 296 bytes give (296 + 55) / 56 = 6 frames, and 56 bytes give 1.
    const int frames = (length + frameDataBytes - 1) / frameDataBytes;
    uint8_t report[reportSize];
    uint8_t answer[answerSize];
    for (int k = 0; k < frames; ++k)
    {
        // Only the bytes the record has are sent: the last frame may be short.
        const int count = std::min (frameDataBytes, length - k * frameDataBytes);
        // Zeroing leaves byte 0 as report ID 0 and byte 4 as zero.
        std::memset (report, 0, sizeof (report));
        report[1] = 'S';
        report[2] = 'D';
        // The first frame is 'f' even when it is the only one, so a one-frame record never carries
        // 'l'.
        report[3] = k == 0 ? 'f' : (k == frames - 1 ? 'l' : 'm');
        // The first frame carries the total frame count and later frames carry their own index:
        // for 6 frames the values are 6, 1, 2, 3, 4, 5.
        put24BigEndian (report + 5, k == 0 ? frames : k);
        // For a 296-byte record, the last frame holds 296 - 5 * 56 = 16 bytes.
        report[8] = static_cast<uint8_t> (count);
        std::memcpy (report + 9, record + k * frameDataBytes, static_cast<size_t> (count));
        writeReport (report, reportSize);
        // The answer is read and then ignored; a missing answer only costs the time-out, and the
        // loop goes on.
        readReport (answer, answerSize);
    }
    return 0;
}

int HidDeviceAccess::request (const uint8_t* head16, uint8_t* output, int outputSize)
{
    orv::HidLibraryGuard guard (orv::hidLibraryLock());
    // Zero-initialised, so a null head16 sends an all-zero head.
    uint8_t report[reportSize] = {};
    report[1] = 'G';
    report[2] = 'D';
    if (head16 != nullptr)
        std::memcpy (report + 9, head16, recordHeadBytes);
    writeReport (report, reportSize);

    uint8_t answer[answerSize] = {};
    readReport (answer, answerSize);
    // The first answer carries the total number of answers at bytes 4..6 and is also the first
    // data answer: byte 7 is its data length and its data starts at byte 8.
    const int answers = get24BigEndian (answer + 4);
    // The first answer is read even without an output buffer, so it is taken from the device
    // before 0 is returned.
    if (output == nullptr || outputSize <= 0)
        return 0;

    // Answers whose data would land beyond the output are not asked for: a count the device
    // got wrong must not keep the caller reading for hours.
    const int fitting = (outputSize + frameDataBytes - 1) / frameDataBytes;
    int received = 0;
    // For 16384 output bytes, fitting is (16384 + 55) / 56 = 293, so at most 293 answers are used
    // whatever count the device gives.
    for (int k = 0; k < std::min (answers, fitting); ++k)
    {
        if (k > 0)
            readReport (answer, answerSize); // on a time-out the previous answer stays
        // Answer k's data goes at k * 56 whatever earlier answers held, so a short answer leaves
        // the rest of its slot untouched.
        const int offset = k * frameDataBytes;
        // Three limits apply: the length the answer states, the bytes after its 8-byte prefix and
        // the room left. For answer 292 of a 16384-byte output, the room left is 16384 - 16352 =
        // 32 bytes.
        const int count = std::min ({ static_cast<int> (answer[7]), answerSize - 8, outputSize - offset });
        std::memcpy (output + offset, answer + 8, static_cast<size_t> (count));
        received += count;
    }
    return received;
}

bool HidDeviceAccess::setName (const char* text, int length)
{
    // One frame: a 16-byte head plus 40 bytes of text, with the bytes past the text left zero.
    uint8_t record[frameDataBytes] = {};
    // Lengths outside 0..40 are clamped, so 50 sends 40 bytes; a null text sends length 0.
    const int n = text != nullptr ? juce::jlimit (0, 40, length) : 0;
    writeHead (record, "NAME", n, 0);
    if (n > 0)
        std::memcpy (record + recordHeadBytes, text, static_cast<size_t> (n));
    // All 56 bytes go out as a single frame, whatever n is.
    sendFrames (record, frameDataBytes);
    return true;
}

int HidDeviceAccess::getName (uint8_t* output40)
{
    uint8_t head[recordHeadBytes];
    writeHead (head, "NAME", 0, 0);
    std::vector<uint8_t> answer (requestAnswerBufferSize, 0);
    // The answer's data begins with the answered record's own head, so its length field is at
    // bytes 4..5 and the text starts at byte 16.
    request (head, answer.data(), requestAnswerBufferSize);

    std::memset (output40, 0, 40);
    const int length = answer[4] | (answer[5] << 8);
    // Copying at most 39 bytes leaves at least one zero at the end of the 40; a length of 0 or
    // above 39 leaves all 40 bytes zero.
    if (length >= 1 && length <= 39)
        std::memcpy (output40, answer.data() + recordHeadBytes, static_cast<size_t> (length));
    return 0;
}

bool HidDeviceAccess::setPreset (const uint8_t* data, int length, int index)
{
    // A 16-byte head plus 280 data bytes.
    constexpr int recordBytes = 296;
    uint8_t record[recordBytes] = {};
    // Index -1 announces 280 data bytes and is written as FF FF; any other index announces 40. All
    // 296 bytes are sent either way, as 6 frames.
    writeHead (record, "PRES", index == -1 ? 280 : 40, index);
    if (data != nullptr)
        std::memcpy (record + recordHeadBytes, data,
                     static_cast<size_t> (juce::jlimit (0, recordBytes - recordHeadBytes, length)));
    sendFrames (record, recordBytes);
    return false;
}

void HidDeviceAccess::getPreset (uint8_t* output296, int index)
{
    uint8_t head[recordHeadBytes];
    writeHead (head, "PRES", 0, index);
    std::vector<uint8_t> answer (requestAnswerBufferSize, 0);
    const int received = request (head, answer.data(), requestAnswerBufferSize);

    // More than a bare head must arrive; otherwise output296 is not written.
    if (received > recordHeadBytes)
    {
        // The announced length is capped at 280. Bytes beyond what was received come from the
        // zero-filled buffer.
        const int length = answer[4] | (answer[5] << 8);
        std::memcpy (output296, answer.data(), recordHeadBytes);
        std::memcpy (output296 + recordHeadBytes, answer.data() + recordHeadBytes,
                     static_cast<size_t> (std::min (length, 280)));
    }
    // Prints every received byte to standard output as two hex digits.
    for (int i = 0; i < received; ++i)
        std::printf ("%02x ", answer[static_cast<size_t> (i)]);
    std::printf ("\n");
}

bool HidDeviceAccess::setValue (const uint8_t* value40)
{
    uint8_t record[frameDataBytes] = {};
    // Always announces 40 bytes; a null value40 sends 40 zeros.
    writeHead (record, "VALU", 40, 0);
    if (value40 != nullptr)
        std::memcpy (record + recordHeadBytes, value40, 40);
    sendFrames (record, frameDataBytes);
    return true;
}

void HidDeviceAccess::getValue (uint8_t* output40)
{
    uint8_t head[recordHeadBytes];
    writeHead (head, "VALU", 0, 0);
    std::vector<uint8_t> answer (requestAnswerBufferSize, 0);
    request (head, answer.data(), requestAnswerBufferSize);
    // Copied without checking how much came back, so with no answer the 40 bytes are zeros from
    // the buffer.
    std::memcpy (output40, answer.data() + recordHeadBytes, 40);
}

bool HidDeviceAccess::sendTaggedCommand (int value)
{
    orv::HidLibraryGuard guard (orv::hidLibraryLock());
    // Byte 1 is 'C' and byte 2 stays zero; the SPRE head starts at byte 9, as in a data frame,
    // with value as its index.
    uint8_t report[reportSize] = {};
    report[1] = 'C';
    writeHead (report + 9, "SPRE", 0, value);
    writeReport (report, reportSize);
    uint8_t answer[answerSize];
    // The answer is read and then ignored.
    readReport (answer, answerSize);
    return true;
}

int HidDeviceAccess::queryFlags()
{
    orv::HidLibraryGuard guard (orv::hidLibraryLock());
    if (device == nullptr)
        return -1;
    uint8_t report[reportSize] = {};
    report[1] = 'G';
    report[2] = 'C';
    writeReport (report, reportSize);

    uint8_t answer[answerSize] = {};
    // A time-out of -1 waits without limit while holding the hidapi lock, so hidapi calls on other
    // threads wait as well until the device answers.
    const int n = hid_read_timeout (device, answer, answerSize, -1);
    if (n < 0)
        return n;
    // Answer bytes 8 and 9 map to bits 0 and 1: bytes 00 05 give 2, and 07 01 give 3.
    return (answer[8] != 0 ? 1 : 0) | (answer[9] != 0 ? 2 : 0);
}
