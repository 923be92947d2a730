/* A cfgmgr32.dll for the tests under Wine 8, never installed or packaged.
 *
 * hidapi's hid_init() looks up six cfgmgr32 functions and fails when one is missing; Wine 8's
 * cfgmgr32.dll lacks CM_Get_Device_Interface_PropertyW. This DLL forwards the other five to
 * setupapi.dll (as Wine's own cfgmgr32 does) and answers the missing one with
 * CR_NO_SUCH_VALUE, which hidapi takes as "the device has no such property".
 * Loaded instead of Wine's through WINEDLLOVERRIDES=cfgmgr32=n,b, from the test programs'
 * folder. */
#include <windows.h>
#include <cfgmgr32.h>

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
