#include "toolkit/usb/DeviceNotifications.h"

#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>
#include <dbt.h>
#include <initguid.h>   // before the GUID headers: this file defines the two interface GUIDs
#include <hidclass.h>
#include <usbiodef.h>

namespace juce
{
namespace
{
// The class atom in place of the class name (MAKEINTATOM gives the narrow type).
LPCWSTR atomName (ATOM atom) { return reinterpret_cast<LPCWSTR> (static_cast<ULONG_PTR> (atom)); }
} // namespace

struct DeviceNotifications::Impl
{
    explicit Impl (Callback cb) : callback (std::move (cb))
    {
        auto* instance = GetModuleHandleW (nullptr);

        // A fresh class name per object: a class cannot be registered twice in one process,
        // and a manager may be created again after the previous one went.
        const auto className = "JUCE_" + String::toHexString (Time::getHighResolutionTicks());

        WNDCLASSEXW windowClass {};
        windowClass.cbSize = sizeof (windowClass);
        windowClass.lpfnWndProc = windowProc;
        windowClass.cbWndExtra = sizeof (LONG_PTR);
        windowClass.hInstance = instance;
        windowClass.lpszClassName = className.toWideCharPointer();
        atom = RegisterClassExW (&windowClass);

        if (atom == 0)
            return;

        // Message-only: never shown, not in the window list; the interface registrations
        // below are what bring it the arrivals and removals.
        window = CreateWindowExW (0, atomName (atom), L"USB", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);

        if (window == nullptr)
            return;

        SetWindowLongPtrW (window, 0, (LONG_PTR) this);
        hidNotification = registerInterface (GUID_DEVINTERFACE_HID);
        usbNotification = registerInterface (GUID_DEVINTERFACE_USB_DEVICE);
    }

    ~Impl()
    {
        if (hidNotification != nullptr)
            UnregisterDeviceNotification (hidNotification);

        if (usbNotification != nullptr)
            UnregisterDeviceNotification (usbNotification);

        if (window != nullptr)
            DestroyWindow (window);

        if (atom != 0)
            UnregisterClassW (atomName (atom), GetModuleHandleW (nullptr));
    }

    HDEVNOTIFY registerInterface (const GUID& interfaceClass)
    {
        DEV_BROADCAST_DEVICEINTERFACE_W filter {};
        filter.dbcc_size = sizeof (filter);
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = interfaceClass;
        return RegisterDeviceNotificationW (window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    }

    void deviceChange (WPARAM kind, LPARAM data)
    {
        if (kind == DBT_DEVNODES_CHANGED)
        {
            callback (0, 0, 0);
            return;
        }

        if (kind != DBT_DEVICEARRIVAL && kind != DBT_DEVICEREMOVECOMPLETE)
            return;

        const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*> (data);

        if (header == nullptr || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
            return;

        const auto* broadcast = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*> (header);
        uint16 vendorId = 0, productId = 0;
        DeviceNotifications::idsFromDevicePath (String (broadcast->dbcc_name), vendorId, productId);
        callback (kind == DBT_DEVICEARRIVAL ? 1 : 2, vendorId, productId);
    }

    static LRESULT CALLBACK windowProc (HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_DEVICECHANGE)
            if (auto* self = reinterpret_cast<Impl*> (GetWindowLongPtrW (hwnd, 0)))
                self->deviceChange (wParam, lParam);

        return DefWindowProcW (hwnd, message, wParam, lParam);
    }

    Callback callback;
    ATOM atom = 0;
    HWND window = nullptr;
    HDEVNOTIFY hidNotification = nullptr;
    HDEVNOTIFY usbNotification = nullptr;
};

DeviceNotifications::DeviceNotifications (Callback callback) : impl (std::make_unique<Impl> (std::move (callback))) {}

DeviceNotifications::~DeviceNotifications() = default;

void* DeviceNotifications::getNativeHandle() const noexcept { return impl->window; }
} // namespace juce
