// What only the link-time stand-in offers: pacing, call counters and the hid_exit overlap detector.
#include <gtest/gtest.h>
#include <hidapi/hidapi.h>

#include <atomic>
#include <functional>
#include <thread>

#include "tests/sim/FakeHid.h"

namespace orv::sim
{
namespace
{
using namespace std::chrono_literals;

class FakeHid : public ::testing::Test
{
protected:
    // Resets before attaching so holds, pacing, exit duration and counters left by an earlier test
    // cannot leak in; the attach gets a generated "fake:PROCESS:N" path.
    void SetUp() override
    {
        fake::reset();
        fake::attach (model);
    }
    void TearDown() override { fake::reset(); }

    // HeldCallsWaitUntilReleased swaps in a new model and calls SetUp again for each case, so
    // every case starts with one untouched device.
    std::shared_ptr<DeviceModel> model = std::make_shared<DeviceModel>();
};

TEST_F (FakeHid, CountsLibraryCallsAndHandles)
{
    hid_init();
    auto* a = hid_open (0x9527, 0xC157, nullptr);
    auto* b = hid_open (0x9527, 0xC157, nullptr);
    // Product id 0x0001 matches no attached model, so this open counts as a failed open, not a
    // successful one.
    EXPECT_EQ (hid_open (0x9527, 0x0001, nullptr), nullptr);
    hid_close (a);
    hid_exit();

    auto c = fake::counters();
    EXPECT_EQ (c.initCalls, 1);
    EXPECT_EQ (c.exitCalls, 1);
    EXPECT_EQ (c.opens, 2);
    EXPECT_EQ (c.failedOpens, 1);
    EXPECT_EQ (c.closes, 1);
    // The handle b is still open; reset and resetCounters keep this count, so only hid_close
    // lowers it.
    EXPECT_EQ (c.openHandles, 1);
    EXPECT_EQ (c.exitOverlaps, 0);
    hid_close (b);
    EXPECT_EQ (fake::counters().openHandles, 0);
}

TEST_F (FakeHid, PacingSpacesTheWritesOfOneHandle)
{
    fake::setWritePacing (1000us);
    auto* h = hid_open (0x9527, 0xC157, nullptr);
    ASSERT_NE (h, nullptr);
    const uint8_t report[65] = {};
    const auto start = std::chrono::steady_clock::now();
    // The handle's first write goes out at once, and each of the next 50 waits one 1000 us
    // interval: 50 × 1 ms gives at least 50 ms.
    for (int i = 0; i < 51; ++i)
        ASSERT_EQ (hid_write (h, report, sizeof (report)), 65);
    EXPECT_GE (std::chrono::steady_clock::now() - start, 50ms);
    hid_close (h);
}

// Each case: which thread is inside a hidapi call while the other runs hid_exit.
TEST_F (FakeHid, DetectsCallsOverlappingHidExitOnAnotherThread)
{
    auto* h = hid_open (0x9527, 0xC157, nullptr);
    ASSERT_NE (h, nullptr);
    uint8_t in[64];

    // A read already waiting when hid_exit begins counts once, though it also ends during it.
    fake::setExitDuration (100ms);
    // The model queues no input reports, so this read waits up to 1000 ms; the 100 ms sleep puts
    // it inside the call before hid_exit begins.
    std::thread reader ([&] { hid_read_timeout (h, in, sizeof (in), 1000); });
    std::this_thread::sleep_for (100ms);
    hid_exit();
    reader.join();
    EXPECT_EQ (fake::counters().exitOverlaps, 1);

    // Calls that begin while a slow hid_exit runs.
    fake::resetCounters();
    std::atomic<bool> exited { false };
    std::thread exiter ([&] {
        hid_exit();
        exited = true;
    });
    // Enumerates in a tight loop for the whole 100 ms that hid_exit sleeps, so at least one call
    // begins during it.
    while (! exited)
        hid_free_enumeration (hid_enumerate (0x9527, 0x0001));
    exiter.join();
    EXPECT_GE (fake::counters().exitOverlaps, 1);

    // The same calls one after the other never count.
    fake::resetCounters();
    fake::setExitDuration (10ms);
    std::thread sequential ([&] {
        // The 20 ms read ends before hid_exit starts on the same thread, and the enumeration
        // begins after it returns, so nothing runs at the same time.
        hid_read_timeout (h, in, sizeof (in), 20);
        hid_exit();
        hid_free_enumeration (hid_enumerate (0, 0));
    });
    sequential.join();
    EXPECT_EQ (fake::counters().exitOverlaps, 0);
    hid_close (h);
}

// A held call waits at its start, before it has any effect, until the test releases it.
TEST_F (FakeHid, HeldCallsWaitUntilReleased)
{
    struct Case
    {
        const char* what;
        fake::Call call;
        std::function<void (hid_device*)> make;
        std::function<void()> expectTookEffect;
    };
    const uint8_t report[65] = {};
    // Each case gives the call to hold and a check of its effect. The open case expects 2 opens,
    // because the loop's own hid_open also counts after SetUp cleared the counters.
    const Case cases[] = {
        { "open", fake::Call::open, [] (hid_device*) { hid_close (hid_open (0x9527, 0xC157, nullptr)); },
          [] { EXPECT_EQ (fake::counters().opens, 2); } },
        { "write", fake::Call::write, [&] (hid_device* h) { hid_write (h, report, sizeof (report)); },
          [this] { EXPECT_EQ (model->reportCount(), 1u); } },
        { "read", fake::Call::read,
          [] (hid_device* h)
          {
              uint8_t in[64];
              hid_read_timeout (h, in, sizeof (in), 0);
          },
          [] { EXPECT_EQ (fake::counters().reads, 1); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        model = std::make_shared<DeviceModel>();
        SetUp();
        auto* h = hid_open (0x9527, 0xC157, nullptr);
        ASSERT_NE (h, nullptr);
        // No call has reached a hold yet, so this waits out its 10 ms and returns false.
        EXPECT_FALSE (fake::waitUntilHeld (c.call, 10ms));

        fake::hold (c.call);
        std::atomic<bool> returned { false };
        std::thread caller ([&] {
            c.make (h);
            returned = true;
        });
        ASSERT_TRUE (fake::waitUntilHeld (c.call, 5s));
        std::this_thread::sleep_for (20ms);
        EXPECT_FALSE (returned);
        // A write held at its start has not reached the model yet. A held read has not been
        // counted either, because the hold comes before the counter.
        EXPECT_EQ (model->reportCount(), 0u);

        fake::release (c.call);
        caller.join();
        c.expectTookEffect();
        // After the release the caller has left its hold, so nothing of this kind is waiting any
        // more.
        EXPECT_FALSE (fake::waitUntilHeld (c.call, 10ms));
        hid_close (h);
    }
}

} // namespace
} // namespace orv::sim
