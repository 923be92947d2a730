// A small hidapi program for the launcher's tests: lists the device, asks its version and sends
// a file as firmware reports (byte 1 = 0x01, chunk index in byte 2, 60 data bytes).
//   orv-sim-client [PAYLOAD]    exit 0, 1 no device, 3 a write failed
#include <hidapi/hidapi.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main (int argc, char** argv)
{
    auto* list = hid_enumerate (0x9527, 0xC157);
    for (auto* d = list; d != nullptr; d = d->next)
        std::printf ("device: %ls|%ls\n", d->manufacturer_string != nullptr ? d->manufacturer_string : L"",
                     d->product_string != nullptr ? d->product_string : L"");
    hid_free_enumeration (list);

    auto* h = hid_open (0x9527, 0xC157, nullptr);
    if (h == nullptr)
        return 1;
    unsigned char report[65] = { 0x00, 0x56 };
    unsigned char answer[65] = {};
    if (hid_write (h, report, sizeof (report)) == 65 && hid_read_timeout (h, answer, 64, 500) > 0)
        std::printf ("version: %s\n", reinterpret_cast<const char*> (answer + 3));

    int result = 0;
    if (argc > 1)
    {
        std::ifstream in (argv[1], std::ios::binary);
        const std::vector<char> payload ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        for (size_t offset = 0, n = 0; offset < payload.size(); offset += 60, ++n)
        {
            unsigned char r[65] = { 0x00, 0x01, static_cast<unsigned char> (n % 9) };
            for (size_t i = 0; i < 60 && offset + i < payload.size(); ++i)
                r[5 + i] = static_cast<unsigned char> (payload[offset + i]);
            if (hid_write (h, r, sizeof (r)) != 65)
            {
                std::printf ("write failed at %zu\n", n);
                result = 3;
                break;
            }
        }
    }
    hid_close (h);
    hid_exit();
    return result;
}
