// The main screen on Windows: device notifications reach it through the USB manager's hidden
// window, and a burst of them costs one device refresh on the screen's debounce.
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include "settings/LanguageSettings.h"
#include "tests/sim/FakeHid.h"
#include "toolkit/usb/OrvLibUSBManager.h"
#include "ui/MainContentComponent.h"

#include "tests/windows/InterfaceBroadcast.h"

#include <vector>

using namespace juce;
namespace fake = orv::sim::fake;

namespace
{
using orv::test::InterfaceBroadcast;

struct ScreenNotifications : ::testing::Test
{
    void SetUp() override
    {
        fake::reset();
        settings = std::make_unique<LanguageSettings> ("Orv/USB_HID_Updater", "config.cfg");
        settings->addInterfaceLanguages();
        screen = std::make_unique<MainContentComponent> (settings.get());
        screen->setSize (350, 336);
        screen->stopTimer (MainContentComponent::pollTimerId);   // the test drives the poll
        window = (HWND) OrvLibUSBManager::getInstance()->getNotificationWindow();
        ASSERT_NE (window, nullptr);

        poll (11);   // the refresh that construction asked for
        perRefresh = fake::counters().enumerations;
        ASSERT_GT (perRefresh, 0);
        fake::resetCounters();
    }

    void TearDown() override
    {
        screen = nullptr;   // deletes the manager
        LocalisedStrings::setCurrentMappings (nullptr);
        fake::reset();
    }

    void poll (int ticks)
    {
        for (int i = 0; i < ticks; ++i)
            screen->timerCallback (MainContentComponent::pollTimerId);
    }

    void send (WPARAM kind, const wchar_t* path)
    {
        InterfaceBroadcast payload (path);
        SendMessageW (window, WM_DEVICECHANGE, kind, payload.lParam());
    }

    std::unique_ptr<LanguageSettings> settings;
    std::unique_ptr<MainContentComponent> screen;
    HWND window = nullptr;
    int perRefresh = 0;
};

constexpr auto watchedHid = L"\\\\?\\HID#VID_9527&PID_C157&MI_00#7&2b3c4d5e&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
constexpr auto watchedUsb = L"\\\\?\\USB#VID_9527&PID_C157#0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
constexpr auto otherHid = L"\\\\?\\HID#VID_046D&PID_C52B&MI_00#7&1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
} // namespace

TEST_F (ScreenNotifications, ABurstCostsOneRefreshTenPollsLater)
{
    // A device plugged in: its USB device and HID interface arrive, the node tree changes.
    send (DBT_DEVICEARRIVAL, watchedUsb);
    send (DBT_DEVICEARRIVAL, watchedHid);
    SendMessageW (window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
    poll (5);
    send (DBT_DEVICEREMOVECOMPLETE, watchedHid);
    send (DBT_DEVICEARRIVAL, watchedHid);
    poll (10);
    EXPECT_EQ (fake::counters().enumerations, 0) << "refreshed before the tenth poll";
    poll (1);
    EXPECT_EQ (fake::counters().enumerations, perRefresh);
    poll (30);
    EXPECT_EQ (fake::counters().enumerations, perRefresh) << "more than one refresh for the burst";
}

TEST_F (ScreenNotifications, OtherDevicesDoNotRefresh)
{
    send (DBT_DEVICEARRIVAL, otherHid);
    send (DBT_DEVICEREMOVECOMPLETE, otherHid);
    poll (30);
    EXPECT_EQ (fake::counters().enumerations, 0);
}
