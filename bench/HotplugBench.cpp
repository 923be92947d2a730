// A burst of hotplug events against the running main screen, and what it costs in HID
// enumeration. The device is plugged and unplugged as fast as the simulation allows in a
// umockdev testbed, so the real libusb hotplug and the USB manager's thread deliver every event;
// the screen's HID side goes to the hidapi stand-in (it follows the same device model), which
// counts every hid_enumerate. The screen runs as in the program: its 16 ms poll on the message
// loop. Run under umockdev-wrapper.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "settings/LanguageSettings.h"
#include "bench/BenchSupport.h"
#include "tests/sim/FakeHid.h"
#include "tests/sim/SimulatedDevice.h"
#include "tests/ui/ScreenHarness.h"
#include "ui/MainContentComponent.h"

using namespace juce;
using namespace orv::bench;
namespace fake = orv::sim::fake;

namespace
{
class EventLog : public OrvLibUSBManager::Listener
{
public:
    void usbDeviceChanged (int) override
    {
        const std::lock_guard<std::mutex> l (lock);
        times.push_back (nowNs());
    }

    std::vector<int64_t> snapshot() const
    {
        const std::lock_guard<std::mutex> l (lock);
        return times;
    }

    void clear()
    {
        const std::lock_guard<std::mutex> l (lock);
        times.clear();
    }

private:
    mutable std::mutex lock;
    std::vector<int64_t> times;
};

int enumerations()
{
    return fake::counters().enumerations;
}

/** Runs the message loop until `done` or the time is up; returns the time when the enumeration
    count first moved (0 when it did not). */
int64_t runLoop (int milliseconds, const std::function<bool()>& done = {})
{
    const auto start = enumerations();
    int64_t movedAt = 0;
    const auto end = nowNs() + (int64_t) milliseconds * 1000000;

    while (nowNs() < end && ! (done && done()))
    {
        MessageManager::getInstance()->runDispatchLoopUntil (1);

        if (movedAt == 0 && enumerations() != start)
            movedAt = nowNs();
    }

    return movedAt;
}

int run (int cycles)
{
    orv::sim::SimulatedDevice::requireTestbed();

    const auto home = orv::test::makeScratchHome();

    auto model = std::make_shared<orv::sim::DeviceModel>();
    orv::sim::SimulatedDevice device (model);
    fake::attach (model);

    LanguageSettings settings ("Orv/USB_HID_Updater", "config.cfg");
    settings.addInterfaceLanguages();
    settings.installCurrentLanguage();
    auto screen = std::make_unique<MainContentComponent> (&settings);
    EventLog events;
    screen->usbManager->addListener (&events);

    // The start-up refresh, then one requested refresh alone: the cost of one pass.
    runLoop (600);
    fake::resetCounters();
    screen->usbDeviceChanged (OrvLibUSBManager::devicesChanged);
    runLoop (600);
    const auto perRefresh = enumerations();

    if (perRefresh == 0)
    {
        std::printf ("no refresh was served\n");
        return 1;
    }

    events.clear();
    fake::resetCounters();
    const auto burstStart = nowNs();
    std::atomic<int64_t> burstEnd { 0 };

    // The burst comes from another thread while the message loop and the poll keep running.
    std::thread plugger (
        [&]
        {
            for (int i = 0; i < cycles; ++i)
            {
                device.unplug();
                device.plug();
            }

            burstEnd = nowNs();
        });

    const auto expected = (size_t) cycles * 2;
    const auto firstRefresh = runLoop (20000, [&] { return events.snapshot().size() >= expected && burstEnd != 0; });
    const auto lastEvent = events.snapshot().empty() ? 0 : events.snapshot().back();
    const auto duringBurst = enumerations();
    const auto settled = runLoop (1000);
    plugger.join();

    const auto times = events.snapshot();
    const auto total = enumerations();
    int64_t longestGap = 0;

    for (size_t i = 1; i < times.size(); ++i)
        longestGap = std::max (longestGap, times[i] - times[i - 1]);

    const auto refreshAt = firstRefresh != 0 ? firstRefresh : settled;

    std::printf ("hotplug burst: %d unplug/plug cycles of the simulated device, main screen polling every %d ms\n",
                 cycles, MainContentComponent::pollIntervalMs);
    std::printf ("  hotplug events delivered to listeners   %zu (of %zu)\n", times.size(), expected);
    std::printf ("  burst duration                          %.1f ms (longest gap between events %.1f ms)\n",
                 (double) (burstEnd - burstStart) / 1e6, (double) longestGap / 1e6);
    std::printf ("  HID enumerations per refresh pass       %d\n", perRefresh);
    std::printf ("  HID enumerations while events arrived   %d\n", duringBurst);
    std::printf ("  HID enumerations for the whole burst    %d = %.2f refresh passes (expected exactly 1)\n", total,
                 (double) total / perRefresh);
    std::printf ("  refresh after the last event            %.1f ms (10 polls = %d ms)\n",
                 refreshAt != 0 && lastEvent != 0 ? (double) (refreshAt - lastEvent) / 1e6 : -1.0,
                 10 * MainContentComponent::pollIntervalMs);
    std::printf ("  device line after the burst             %s\n", screen->deviceStatusLabel->getText().toRawUTF8());

    screen = nullptr;
    fake::reset();
    return times.size() == expected ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    ScopedJuceInitialiser_GUI juce;
    const bool quick = argc > 1 && String (argv[1]) == "--quick";
    const auto result = run (quick ? 5 : 25);
    DeletedAtShutdown::deleteAll();
    return result;
}
