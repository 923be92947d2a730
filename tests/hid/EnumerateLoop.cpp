// hid-enumerate-loop VID PID: enumerates HID devices without pause until its standard input
// closes, then prints what it saw as one line:
//   enumerations=N sightings=N misses=N pathless=N malformed=N
// Enumerations alternate between the ids given (as the tools ask) and every device (as the
// window's full list asks). A sighting is an enumeration that listed a device with the ids. A
// pathless entry is a device caught leaving: its hidraw device's attributes were already gone,
// and hidapi lists it with a null path. A malformed entry is anything else unlike the device: a
// path that is no hidraw node, no serial number, other ids in the filtered list. One process is
// one enumerating client: hidapi's enumeration is not meant to run in two threads of a process
// at once (its last-error text is process-wide).
#include <hidapi.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
bool inputClosed()
{
    pollfd input { STDIN_FILENO, POLLIN, 0 };
    if (poll (&input, 1, 0) <= 0)
        return false;
    char byte;
    return read (STDIN_FILENO, &byte, 1) <= 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: hid-enumerate-loop VID PID (hex)\n");
        return 2;
    }
    const auto vendorId = static_cast<unsigned short> (std::strtoul (argv[1], nullptr, 16));
    const auto productId = static_cast<unsigned short> (std::strtoul (argv[2], nullptr, 16));
    if (hid_init() != 0)
        return 1;

    long enumerations = 0, sightings = 0, misses = 0, pathless = 0, malformed = 0;
    bool filtered = true;
    while (! inputClosed())
    {
        auto* list = filtered ? hid_enumerate (vendorId, productId) : hid_enumerate (0, 0);
        bool seen = false;
        for (auto* d = list; d != nullptr; d = d->next)
        {
            const bool hasIds = d->vendor_id == vendorId && d->product_id == productId;
            if (d->path == nullptr)
                ++pathless;
            const bool wellFormed =
                (d->path == nullptr || std::strncmp (d->path, "/dev/hidraw", 11) == 0) && d->serial_number != nullptr;
            if (! wellFormed || (filtered && ! hasIds))
            {
                // The first few are told in full: the count alone would not say what was wrong.
                if (++malformed <= 5)
                    std::fprintf (stderr, "malformed entry in a%s enumeration: path %s, ids %04x:%04x, serial %ls\n",
                                  filtered ? " filtered" : "n unfiltered", d->path != nullptr ? d->path : "(null)",
                                  d->vendor_id, d->product_id,
                                  d->serial_number != nullptr ? d->serial_number : L"(null)");
            }
            seen = seen || hasIds;
        }
        hid_free_enumeration (list);
        ++(seen ? sightings : misses);
        ++enumerations;
        filtered = ! filtered;
    }
    hid_exit();
    std::printf ("enumerations=%ld sightings=%ld misses=%ld pathless=%ld malformed=%ld\n", enumerations, sightings,
                 misses, pathless, malformed);
    return 0;
}
