/* A cfgmgr32.dll for the tests under Wine 8, never installed or packaged.
 *
 * hidapi's hid_init() looks up six cfgmgr32 functions and fails when one is missing; Wine 8's
 * cfgmgr32.dll lacks CM_Get_Device_Interface_PropertyW. This DLL answers that one with
 * CR_NO_SUCH_VALUE, which hidapi takes as "the device has no such property", and forwards
 * three others to setupapi.dll (as Wine's own cfgmgr32 does).
 *
 * hid_enumerate() lists the HID interfaces with CM_Get_Device_Interface_List_SizeW and
 * CM_Get_Device_Interface_ListW. In Wine 8.0 the first always fails (CR_FAILURE) and the
 * second is a stub, so a program would never see a device that Wine's HID stack has. Both are
 * answered here from SetupDi, which Wine 8.0 implements.
 *
 * Loaded instead of Wine's through WINEDLLOVERRIDES=cfgmgr32=n,b, from the test programs'
 * folder; the device round's prefix has a copy in its system32 too, because libusb loads
 * cfgmgr32 by that path and keeps it loaded after hid_exit() lets go of the program folder's. */
/* This is cfgmgr32: its functions are defined here, not imported. */
#define _CFGMGR32_
#include <windows.h>
#include <cfgmgr32.h>
#include <setupapi.h>
#include <wchar.h>

CONFIGRET WINAPI CM_Get_Device_Interface_PropertyW (LPCWSTR deviceInterface, const DEVPROPKEY* key,
                                                    DEVPROPTYPE* type, PBYTE buffer, PULONG size, ULONG flags)
{
    (void) deviceInterface;
    (void) key;
    (void) type;
    (void) buffer;
    (void) flags;

    if (size != NULL)
        *size = 0;

    return CR_NO_SUCH_VALUE;
}

/* The interfaces of a class (of one device instance when deviceId is given) as a list of
 * strings ended by an empty one. Writes it into list when it fits in capacity characters;
 * returns the characters it takes, the final zero included. */
static ULONG interfaceList (const GUID* interfaceClass, LPCWSTR deviceId, ULONG flags, WCHAR* list, ULONG capacity)
{
    const DWORD which =
        DIGCF_DEVICEINTERFACE | ((flags & CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES) != 0 ? 0 : DIGCF_PRESENT);
    HDEVINFO set = SetupDiGetClassDevsW (interfaceClass, NULL, NULL, which);
    ULONG used = 0;

    if (set != INVALID_HANDLE_VALUE)
    {
        SP_DEVICE_INTERFACE_DATA data;
        data.cbSize = sizeof (data);

        for (DWORD i = 0; SetupDiEnumDeviceInterfaces (set, NULL, interfaceClass, i, &data); ++i)
        {
            if (deviceId != NULL && *deviceId != 0)
            {
                SP_DEVINFO_DATA device;
                WCHAR id[MAX_DEVICE_ID_LEN];
                device.cbSize = sizeof (device);
                if (! SetupDiGetDeviceInterfaceDetailW (set, &data, NULL, 0, NULL, &device) &&
                    GetLastError() != ERROR_INSUFFICIENT_BUFFER)
                    continue;
                if (! SetupDiGetDeviceInstanceIdW (set, &device, id, MAX_DEVICE_ID_LEN, NULL) ||
                    _wcsicmp (id, deviceId) != 0)
                    continue;
            }

            DWORD needed = 0;
            SetupDiGetDeviceInterfaceDetailW (set, &data, NULL, 0, &needed, NULL);
            SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail = needed != 0 ? HeapAlloc (GetProcessHeap(), 0, needed) : NULL;
            if (detail == NULL)
                continue;
            detail->cbSize = sizeof (*detail);
            if (SetupDiGetDeviceInterfaceDetailW (set, &data, detail, needed, NULL, NULL))
            {
                const ULONG length = (ULONG) wcslen (detail->DevicePath) + 1;
                if (list != NULL && used + length < capacity)
                    memcpy (list + used, detail->DevicePath, length * sizeof (WCHAR));
                used += length;
            }
            HeapFree (GetProcessHeap(), 0, detail);
        }

        SetupDiDestroyDeviceInfoList (set);
    }

    if (list != NULL && used < capacity)
        list[used] = 0;

    return used + 1;
}

CONFIGRET WINAPI CM_Get_Device_Interface_List_SizeW (PULONG length, LPGUID interfaceClass, DEVINSTID_W deviceId,
                                                     ULONG flags)
{
    if (length == NULL || interfaceClass == NULL)
        return CR_INVALID_POINTER;

    *length = interfaceList (interfaceClass, deviceId, flags, NULL, 0);
    return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Get_Device_Interface_ListW (LPGUID interfaceClass, DEVINSTID_W deviceId, PZZWSTR list, ULONG length,
                                                ULONG flags)
{
    if (list == NULL || interfaceClass == NULL || length == 0)
        return CR_INVALID_POINTER;

    /* An interface that arrived since the size was asked makes the list longer: hidapi then asks
       again, as it must on Windows too. */
    return interfaceList (interfaceClass, deviceId, flags, list, length) > length ? CR_BUFFER_SMALL : CR_SUCCESS;
}
