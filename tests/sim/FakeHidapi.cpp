// The hidapi C API served from DeviceModel objects, linked in place of the real hidapi.
#include "tests/sim/FakeHid.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace
{
using Clock = std::chrono::steady_clock;
using orv::sim::DeviceModel;

// One attached device. The registry and every handle opened on it share the Entry, so a handle
// keeps it after a detach. attached is atomic because handles read it without registryLock.
struct Entry
{
    std::shared_ptr<DeviceModel> model;
    std::string path;
    std::atomic<bool> attached { true };
};

// Also guards nextPathNumber, globalError, pacing, exitDuration and stats.
std::mutex registryLock;   // guards everything below up to the counters
std::vector<std::shared_ptr<Entry>> entries;
int nextPathNumber = 0;

/** "fake:PROCESS:N". A unit's lock is named by its path, and on Windows it is a named mutex that
    every process of the session sees: test programs running side by side would take each
    other's fake units for busy if each numbered its own from 0. */
std::string nextFakePath()
{
#ifdef _WIN32
    const auto process = _getpid();
#else
    const auto process = getpid();
#endif
    // With process 4242, the third generated path is "fake:4242:2". The number only advances
    // inside attach, under registryLock.
    return "fake:" + std::to_string (process) + ":" + std::to_string (nextPathNumber++);
}
// The text that hid_error(nullptr) returns, set by hid_enumerate and by every open.
std::wstring globalError = L"Success";
std::chrono::microseconds pacing { 0 };
std::chrono::microseconds exitDuration { 0 };
orv::sim::fake::Counters stats;

// Overlap detector: the hidapi calls in progress and how many hid_exit calls are running.
std::mutex overlapLock;
// Declared ahead so that hid_exit can reach the calls in progress through callsInProgress.
struct CallScope;
std::vector<CallScope*> callsInProgress;
int exitsInProgress = 0;
// Atomic because CallScope and hid_exit raise it under overlapLock, while counters and
// resetCounters touch it under registryLock.
std::atomic<int> overlaps { 0 };

// Marks one hidapi call; each call that meets a running hid_exit counts once, whether the
// exit began first or during the call.
struct CallScope
{
    // A call that starts while hid_exit runs is marked here. Registering the scope lets an exit
    // that starts later mark it too.
    CallScope()
    {
        std::lock_guard<std::mutex> l (overlapLock);
        if (exitsInProgress > 0)
            markOverlap();
        callsInProgress.push_back (this);
    }
    // The counted flag makes a second mark here, after one from the constructor or from hid_exit,
    // add nothing.
    ~CallScope()
    {
        std::lock_guard<std::mutex> l (overlapLock);
        if (exitsInProgress > 0)
            markOverlap();
        // Scopes live on their callers' stacks, so each pointer appears exactly once.
        callsInProgress.erase (std::find (callsInProgress.begin(), callsInProgress.end(), this));
    }
    void markOverlap()
    {
        if (! counted)
            ++overlaps;
        counted = true;
    }
    bool counted = false;

    CallScope (const CallScope&) = delete;
    CallScope& operator= (const CallScope&) = delete;
};

// Holds of hidapi calls (orv::sim::fake::hold).
std::mutex holdLock;
std::condition_variable holdChanged;
// Indexed by the value of Call: open 0, read 1, write 2.
bool held[3] {};
int waitingAtHold[3] {};

// When this kind is not held, returns at once. Otherwise it announces itself for waitUntilHeld and
// sleeps until release clears the flag.
void passHold (orv::sim::fake::Call call)
{
    const auto c = static_cast<size_t> (call);
    std::unique_lock<std::mutex> l (holdLock);

    if (! held[c])
        return;

    ++waitingAtHold[c];
    holdChanged.notify_all();
    // One condition variable serves all three kinds, so the predicate keeps a waiter asleep
    // through notifications meant for other kinds.
    holdChanged.wait (l, [c] { return ! held[c]; });
    --waitingAtHold[c];
}

// Decodes UTF-8 by lead byte: below 0x80 one byte, below 0xE0 two, below 0xF0 three, otherwise
// four. For "é" (C3 A9): cp = 0xC3 & 0x1F = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
std::wstring widen (const std::string& utf8)
{
    std::wstring out;
    for (size_t i = 0; i < utf8.size();)
    {
        const auto c = static_cast<unsigned char> (utf8[i]);
        const int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        // The lead byte's payload mask shrinks with the length: one extra byte gives 0x1F, two
        // give 0x0F, three give 0x07.
        uint32_t cp = extra == 0 ? c : c & (0x3Fu >> extra);
        // Stops at the end of the string, so a sequence cut short yields what its bytes so far
        // give.
        for (int k = 1; k <= extra && i + static_cast<size_t> (k) < utf8.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char> (utf8[i + static_cast<size_t> (k)]) & 0x3Fu);
        out.push_back (static_cast<wchar_t> (cp));
        i += static_cast<size_t> (extra) + 1;
    }
    return out;
}

wchar_t* wideCopy (const std::string& utf8)
{
    return wcsdup (widen (utf8).c_str());
}

void setGlobalError (const wchar_t* text)
{
    std::lock_guard<std::mutex> l (registryLock);
    globalError = text;
}

// Builds one list node with calloc, so next and every field not set below start at zero or null.
// freeInfo releases it.
hid_device_info* makeInfo (const Entry& e)
{
    const auto& id = e.model->identity();
    auto* d = static_cast<hid_device_info*> (std::calloc (1, sizeof (hid_device_info)));
    d->path = strdup (e.path.c_str());
    d->vendor_id = id.vendorId;
    d->product_id = id.productId;
    d->serial_number = wideCopy (id.serialNumber);
    d->release_number = id.releaseNumber;
    d->manufacturer_string = wideCopy (id.manufacturer);
    d->product_string = wideCopy (id.product);
    d->usage_page = 0xFF00;
    d->usage = 0x01;
    d->interface_number = 0;
    d->bus_type = HID_API_BUS_USB;
    return d;
}

// Frees a whole hid_enumerate list, or one node from hid_get_device_info; null does nothing.
void freeInfo (hid_device_info* d)
{
    while (d != nullptr)
    {
        auto* next = d->next;
        std::free (d->path);
        std::free (d->serial_number);
        std::free (d->manufacturer_string);
        std::free (d->product_string);
        std::free (d);
        d = next;
    }
}
} // namespace

// One open handle. alive() is true only while the entry is attached, the model is present and the
// model's plug generation equals the one captured at open. A replug therefore never revives an
// older handle.
struct hid_device_
{
    std::shared_ptr<Entry> entry;
    int generation = 0;
    bool blocking = true;
    std::wstring error = L"Success";
    // Starts at construction, so the first paced write is never delayed.
    Clock::time_point nextWrite = Clock::now();
    // Built on the first hid_get_device_info and freed by hid_close.
    hid_device_info* info = nullptr;
    // The last feature report sent, as hid_get_feature_report echoes it.
    std::vector<uint8_t> feature;

    bool alive() const
    {
        return entry->attached && entry->model->isPresent() && entry->model->plugGeneration() == generation;
    }
};

namespace orv::sim::fake
{
std::string attach (std::shared_ptr<DeviceModel> device)
{
    // An empty path makes the second overload generate one.
    return attach (std::move (device), {});
}

std::string attach (std::shared_ptr<DeviceModel> device, const std::string& path)
{
    std::lock_guard<std::mutex> l (registryLock);
    auto e = std::make_shared<Entry>();
    e->model = std::move (device);
    // A path the test chooses is not checked against other entries; hid_open_path then picks the
    // last match.
    e->path = path.empty() ? nextFakePath() : path;
    entries.push_back (e);
    return e->path;
}

// Removes every entry of this model, including one attached twice. Clearing attached kills the
// handles that still hold it.
void detach (const std::shared_ptr<DeviceModel>& device)
{
    std::lock_guard<std::mutex> l (registryLock);
    for (auto it = entries.begin(); it != entries.end();)
    {
        if ((*it)->model == device)
        {
            (*it)->attached = false;
            it = entries.erase (it);
        }
        else
            ++it;
    }
}

// Releases holds first, so callers blocked at a hold can go on. openHandles survives because
// handles still open will lower it on close; zeroing it would leave it at -1 after one close.
void reset()
{
    for (auto call : { Call::open, Call::read, Call::write })
        release (call);

    std::lock_guard<std::mutex> l (registryLock);
    for (auto& e : entries)
        e->attached = false;
    entries.clear();
    pacing = std::chrono::microseconds (0);
    exitDuration = std::chrono::microseconds (0);
    const int stillOpen = stats.openHandles;
    stats = {};
    stats.openHandles = stillOpen;
    overlaps = 0;
}

void hold (Call call)
{
    std::lock_guard<std::mutex> l (holdLock);
    held[static_cast<size_t> (call)] = true;
}

void release (Call call)
{
    std::lock_guard<std::mutex> l (holdLock);
    held[static_cast<size_t> (call)] = false;
    holdChanged.notify_all();
}

// True as soon as any call of this kind sits at its hold; passHold's notify_all wakes this wait.
bool waitUntilHeld (Call call, std::chrono::milliseconds timeout)
{
    const auto c = static_cast<size_t> (call);
    std::unique_lock<std::mutex> l (holdLock);
    return holdChanged.wait_for (l, timeout, [c] { return waitingAtHold[c] > 0; });
}

void setWritePacing (std::chrono::microseconds interval)
{
    std::lock_guard<std::mutex> l (registryLock);
    pacing = interval;
}

void setExitDuration (std::chrono::microseconds duration)
{
    std::lock_guard<std::mutex> l (registryLock);
    exitDuration = duration;
}

Counters counters()
{
    std::lock_guard<std::mutex> l (registryLock);
    auto c = stats;
    c.exitOverlaps = overlaps;
    return c;
}

void resetCounters()
{
    std::lock_guard<std::mutex> l (registryLock);
    const int stillOpen = stats.openHandles;
    stats = {};
    stats.openHandles = stillOpen;
    overlaps = 0;
}
} // namespace orv::sim::fake

namespace
{
// Raises one Counters field, chosen by member pointer, under registryLock.
template <typename Field>
void count (Field field)
{
    std::lock_guard<std::mutex> l (registryLock);
    ++(stats.*field);
}

// Reads wait in short slices so that a detach (which the model does not know about) is seen.
constexpr int readSliceMs = 10;

// Order: hold, counter, argument check, then a loop of liveness checks and slice-long model reads.
// With 25 ms the slices are 10, 10 and 5 ms, then 0 is returned. A negative timeout waits in 10 ms
// slices until a report arrives or the device dies.
int readReport (hid_device* h, unsigned char* data, size_t length, int milliseconds)
{
    passHold (orv::sim::fake::Call::read);
    count (&orv::sim::fake::Counters::reads);
    if (h == nullptr || data == nullptr)
        return -1;

    // A negative timeout is clamped to zero here; the deadline is then ignored because the loop
    // only consults it for timeouts of 0 or more.
    const auto deadline = Clock::now() + std::chrono::milliseconds (std::max (milliseconds, 0));
    for (;;)
    {
        if (! h->alive())
        {
            h->error = L"hid_read_timeout: unexpected poll error (device disconnected)";
            return -1;
        }
        int slice = readSliceMs;
        if (milliseconds >= 0)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
            slice = static_cast<int> (std::clamp<long long> (left, 0, readSliceMs));
        }
        orv::sim::InputReport report;
        const auto r = h->entry->model->readInputReport (report, slice, h->generation);
        if (r == DeviceModel::ReadResult::report)
        {
            // A 64-byte report read into a 32-byte buffer returns 32, and the rest of that report
            // is lost.
            const auto n = std::min (length, report.size());
            std::memcpy (data, report.data(), n);
            return static_cast<int> (n);
        }
        if (r == DeviceModel::ReadResult::gone)
            continue;   // reported by the alive() check above
        if (milliseconds >= 0 && Clock::now() >= deadline)
            return 0;
    }
}

// Copies at most maxlen wide characters and always terminates: "abc" with maxlen 3 gives "ab". The
// result is 0 even when it was cut.
int copyString (const std::string& text, wchar_t* out, size_t maxlen)
{
    if (out == nullptr || maxlen == 0)
        return -1;
    std::wcsncpy (out, widen (text).c_str(), maxlen);
    out[maxlen - 1] = 0;
    return 0;
}
} // namespace

extern "C"
{
int HID_API_EXPORT hid_init (void)
{
    // Only counts; its scope lets an init that meets hid_exit count as an overlap.
    CallScope scope;
    count (&orv::sim::fake::Counters::initCalls);
    return 0;
}

// Uses no CallScope. It marks every call in progress, counts one overlap when another exit is
// already running, and stays registered as running for its whole sleep.
int HID_API_EXPORT hid_exit (void)
{
    {
        std::lock_guard<std::mutex> l (overlapLock);
        for (auto* call : callsInProgress)
            call->markOverlap();
        if (exitsInProgress > 0)
            ++overlaps;
        ++exitsInProgress;
    }
    count (&orv::sim::fake::Counters::exitCalls);
    std::chrono::microseconds hold;
    {
        std::lock_guard<std::mutex> l (registryLock);
        // Copied so the sleep below does not hold registryLock, which every other call needs.
        hold = exitDuration;
    }
    if (hold.count() > 0)
        std::this_thread::sleep_for (hold);
    {
        std::lock_guard<std::mutex> l (overlapLock);
        --exitsInProgress;
    }
    return 0;
}

// Works on a snapshot so the model queries run without registryLock. A vendor or product id of 0
// matches any; absent models are skipped.
struct hid_device_info HID_API_EXPORT* hid_enumerate (unsigned short vendor_id, unsigned short product_id)
{
    CallScope scope;
    std::vector<std::shared_ptr<Entry>> snapshot;
    {
        std::lock_guard<std::mutex> l (registryLock);
        ++stats.enumerations;
        snapshot = entries;
    }
    hid_device_info* head = nullptr;
    // tail points at the link to fill next, so nodes are appended in attach order without a
    // reversal.
    hid_device_info** tail = &head;
    for (const auto& e : snapshot)
    {
        const auto& id = e->model->identity();
        if ((vendor_id != 0 && vendor_id != id.vendorId) || (product_id != 0 && product_id != id.productId))
            continue;
        if (! e->model->isPresent())
            continue;
        *tail = makeInfo (*e);
        tail = &(*tail)->next;
    }
    setGlobalError (head != nullptr ? L"Success" : L"No HID devices with requested VID/PID found in the system.");
    return head;
}

void HID_API_EXPORT hid_free_enumeration (struct hid_device_info* devs)
{
    CallScope scope;
    freeInfo (devs);
}

static hid_device* openEntry (const std::shared_ptr<Entry>& e)
{
    auto* h = new hid_device_;
    h->entry = e;
    // The generation is captured now, so a later unplug and replug leaves this handle dead.
    h->generation = e->model->plugGeneration();
    std::lock_guard<std::mutex> l (registryLock);
    ++stats.opens;
    ++stats.openHandles;
    globalError = L"Success";
    return h;
}

static hid_device* failOpen (const wchar_t* why)
{
    std::lock_guard<std::mutex> l (registryLock);
    ++stats.failedOpens;
    globalError = why;
    return nullptr;
}

// A null path matches nothing. When several entries share the path, the last one wins, since the
// loop keeps overwriting found.
HID_API_EXPORT hid_device* hid_open_path (const char* path)
{
    CallScope scope;
    passHold (orv::sim::fake::Call::open);
    std::shared_ptr<Entry> found;
    {
        std::lock_guard<std::mutex> l (registryLock);
        for (const auto& e : entries)
            if (path != nullptr && e->path == path)
                found = e;
    }
    if (found == nullptr || ! found->model->isPresent())
        return failOpen (L"Failed to open a device with path");
    return openEntry (found);
}

// Opens the first present entry in attach order. Unlike hid_enumerate, 0 is no wildcard here; the
// serial is compared only when given, after widening.
HID_API_EXPORT hid_device* hid_open (unsigned short vendor_id, unsigned short product_id, const wchar_t* serial_number)
{
    CallScope scope;
    passHold (orv::sim::fake::Call::open);
    std::vector<std::shared_ptr<Entry>> snapshot;
    {
        std::lock_guard<std::mutex> l (registryLock);
        snapshot = entries;
    }
    for (const auto& e : snapshot)
    {
        const auto& id = e->model->identity();
        if (id.vendorId != vendor_id || id.productId != product_id || ! e->model->isPresent())
            continue;
        if (serial_number != nullptr && widen (id.serialNumber) != serial_number)
            continue;
        return openEntry (e);
    }
    return failOpen (L"Device with requested VID/PID/(SerialNumber) not found");
}

// A null handle returns without counting a close.
void HID_API_EXPORT hid_close (hid_device* dev)
{
    CallScope scope;
    if (dev == nullptr)
        return;
    {
        std::lock_guard<std::mutex> l (registryLock);
        ++stats.closes;
        --stats.openHandles;
    }
    freeInfo (dev->info);
    delete dev;
}

int HID_API_EXPORT hid_write (hid_device* dev, const unsigned char* data, size_t length)
{
    CallScope scope;
    passHold (orv::sim::fake::Call::write);
    // Counted before any checks, so every call counts, whatever its result.
    count (&orv::sim::fake::Counters::writes);
    if (dev == nullptr)
        return -1;
    if (data == nullptr || length == 0)
    {
        dev->error = L"Invalid argument";
        return -1;
    }
    if (! dev->alive())
    {
        dev->error = L"No such device";
        return -1;
    }

    std::chrono::microseconds interval;
    {
        std::lock_guard<std::mutex> l (registryLock);
        interval = pacing;
    }
    if (interval.count() > 0)
    {
        // One report per (micro)frame: the write completes at the next free slot.
        const auto now = Clock::now();
        // With 1000 us pacing: a write at t=0 goes at once and sets nextWrite to 1 ms. A write at
        // 0.2 ms then sleeps until 1 ms. A write after a long gap starts a new schedule from now.
        const auto slot = std::max (now, dev->nextWrite);
        std::this_thread::sleep_until (slot);
        dev->nextWrite = slot + interval;
    }

    switch (dev->entry->model->receiveOutputReport (data, length))
    {
        case DeviceModel::WriteResult::accepted:
            return static_cast<int> (length);
        case DeviceModel::WriteResult::failed:
            dev->error = L"Input/output error";
            return -1;
        case DeviceModel::WriteResult::unplugged:
            dev->error = L"No such device";
            return -1;
    }
    // Reached only for a value outside the three enumerators.
    return -1;
}

int HID_API_EXPORT hid_read_timeout (hid_device* dev, unsigned char* data, size_t length, int milliseconds)
{
    CallScope scope;
    return readReport (dev, data, length, milliseconds);
}

int HID_API_EXPORT hid_read (hid_device* dev, unsigned char* data, size_t length)
{
    CallScope scope;
    if (dev == nullptr)
        return -1;
    // Blocking maps to -1 (wait until a report or a disconnect); non-blocking maps to 0 (one
    // poll).
    return readReport (dev, data, length, dev->blocking ? -1 : 0);
}

int HID_API_EXPORT hid_set_nonblocking (hid_device* dev, int nonblock)
{
    CallScope scope;
    if (dev == nullptr)
        return -1;
    dev->blocking = nonblock == 0;
    return 0;
}

int HID_API_EXPORT hid_send_feature_report (hid_device* dev, const unsigned char* data, size_t length)
{
    CallScope scope;
    if (dev == nullptr || data == nullptr || ! dev->alive())
        return -1;
    // Stores a copy; a zero-length report is accepted, after which a get returns 0.
    dev->feature.assign (data, data + length);
    return static_cast<int> (length);
}

int HID_API_EXPORT hid_get_feature_report (hid_device* dev, unsigned char* data, size_t length)
{
    CallScope scope;
    if (dev == nullptr || data == nullptr || length == 0 || ! dev->alive())
        return -1;
    // Byte 0 is the caller's report ID; the rest echoes the last report sent.
    const auto n = std::min (length, dev->feature.size());
    // Having sent 9 bytes, a get with a 5-byte buffer returns 5 and copies bytes 1 to 4. Before
    // any send it returns 0 and writes nothing.
    if (n > 1)
        std::memcpy (data + 1, dev->feature.data() + 1, n - 1);
    return static_cast<int> (n);
}

int HID_API_EXPORT hid_get_input_report (hid_device* dev, unsigned char*, size_t)
{
    CallScope scope;
    if (dev != nullptr)
        dev->error = L"hid_get_input_report: not supported by the simulated device";
    // Every call fails; only the handle's error text changes.
    return -1;
}

int HID_API_EXPORT_CALL hid_get_manufacturer_string (hid_device* dev, wchar_t* string, size_t maxlen)
{
    CallScope scope;
    return dev == nullptr ? -1 : copyString (dev->entry->model->identity().manufacturer, string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_product_string (hid_device* dev, wchar_t* string, size_t maxlen)
{
    CallScope scope;
    return dev == nullptr ? -1 : copyString (dev->entry->model->identity().product, string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_serial_number_string (hid_device* dev, wchar_t* string, size_t maxlen)
{
    CallScope scope;
    return dev == nullptr ? -1 : copyString (dev->entry->model->identity().serialNumber, string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_indexed_string (hid_device* dev, int, wchar_t*, size_t)
{
    CallScope scope;
    if (dev != nullptr)
        dev->error = L"hid_get_indexed_string: not supported";
    return -1;
}

struct hid_device_info HID_API_EXPORT* hid_get_device_info (hid_device* dev)
{
    CallScope scope;
    if (dev == nullptr)
        return nullptr;
    // Built once per handle; the pointer stays valid until hid_close.
    if (dev->info == nullptr)
        dev->info = makeInfo (*dev->entry);
    return dev->info;
}

HID_API_EXPORT const wchar_t* hid_error (hid_device* dev)
{
    CallScope scope;
    if (dev != nullptr)
        return dev->error.c_str();
    // The text must outlive the lock; each thread keeps its own copy.
    thread_local std::wstring copy;
    std::lock_guard<std::mutex> l (registryLock);
    copy = globalError;
    return copy.c_str();
}

HID_API_EXPORT const struct hid_api_version* hid_version (void)
{
    // hid_version and hid_version_str take no CallScope, so they never count as overlapping
    // hid_exit.
    static const hid_api_version version { HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, HID_API_VERSION_PATCH };
    return &version;
}

HID_API_EXPORT const char* hid_version_str (void)
{
    return HID_API_VERSION_STR;
}
}
