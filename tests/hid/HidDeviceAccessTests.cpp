// HidDeviceAccess through the real hidapi-hidraw against simulated devices in a umockdev testbed.
#include <gtest/gtest.h>

#include <thread>

#include "tests/sim/SimulatedDevice.h"
#include "update/HidDeviceAccess.h"

namespace
{
using orv::sim::DeviceIdentity;
using orv::sim::DeviceModel;
using orv::sim::SimulatedDevice;

// Builds the identity of one simulated device. The default product id 0xC157 is the one every
// query below asks for with vendor 0x9527, so giving another id puts that device out of reach of
// those queries.
DeviceIdentity identity (const char* manufacturer, const char* product, uint16_t productId = 0xC157)
{
    DeviceIdentity id;
    id.manufacturer = manufacturer;
    id.product = product;
    id.productId = productId;
    return id;
}

class HidAccess : public ::testing::Test
{
protected:
    // Runs before each test, so no device is added and no HidDeviceAccess call is made without the
    // umockdev testbed in place.
    void SetUp() override { SimulatedDevice::requireTestbed(); }

    // The fixture owns each device through a unique_ptr, so the returned reference stays valid
    // when the vector grows; the device lasts until the fixture is destroyed.
    SimulatedDevice& add (const DeviceIdentity& id)
    {
        devices.push_back (std::make_unique<SimulatedDevice> (std::make_shared<DeviceModel> (id)));
        return *devices.back();
    }

    std::vector<std::unique_ptr<SimulatedDevice>> devices;
    // Declared after devices, so it is destroyed before the simulated devices it may still have
    // open.
    HidDeviceAccess hid;
};

TEST_F (HidAccess, ListsTheDevicesWithTheIdsFilteringOnlyWhenBothFiltersAreGiven)
{
    add (identity ("Orv", "FX Pedal DFU"));
    // A device with both strings empty is listed as a single space, which is the manufacturer, the
    // separating space and the product.
    add (identity ("", ""));
    // Same vendor, other product id: listDevices for 0xC157 never shows it, but listAllDevices
    // does.
    add (identity ("Orv", "Other Product", 0xC158));

    struct Case
    {
        const char* manufacturer;
        const char* product;
        juce::StringArray expected;
    };
    // Filtering happens only when both strings are non-empty, and then the comparison is exact and
    // case-sensitive. "orv" and "FX PEDAL DFU" therefore drop every device, while one empty string
    // keeps both 0xC157 devices.
    const Case cases[] = {
        { "", "", { "Orv FX Pedal DFU", " " } },
        { "Orv", "FX Pedal DFU", { "Orv FX Pedal DFU" } },
        { "orv", "FX Pedal DFU", {} },
        { "Orv", "FX PEDAL DFU", {} },
        { "Orv", "", { "Orv FX Pedal DFU", " " } },
        { "", "nothing like it", { "Orv FX Pedal DFU", " " } },
    };
    for (const auto& c : cases)
    {
        auto lines = hid.listDevices (0x9527, 0xC157, c.manufacturer, c.product);
        // Both lists are sorted before comparing, so the test does not depend on the order in
        // which hidapi enumerates the devices.
        lines.sort (false);
        auto expected = c.expected;
        expected.sort (false);
        EXPECT_EQ (lines, expected) << "filters '" << c.manufacturer << "' '" << c.product << "'";
    }

    // The full list keeps every device, the other product id included.
    const auto all = hid.listAllDevices();
    // Full-list lines start with the vendor and product id in lowercase hex, joined by a colon.
    EXPECT_TRUE (all.contains ("9527:c158 Orv Other Product"));
    EXPECT_TRUE (all.contains ("9527:c157 Orv FX Pedal DFU"));
    // deviceAt counts in the same order as listAllDevices: the last index has a device, and one
    // past the end gives nullptr.
    ASSERT_NE (hid.deviceAt (all.size() - 1), nullptr);
    EXPECT_EQ (hid.deviceAt (all.size()), nullptr);
}

TEST_F (HidAccess, MatchesTheFirstDeviceWhoseStringsAreEqual)
{
    add (identity ("Other", "Thing"));
    add (identity ("Orv", "FX Pedal DFU"));

    struct Case
    {
        uint16_t productId;
        const char* manufacturer;
        const char* product;
        int expected, expectedIds;
        const char* outManufacturer;
        const char* outProduct;
    };
    // matchDevice gives 1 when a device with the ids has matching strings, 2 when devices with the
    // ids exist but none match, and 0 when no device has the ids. matchIds gives 1, -1 and 0 for
    // the same outcomes. "Other"/"Thing" was added first, so it wins whenever either filter is
    // empty.
    const Case cases[] = {
        { 0xC157, "Orv", "FX Pedal DFU", 1, 1, "Orv", "FX Pedal DFU" },
        { 0xC157, "", "FX Pedal DFU", 1, 1, "Other", "Thing" },   // nothing compared: the first
        { 0xC157, "Orv", "", 1, 1, "Other", "Thing" },
        { 0xC157, "Orv", "FX Pedal dfu", 2, -1, "-", "-" },
        { 0xC157, "Thing", "Other", 2, -1, "-", "-" },
        { 0xC158, "Orv", "FX Pedal DFU", 0, 0, "-", "-" },
    };
    for (const auto& c : cases)
    {
        // Preset to "-" so each case shows whether matchDevice wrote the strings; on 0 or 2
        // nothing is written.
        juce::String m ("-"), p ("-");
        EXPECT_EQ (hid.matchDevice (0x9527, c.productId, c.manufacturer, c.product, &m, &p), c.expected)
            << c.manufacturer << "/" << c.product;
        EXPECT_EQ (m, c.outManufacturer);
        EXPECT_EQ (p, c.outProduct);
        EXPECT_EQ (hid.matchIds (0x9527, c.productId, c.manufacturer, c.product), c.expectedIds);
    }
    // The output pointers are optional, and the call works without them.
    EXPECT_EQ (hid.matchDevice (0x9527, 0xC157, "Orv", "FX Pedal DFU"), 1);
}

TEST_F (HidAccess, VersionRequestReadsTheTextAfterThreeBytes)
{
    auto& device = add (identity ("Orv", "FX Pedal DFU"));

    struct Case
    {
        uint8_t prefix[3];
        std::string version;
        juce::String expected;
    };
    // The three leading answer bytes are skipped whatever they hold, and the text starts at the
    // fourth byte. Each answer byte becomes one character, so 0xE9 turns into the character the
    // expected value spells in UTF-8. An empty version gives empty text.
    const Case cases[] = {
        { { 0x56, 0x00, 0xFF }, "1.2.3", "1.2.3" },
        { { 0x31, 0x2E, 0x39 }, "2.0.8.13", "2.0.8.13" },
        { { 0x00, 0x00, 0x00 }, "r\xE9v 7", juce::CharPointer_UTF8 ("r\xc3\xa9v 7") },   // 8-bit text
        { { 0x01, 0x02, 0x03 }, "", "" },
    };
    for (const auto& c : cases)
    {
        // Clears the reports recorded by earlier cases, so reportCount counts only this case's
        // request.
        device.model().clearRecording();
        device.model().setVersionAnswerPrefix (c.prefix[0], c.prefix[1], c.prefix[2]);
        device.model().setVersion (c.version);
        EXPECT_EQ (hid.readDeviceVersion (0x9527, 0xC157), c.expected);

        // Exactly one request went out: 0x00 'V' and zeros.
        std::vector<uint8_t> request (65, 0);
        request[1] = 0x56;
        ASSERT_EQ (device.model().reportCount(), 1u);
        EXPECT_EQ (device.model().reports()[0], request);
        // readDeviceVersion by ids opens the device, asks it and closes it again, leaving nothing
        // open.
        EXPECT_FALSE (hid.isOpen());
    }
}

// Two devices on the same ids whose strings differ, the one the file names enumerated second:
// the path the match gives is that device's, and the version request by path goes there.
TEST_F (HidAccess, MatchGivesThePathOfTheDeviceThatMatchedAndTheVersionRequestAsksIt)
{
    // Both devices share vendor and product id and differ only in the product string.
    auto& first = add (identity ("Orv", "FX Pedal"));
    auto& second = add (identity ("Orv", "FX Pedal DFU"));
    first.model().setVersion ("1.0-first");
    second.model().setVersion ("2.0-second");

    // The setup that matters: by ids alone the first device is the one found.
    juce::String anyPath;
    // Empty filters compare nothing, so the first device enumerated with the ids is the one whose
    // path comes back.
    ASSERT_EQ (hid.matchDevice (0x9527, 0xC157, "", "", nullptr, nullptr, &anyPath), 1);
    ASSERT_EQ (anyPath, juce::String (first.hidrawNode()));

    juce::String path;
    ASSERT_EQ (hid.matchDevice (0x9527, 0xC157, "Orv", "FX Pedal DFU", nullptr, nullptr, &path), 1);
    EXPECT_EQ (path, juce::String (second.hidrawNode()));

    // The path overload opens that exact node, so the answer comes from the second device even
    // though a lookup by ids would have found the first.
    EXPECT_EQ (hid.readDeviceVersion (path), "2.0-second");
    EXPECT_EQ (second.model().versionRequestCount(), 1u);
    // No write reached the first device, so the request was not sent to both.
    EXPECT_EQ (first.model().writeAttempts(), 0u);
    EXPECT_FALSE (hid.isOpen());

    // A path that names no device: nothing is opened, nothing sent.
    EXPECT_EQ (hid.readDeviceVersion (juce::String ("/dev/hidraw-none")), "");
    EXPECT_EQ (hid.readDeviceVersion (juce::String()), "");
    // The single write is the earlier version request; the two failed reads add none.
    EXPECT_EQ (first.model().writeAttempts() + second.model().writeAttempts(), 1u);
    EXPECT_FALSE (hid.isOpen());
}

// hidapi takes a vendor or product id 0 for "any device"; asked about such ids, the class
// must find, list and open nothing rather than whatever is connected.
TEST_F (HidAccess, AnIdZeroNamesNoDevice)
{
    auto& device = add (identity ("Orv", "FX Pedal DFU"));

    struct Case
    {
        uint16_t vendorId, productId;
    };
    const Case cases[] = { { 0, 0 }, { 0, 0xC157 }, { 0x9527, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String::toHexString (c.vendorId) + ":" + juce::String::toHexString (c.productId));
        // Preset so the check below shows that no path is written when the ids contain a zero.
        juce::String path ("-");
        EXPECT_EQ (hid.matchDevice (c.vendorId, c.productId, "", "", nullptr, nullptr, &path), 0);
        EXPECT_EQ (hid.matchDevice (c.vendorId, c.productId, "Orv", "FX Pedal DFU"), 0);
        EXPECT_EQ (path, "-");
        EXPECT_EQ (hid.matchIds (c.vendorId, c.productId, "", ""), 0);
        EXPECT_TRUE (hid.listDevices (c.vendorId, c.productId, "", "").isEmpty());
        EXPECT_FALSE (hid.openDevice (c.vendorId, c.productId));
        EXPECT_FALSE (hid.openIfPresent (c.vendorId, c.productId));
        EXPECT_EQ (hid.readDeviceVersion (c.vendorId, c.productId), "");
        EXPECT_FALSE (hid.isOpen());
    }

    // Across all three cases nothing was ever written to the device, not even by the version
    // request.
    EXPECT_EQ (device.model().writeAttempts(), 0u);
    EXPECT_EQ (hid.matchDevice (0x9527, 0xC157, "Orv", "FX Pedal DFU"), 1);   // the device is there
}

TEST_F (HidAccess, VersionTextFillingTheWholeAnswerEndsInsideTheBuffer)
{
    auto& device = add (identity ("Orv", "FX Pedal DFU"));
    // The device no longer answers, so the only input is the stale report queued below.
    device.model().setAnswersVersion (false);
    orv::sim::InputReport full;
    full.fill ('7');
    // The stale report is all '7' with no zero byte anywhere.
    device.model().addStaleInputReport (full);
    // 61 characters come back, so the text ends at the end of the buffer and does not run past it
    // looking for a terminator.
    EXPECT_EQ (hid.readDeviceVersion (0x9527, 0xC157), juce::String::repeatedString ("7", 61));
}

TEST_F (HidAccess, VersionRequestWithoutAnAnswerOrWithoutTheDevice)
{
    auto& device = add (identity ("Orv", "FX Pedal DFU"));

    // Another product id: nothing is opened, nothing is sent.
    EXPECT_EQ (hid.readDeviceVersion (0x9527, 0xC158), "");
    EXPECT_EQ (device.model().writeAttempts(), 0u);

    // A device that stays silent: empty text after the 500 ms wait.
    device.model().setAnswersVersion (false);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ (hid.readDeviceVersion (0x9527, 0xC157), "");
    // Bounds the elapsed time from below with a margin under the 500 ms wait, so the call did wait
    // for an answer before giving up.
    EXPECT_GE (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (450));
    // The request was still sent once, even though the device stayed silent.
    EXPECT_EQ (device.model().versionRequestCount(), 1u);
    EXPECT_FALSE (hid.isOpen());
}

TEST_F (HidAccess, ReadsAndWritesNeedAnOpenDevice)
{
    add (identity ("Orv", "FX Pedal DFU"));
    uint8_t buffer[65] = {};

    // Every read, write, feature and flags call returns -1 while no device is open. The && chain
    // stops at the first call that does not return -1.
    auto allRefused = [&] {
        return hid.readReport (buffer, 64) == -1 && hid.readReportTimeout (buffer, 64, 10) == -1
               && hid.writeReport (buffer, 65) == -1 && hid.sendFeatureReport (buffer, 65) == -1
               && hid.getFeatureReport (buffer, 65) == -1 && hid.queryFlags() == -1;
    };
    EXPECT_TRUE (allRefused()) << "before openDevice";

    ASSERT_TRUE (hid.openDevice (0x9527, 0xC157));
    // An open device with nothing queued gives 0, not -1, which tells open-but-empty apart from
    // not open.
    EXPECT_EQ (hid.readReport (buffer, 64), 0);   // open, nothing pending
    // The write returns the number of bytes written: report id byte and 64 data bytes, 65 in all.
    EXPECT_EQ (hid.writeReport (buffer, 65), 65);
    hid.closeDevice();
    EXPECT_TRUE (allRefused()) << "after closeDevice";

    // Opening a product id that no device has fails.
    EXPECT_FALSE (hid.openDevice (0x9527, 0x0001));
}

TEST_F (HidAccess, OpenIfPresentCopiesTheRecordAndClosesWhenTheDeviceIsGone)
{
    auto& device = add (identity ("Orv", "FX Pedal DFU"));
    EXPECT_TRUE (hid.openIfPresent (0x9527, 0xC157));
    const auto& record = hid.currentDeviceInfo();
    EXPECT_TRUE (record.valid);
    EXPECT_EQ (record.manufacturer, "Orv");
    EXPECT_EQ (record.product, "FX Pedal DFU");
    // The serial number comes from the simulated device's default identity.
    EXPECT_EQ (record.serialNumber, "0001");
    EXPECT_EQ (record.path, juce::String (device.hidrawNode()));
    // A second call while the device is open returns false but leaves the device open.
    EXPECT_FALSE (hid.openIfPresent (0x9527, 0xC157)) << "already open";
    EXPECT_TRUE (hid.isOpen());

    device.unplug();
    // Once the device is gone, the call returns false and also closes the handle it held.
    EXPECT_FALSE (hid.openIfPresent (0x9527, 0xC157));
    EXPECT_FALSE (hid.isOpen());
    hid.clearDeviceInfo();
    EXPECT_FALSE (hid.currentDeviceInfo().valid);
}

TEST_F (HidAccess, SendFramesCutsARecordInto56ByteFrames)
{
    auto& device = add (identity ("Orv", "FX Pedal DFU"));
    ASSERT_TRUE (hid.openDevice (0x9527, 0xC157));

    std::vector<uint8_t> record (296);
    // Gives each record byte a value derived from its position, wrapping at 256, so a byte placed
    // at the wrong offset shows up.
    for (size_t i = 0; i < record.size(); ++i)
        record[i] = static_cast<uint8_t> (i * 7 + 1);
    // Returns 0 on success. 296 bytes make five full 56-byte frames (280 bytes) and a last frame
    // of 16 bytes.
    EXPECT_EQ (hid.sendFrames (record.data(), static_cast<int> (record.size())), 0);
    hid.closeDevice();

    const auto frames = device.model().reports();
    ASSERT_EQ (frames.size(), 6u);
    // Frame kinds in order: 'f' for the first, 'm' for each middle frame, 'l' for the last.
    const char kinds[] = "fmmmml";
    // The first frame carries 6, equal to the frame count, and the following frames are numbered 1
    // to 5.
    const int numbers[] = { 6, 1, 2, 3, 4, 5 };
    for (size_t k = 0; k < frames.size(); ++k)
    {
        const auto& f = frames[k];
        ASSERT_EQ (f.size(), 65u);
        EXPECT_EQ (f[0], 0x00);
        EXPECT_EQ (f[1], 'S');
        EXPECT_EQ (f[2], 'D');
        EXPECT_EQ (f[3], kinds[k]) << "frame " << k;
        EXPECT_EQ (f[4], 0x00);
        // Bytes 5 to 7 hold the frame number as a 24-bit big-endian value.
        EXPECT_EQ ((f[5] << 16) | (f[6] << 8) | f[7], numbers[k]) << "frame " << k;
        // Byte 8 holds the count of data bytes that follow from byte 9: 56 in each full frame and
        // 296 - 5 * 56 = 16 in the last.
        const size_t count = k < 5 ? 56 : 16;
        EXPECT_EQ (f[8], count);
        EXPECT_TRUE (std::equal (f.begin() + 9, f.begin() + 9 + static_cast<long> (count),
                                 record.begin() + static_cast<long> (k * 56)))
            << "frame " << k;
    }
}

TEST_F (HidAccess, RequestGathersAnswersAt56ByteStepsAndKeepsNamesInBounds)
{
    auto& device = add (identity ("Orv", "FX Pedal DFU"));
    device.model().setAnswersVersion (false);

    // Two answers of a "NAME" record: head (length 5) then "Pedal", split over the answers.
    orv::sim::InputReport first {}, second {};
    // Both answers declare two answers in all and carry 56 data bytes (byte 7), which start at
    // byte 8.
    for (auto* a : { &first, &second })
    {
        (*a)[6] = 2;   // answer count, 24-bit big-endian in bytes 4..6
        (*a)[7] = 56;
    }
    const uint8_t head[] = { 'N', 'A', 'M', 'E', 5, 0, 0, 0 };
    // The answer's data begins with the record head: the tag, then the name length 5. The name
    // itself starts 16 bytes into the data.
    std::copy (std::begin (head), std::end (head), first.begin() + 8);
    const char name[] = "Pedal";
    std::copy (name, name + 5, first.begin() + 8 + 16);
    // The second answer carries only 3 data bytes, and the first of them is 0xAA.
    second[7] = 3;
    second[8] = 0xAA;
    device.model().addStaleInputReport (first);
    device.model().addStaleInputReport (second);

    ASSERT_TRUE (hid.openDevice (0x9527, 0xC157));
    // Filled with 0xEE so any byte the request writes past its given size shows up.
    uint8_t output[120];
    std::fill (std::begin (output), std::end (output), 0xEE);
    uint8_t requestHead[16] = { 'N', 'A', 'M', 'E' };
    // Answer data is placed at 56-byte steps: data offset 16 of the first answer lands at
    // output[16], and the second answer starts at output[56].
    EXPECT_EQ (hid.request (requestHead, output, 58), 58);   // 56 + 2 of the second answer's 3
    EXPECT_EQ (output[16], 'P');
    EXPECT_EQ (output[56], 0xAA);
    EXPECT_EQ (output[58], 0xEE) << "written beyond the output";

    const auto sent = device.model().reports();
    ASSERT_EQ (sent.size(), 1u);
    // The request goes out as one 'G','D' report whose 16-byte head starts at byte 9, the same
    // offset as frame data.
    EXPECT_EQ (sent[0][1], 'G');
    EXPECT_EQ (sent[0][2], 'D');
    EXPECT_TRUE (std::equal (requestHead, requestHead + 16, sent[0].begin() + 9));

    // The same two answers are queued again, because the request above used them up.
    device.model().addStaleInputReport (first);
    device.model().addStaleInputReport (second);
    uint8_t name40[40];
    std::fill (std::begin (name40), std::end (name40), 0xEE);
    // getName returns 0 and copies the 5 name bytes of the answer, ending them with a zero. The
    // last of the 40 bytes is also zero, so the name stays inside its 40 bytes.
    EXPECT_EQ (hid.getName (name40), 0);
    EXPECT_STREQ (reinterpret_cast<const char*> (name40), "Pedal");
    EXPECT_EQ (name40[39], 0);

    // An answer count far beyond the output: only the answers that fit are waited for.
    orv::sim::InputReport boastful {};
    // Bytes 4 to 6 set to 0xFF declare 16,777,215 answers.
    boastful[4] = boastful[5] = boastful[6] = 0xFF;
    boastful[7] = 56;
    device.model().addStaleInputReport (boastful);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ (hid.request (requestHead, output, 100), 100);
    EXPECT_EQ (output[100], 0xEE) << "written beyond the output";
    // The call returns in well under three seconds instead of waiting for every declared answer.
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (3));
    hid.closeDevice();
}

TEST_F (HidAccess, TaggedRecordsStayWithinTheirSize)
{
    auto& device = add (identity ("Orv", "FX Pedal DFU"));
    ASSERT_TRUE (hid.openDevice (0x9527, 0xC157));
    const std::string longName (100, 'n');
    // 100 name bytes are offered, more than the name record holds.
    EXPECT_TRUE (hid.setName (longName.data(), static_cast<int> (longName.size())));
    std::vector<uint8_t> preset (400, 0x11);
    EXPECT_FALSE (hid.setPreset (preset.data(), static_cast<int> (preset.size()), 3));
    hid.closeDevice();

    const auto sent = device.model().reports();
    // One frame for the name record and six for the preset: 16 head bytes plus 280 data bytes is
    // 296, split as in the frame test above.
    ASSERT_EQ (sent.size(), 1u + 6u);
    // The name record: one first frame, the length field cut to the 40 bytes the record has.
    EXPECT_EQ (sent[0][3], 'f');
    // 56 data bytes: the 16-byte head plus the 40 name bytes.
    EXPECT_EQ (sent[0][8], 56);
    EXPECT_EQ (std::string (sent[0].begin() + 9, sent[0].begin() + 13), "NAME");
    EXPECT_EQ (sent[0][9 + 4], 40);
    // Bytes 25 to 64 are exactly 40 bytes, so all of them are 'n' and the other 60 name bytes were
    // not sent.
    EXPECT_EQ (std::count (sent[0].begin() + 9 + 16, sent[0].end(), 'n'), 40);
    // The preset record: index 3 gives the length field 40; 280 data bytes, the rest dropped.
    EXPECT_EQ (std::string (sent[1].begin() + 9, sent[1].begin() + 13), "PRES");
    // Byte 6 of the head carries the preset index, 3.
    EXPECT_EQ (sent[1][9 + 4], 40);
    EXPECT_EQ (sent[1][9 + 6], 3);
    EXPECT_EQ (sent[6][8], 16);
    // The last data byte of the last frame still holds preset data, so the record is filled to its
    // full 280 bytes.
    EXPECT_EQ (sent[6][9 + 15], 0x11);
}

} // namespace
