#pragma once

#include "UsbTestbed.h"
#include "toolkit/usb/OrvLibUSBManager.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <unistd.h>

namespace usbsim
{
/** The testbed of this test; without one the program ends as "skipped" (77) for ctest. */
inline std::unique_ptr<Testbed> requireTestbed()
{
    auto testbed = Testbed::create();

    if (testbed == nullptr)
    {
        std::fprintf (stderr, "no umockdev testbed: run under umockdev-wrapper\n");
        std::fflush (nullptr);
        std::_Exit (77);
    }

    return testbed;
}

inline bool waitUntil (const std::function<bool()>& condition, int timeoutMs = 3000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::Thread::sleep (5);
    }

    return true;
}

/** The 9527:C157 device of the examples: "Acme" / "Pedal" / serial "0001" at bus 1, address 5. */
inline DeviceSpec pedal()
{
    DeviceSpec recipe;
    recipe.address = 5;
    recipe.iManufacturer = 1;
    recipe.iProduct = 2;
    recipe.iSerialNumber = 3;
    recipe.strings = { { 1, "Acme" }, { 2, "Pedal" }, { 3, "0001" } };

    Endpoint in;
    in.address = 0x81;
    in.attributes = 0x03;
    in.interval = 1;
    Endpoint out = in;
    out.address = 0x01;

    AltSetting hid;
    hid.interfaceClass = 0x03;
    hid.endpoints = { in, out };
    recipe.configurations = { Configuration { 0, 0x80, 50, {}, { Interface { { hid } } } } };
    return recipe;
}

/** Collects standard output (printf and streams alike) while it is alive. */
class StdoutCapture
{
public:
    StdoutCapture()
    {
        std::fflush (stdout);
        file = std::tmpfile();
        saved = dup (STDOUT_FILENO);
        dup2 (fileno (file), STDOUT_FILENO);
    }

    ~StdoutCapture()
    {
        finish();
        std::fclose (file);
    }

    std::string finish()
    {
        if (saved >= 0)
        {
            std::fflush (stdout);
            dup2 (saved, STDOUT_FILENO);
            ::close (saved);
            saved = -1;
        }

        std::string text;
        std::rewind (file);

        for (int c; (c = std::fgetc (file)) != EOF;)
            text += (char) c;

        return text;
    }

private:
    std::FILE* file = nullptr;
    int saved = -1;
};

/** Deletes the manager at the end of a test, whatever the test did. */
struct ManagerGuard
{
    ~ManagerGuard() { juce::OrvLibUSBManager::deleteInstance(); }
};
} // namespace usbsim
