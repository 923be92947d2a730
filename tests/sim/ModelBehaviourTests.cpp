// The simulated device seen through the hidapi C API. This file is compiled twice: against the
// link-time stand-in and against the real hidapi-hidraw with a umockdev testbed, so both forms
// must show the same device.
#include <gtest/gtest.h>
#include <hidapi/hidapi.h>

#include <cwchar>
#include <thread>

#include "tests/sim/Transport.h"

namespace orv::sim
{
namespace
{
using Report65 = std::array<uint8_t, 65>;

// Byte 0 is the report ID, byte 1 the firmware command, byte 2 the chunk index, and bytes 3 and 4
// stay zero. Bytes 5 to 64 hold the 60-byte payload, computed as seed * 31 + i and wrapped to 8
// bits. For example, seed 1 gives byte 5 = 36. Only these 60 bytes count toward the firmware
// stream.
Report65 firmwareReport (uint8_t chunk, uint8_t seed)
{
    Report65 r {};
    r[1] = DeviceModel::firmwareCommand;
    r[2] = chunk;
    for (size_t i = 5; i < r.size(); ++i)
        r[i] = static_cast<uint8_t> (seed * 31 + i);
    return r;
}

class SimulatedDeviceBehaviour : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A null transport means the device cannot be simulated here, so the test is skipped
        // rather than failed.
        transport = makeTestTransport();
        if (transport == nullptr)
            GTEST_SKIP() << "no simulated bus on this machine";
    }

    hid_device* attachAndOpen (const std::shared_ptr<DeviceModel>& model)
    {
        // The model must be attached and settled before hid_open can see it. Failures are only
        // recorded as expectations, so callers must check the handle for null themselves.
        transport->attach (model);
        EXPECT_TRUE (transport->settle (*model, 2000));
        auto* h = hid_open (model->identity().vendorId, model->identity().productId, nullptr);
        EXPECT_NE (h, nullptr) << "hid_open: " << hid_error (nullptr);
        return h;
    }

    std::unique_ptr<TestTransport> transport;
};

// Each program names the suite after its transport, so the ctest names stay apart.
using ORV_SIM_SUITE = SimulatedDeviceBehaviour;

TEST_F (ORV_SIM_SUITE, EnumeratesWithItsStringsAndAnswersTheVersionRequest)
{
    DeviceIdentity id;
    id.manufacturer = "Maker Ltd";
    id.product = "Some Pedal";
    auto model = std::make_shared<DeviceModel> (id);
    model->setVersion ("2.4.6");
    // The answer starts with these three bytes, and the version text follows from offset 3 with a
    // terminating zero.
    model->setVersionAnswerPrefix (0xA1, 0x00, 0xFF);
    auto* h = attachAndOpen (model);
    ASSERT_NE (h, nullptr);

    // These are the ids the model presents. Exactly one device must be listed.
    auto* list = hid_enumerate (0x9527, 0xC157);
    ASSERT_NE (list, nullptr);
    EXPECT_STREQ (list->manufacturer_string, L"Maker Ltd");
    EXPECT_STREQ (list->product_string, L"Some Pedal");
    EXPECT_EQ (list->next, nullptr);
    hid_free_enumeration (list);

    Report65 request {};
    request[1] = 0x56;
    // The write counts all 65 bytes including the leading report ID. The answer is read back as 64
    // bytes with the prefix at index 0.
    ASSERT_EQ (hid_write (h, request.data(), request.size()), 65);

    uint8_t answer[64] = {};
    ASSERT_EQ (hid_read_timeout (h, answer, sizeof (answer), 500), 64);
    EXPECT_EQ (answer[0], 0xA1);
    EXPECT_EQ (answer[1], 0x00);
    EXPECT_EQ (answer[2], 0xFF);
    EXPECT_STREQ (reinterpret_cast<const char*> (answer + 3), "2.4.6");

    ASSERT_EQ (model->reportCount(), 1u);
    // The recorded report keeps the leading zero ID byte, so it equals the whole 65-byte request.
    EXPECT_EQ (model->reports()[0], Bytes (request.begin(), request.end()));
    EXPECT_EQ (model->versionRequestCount(), 1u);
    EXPECT_EQ (model->firmwareReportCount(), 0u);

    // Only one answer per request.
    EXPECT_EQ (hid_read_timeout (h, answer, sizeof (answer), 100), 0);
    hid_close (h);
}

TEST_F (ORV_SIM_SUITE, StaleReportsAreReadableFromTheStartOnePerRead)
{
    auto model = std::make_shared<DeviceModel>();
    // Each stale report has 0xEE first and its queue index second. They are queued before the open
    // and read back in order, one per read.
    model->addStaleInputReports (3);
    auto* h = attachAndOpen (model);
    ASSERT_NE (h, nullptr);

    uint8_t in[64];
    for (uint8_t i = 0; i < 3; ++i)
    {
        ASSERT_EQ (hid_read_timeout (h, in, sizeof (in), 500), 64) << "report " << int (i);
        EXPECT_EQ (in[0], 0xEE);
        EXPECT_EQ (in[1], i);
    }
    ASSERT_EQ (hid_set_nonblocking (h, 1), 0);
    // In non-blocking mode an empty queue reads as 0 instead of waiting.
    EXPECT_EQ (hid_read (h, in, sizeof (in)), 0);
    hid_close (h);
}

TEST_F (ORV_SIM_SUITE, RecordsTheFirmwareStreamExactlyAndFailsTheChosenWrite)
{
    auto model = std::make_shared<DeviceModel>();
    // The write at index 4 fails with -1. It counts as an attempt but is not recorded, so chunk 4
    // is left out of the expected stream: 10 attempts, 9 reports, 8 firmware reports.
    model->setFailWriteAt (4);
    auto* h = attachAndOpen (model);
    ASSERT_NE (h, nullptr);

    Bytes expected;
    std::vector<int> results;
    for (uint8_t i = 0; i < 9; ++i)
    {
        const auto r = firmwareReport (i, i);
        results.push_back (hid_write (h, r.data(), r.size()));
        if (results.back() > 0)
            expected.insert (expected.end(), r.begin() + 5, r.end());
    }
    Report65 other {};
    other[1] = 0x56;
    results.push_back (hid_write (h, other.data(), other.size()));

    EXPECT_EQ (results, (std::vector<int> { 65, 65, 65, 65, -1, 65, 65, 65, 65, 65 }));
    EXPECT_EQ (model->writeAttempts(), 10u);
    EXPECT_EQ (model->reportCount(), 9u);
    EXPECT_EQ (model->firmwareReportCount(), 8u);
    EXPECT_EQ (model->firmwareStream(), expected);
    EXPECT_EQ (model->firmwareDigest(), DeviceModel::digestOf (expected));
    // Dropping just the last byte must change the digest.
    EXPECT_NE (model->firmwareDigest(), DeviceModel::digestOf (Bytes (expected.begin(), expected.end() - 1)));
    // The trailing 0x56 report counts as after the firmware until another firmware report follows
    // it. Then it moves to the amid count.
    EXPECT_EQ (model->reportsAmidFirmware(), 0u);
    EXPECT_EQ (model->reportsAfterFirmware(), 1u);

    // A firmware report after the other one puts it amid the stream.
    const auto last = firmwareReport (9, 9);
    EXPECT_EQ (hid_write (h, last.data(), last.size()), 65);
    EXPECT_EQ (model->reportsAmidFirmware(), 1u);
    EXPECT_EQ (model->reportsAfterFirmware(), 0u);
    hid_close (h);

    // A failed write does not take the device off the bus.
    auto* list = hid_enumerate (0x9527, 0xC157);
    EXPECT_NE (list, nullptr);
    hid_free_enumeration (list);
}

TEST_F (ORV_SIM_SUITE, LeavesTheBusAtTheChosenReportAndComesBackAsANewDevice)
{
    auto model = std::make_shared<DeviceModel>();
    // After two recorded reports the third write fails and the device leaves the bus. It returns
    // after the replug delay.
    model->setUnplugAt (2);
    model->setReplugDelay (std::chrono::milliseconds (700));
    auto* h = attachAndOpen (model);
    ASSERT_NE (h, nullptr);

    const auto r = firmwareReport (0, 1);
    EXPECT_EQ (hid_write (h, r.data(), r.size()), 65);
    EXPECT_EQ (hid_write (h, r.data(), r.size()), 65);
    EXPECT_EQ (hid_write (h, r.data(), r.size()), -1);
    EXPECT_EQ (model->reportCount(), 2u);
    EXPECT_FALSE (model->isPresent());

    ASSERT_TRUE (transport->settle (*model, 2000));
    uint8_t in[64];
    EXPECT_EQ (hid_read_timeout (h, in, sizeof (in), 500), -1);
    EXPECT_EQ (hid_write (h, r.data(), r.size()), -1);
    // Enumeration is only checked while the device is still away, since the re-plug may already
    // have happened after settling.
    if (! model->isPresent())
    {
        auto* gone = hid_enumerate (0x9527, 0xC157);
        EXPECT_EQ (gone, nullptr);
        hid_free_enumeration (gone);
    }

    // The sleep covers the 700 ms replug delay. The re-plug then raises the plug generation to 1.
    std::this_thread::sleep_for (std::chrono::milliseconds (700));
    ASSERT_TRUE (transport->settle (*model, 2000));
    EXPECT_EQ (model->plugGeneration(), 1);
    // The old handle belongs to the device that left.
    EXPECT_EQ (hid_write (h, r.data(), r.size()), -1);
    hid_close (h);

    auto* again = hid_open (0x9527, 0xC157, nullptr);
    ASSERT_NE (again, nullptr) << "hid_open after re-plug: " << hid_error (nullptr);
    // A fresh open reaches the returned device, and its report is added to the same model, making
    // 3.
    EXPECT_EQ (hid_write (again, r.data(), r.size()), 65);
    EXPECT_EQ (model->reportCount(), 3u);
    hid_close (again);
}

TEST_F (ORV_SIM_SUITE, EndlessInputKeepsAReportReadableUntilItStops)
{
    auto model = std::make_shared<DeviceModel>();
    model->addStaleInputReports (1);
    // After the queued report, every read returns a 0xEF report until the mode is turned off.
    model->setEndlessInput (true);
    auto* h = attachAndOpen (model);
    ASSERT_NE (h, nullptr);

    uint8_t in[64] = {};
    ASSERT_EQ (hid_read_timeout (h, in, sizeof (in), 1000), 64);
    EXPECT_EQ (in[0], 0xEE);   // the queued report comes first

    for (int i = 0; i < 200; ++i)
    {
        ASSERT_EQ (hid_read_timeout (h, in, sizeof (in), 1000), 64) << "read " << i;
        EXPECT_EQ (in[0], 0xEF) << "read " << i;
    }

    model->setEndlessInput (false);
    // What was already on its way may still arrive; then the input ends.
    int after = 0;
    // Reports already on their way are drained. The bound of 1000 stops the test if the input
    // never ends.
    while (hid_read_timeout (h, in, sizeof (in), 200) > 0)
        ASSERT_LT (++after, 1000);
    EXPECT_GE (model->endlessInputReportsRead(), 200u);
    hid_close (h);
}

} // namespace
} // namespace orv::sim
