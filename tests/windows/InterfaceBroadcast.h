#pragma once

// The payload of a WM_DEVICECHANGE message for a device interface, as the tests send it to the
// USB manager's window.
#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>
#include <dbt.h>

#include <cstddef>
#include <cwchar>
#include <vector>

namespace orv::test
{
/** A DEV_BROADCAST_DEVICEINTERFACE_W with its name, laid out as the system sends it. */
struct InterfaceBroadcast
{
    explicit InterfaceBroadcast (const wchar_t* name)
    {
        const auto nameChars = std::wcslen (name) + 1;
        bytes.resize (offsetof (DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + nameChars * sizeof (wchar_t));
        auto* b = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*> (bytes.data());
        b->dbcc_size = (DWORD) bytes.size();
        b->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        std::wmemcpy (b->dbcc_name, name, nameChars);
    }

    LPARAM lParam() { return (LPARAM) bytes.data(); }

    std::vector<char> bytes;
};
} // namespace orv::test
