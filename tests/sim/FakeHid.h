#pragma once

// Control side of the link-time hidapi stand-in (library orv_fake_hidapi). A test program links
// orv_fake_hidapi instead of the real hidapi; the code under test keeps calling the hidapi C API
// from <hidapi/hidapi.h>, which is then served by the DeviceModel objects attached here.
//
// Behaviour, as hidapi-hidraw on Linux:
//  - hid_enumerate lists the attached, present devices in the order they were attached;
//    hid_open opens the first present one with the ids (and serial number, when given);
//  - hid_write hands the buffer to the model; an error of the model (fail-at, unplug) is -1;
//  - hid_read / hid_read_timeout return one 64-byte input report per call (truncated to the
//    buffer), 0 when none is readable in time, -1 once the device has left the bus;
//  - a handle opened before the device left stays dead after it comes back;
//  - feature reports echo the last one sent (0 bytes before any).
// All functions are thread-safe.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "tests/sim/DeviceModel.h"

namespace orv::sim::fake
{

/** Makes a device visible to hidapi; returns its hid_device_info path ("fake:PROCESS:N"). */
std::string attach (std::shared_ptr<DeviceModel> device);
/** The same with a path of the test's choosing: a file that stands for the device's node, so
    that the unit's lock (which opens the node) has something to hold. */
std::string attach (std::shared_ptr<DeviceModel> device, const std::string& path);
/** Removes the device from the bus for good: open handles fail from now on. */
void detach (const std::shared_ptr<DeviceModel>& device);
/** Detaches every device, clears pacing, exit duration, holds and counters. */
void reset();

/** Each hid_write returns no earlier than this interval after the previous one on the same
    handle, like an interrupt OUT endpoint (1000 us = full speed, 125 us = high speed).
    0 (default) = no pacing. */
void setWritePacing (std::chrono::microseconds interval);

/** hid_exit keeps running this long, so that a call overlapping it is caught (default 0). */
void setExitDuration (std::chrono::microseconds duration);

/** hidapi calls a test can stop at their start, to catch the code under test inside one. */
enum class Call
{
    open,    ///< hid_open, hid_open_path
    read,    ///< hid_read, hid_read_timeout
    write    ///< hid_write
};
/** From now on each such call waits, before it does anything, until release (call). */
void hold (Call call);
void release (Call call);
/** Waits until a call of this kind is waiting at its hold; false when none came in time. */
bool waitUntilHeld (Call call, std::chrono::milliseconds timeout);

struct Counters
{
    int initCalls = 0;        ///< hid_init
    int exitCalls = 0;        ///< hid_exit
    int enumerations = 0;     ///< hid_enumerate
    int opens = 0;            ///< successful hid_open / hid_open_path
    int failedOpens = 0;
    int closes = 0;           ///< hid_close of a handle
    int writes = 0;           ///< hid_write calls (whatever the result)
    int reads = 0;            ///< hid_read / hid_read_timeout calls
    int openHandles = 0;      ///< handles opened and not yet closed
    /** hidapi calls that ran (in part) while hid_exit ran on another thread, or hid_exit calls
        that began while another thread was inside a hidapi call. Must stay 0. */
    int exitOverlaps = 0;
};
Counters counters();
void resetCounters();

} // namespace orv::sim::fake
