/*
 * Models the device's firmware-update mode behind one mutex that guards every field, so the
 * transport's threads and the test can call in at once. Writes are recorded in received and may
 * queue a version answer, reads take queued input in FIFO order, and the condition variable wakes
 * readers whenever input is queued, cleared or made endless. Plug state is brought up to date
 * lazily: each entry point that depends on it first calls updatePlugStateLocked, which carries out
 * a re-plug whose delay has passed and starts a new generation. The query methods derive their
 * counts from the recording on each call.
 */
#include "tests/sim/DeviceModel.h"

#include <algorithm>
#include <cstdio>

namespace orv::sim
{
using Clock = std::chrono::steady_clock;

DeviceModel::DeviceModel (DeviceIdentity identity) : ident (std::move (identity)) {}

void DeviceModel::setVersion (const std::string& versionText)
{
    std::lock_guard<std::mutex> l (lock);
    version = versionText;
}

void DeviceModel::setVersionAnswerPrefix (uint8_t b0, uint8_t b1, uint8_t b2)
{
    std::lock_guard<std::mutex> l (lock);
    answerPrefix = { { b0, b1, b2 } };
}

void DeviceModel::setAnswersVersion (bool answers)
{
    std::lock_guard<std::mutex> l (lock);
    answersVersion = answers;
}

void DeviceModel::setVersionAnswerDelay (std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> l (lock);
    answerDelay = delay;
}

void DeviceModel::addStaleInputReport (const InputReport& report)
{
    {
        std::lock_guard<std::mutex> l (lock);
        input.push_back ({ Clock::now(), report });
    }
    // Notifying after the lock is released spares the woken reader from blocking on it at once.
    inputChanged.notify_all();
}

// For count 3 the reports begin EE 00, EE 01 and EE 02, all 0x5A after that; the index is cast to
// a byte, so from 256 on the index byte starts over at 00.
void DeviceModel::addStaleInputReports (int count)
{
    for (int i = 0; i < count; ++i)
    {
        InputReport r;
        r.fill (0x5A);
        r[0] = 0xEE;
        r[1] = static_cast<uint8_t> (i);
        addStaleInputReport (r);
    }
}

void DeviceModel::setEndlessInput (bool endless)
{
    std::lock_guard<std::mutex> l (lock);
    endlessInput = endless;
    // Wakes a reader waiting on an empty queue so it re-checks and starts receiving endless
    // reports.
    inputChanged.notify_all();
}

size_t DeviceModel::endlessInputReportsRead() const
{
    std::lock_guard<std::mutex> l (lock);
    return endlessReportsRead;
}

void DeviceModel::setFailWriteAt (int reportIndex)
{
    std::lock_guard<std::mutex> l (lock);
    failWriteAt = reportIndex;
}

void DeviceModel::setUnplugAt (int reportIndex)
{
    std::lock_guard<std::mutex> l (lock);
    unplugAt = reportIndex;
}

void DeviceModel::setReplugDelay (std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> l (lock);
    replugDelay = delay;
}

DeviceModel::WriteResult DeviceModel::receiveOutputReport (const uint8_t* data, size_t length)
{
    std::unique_lock<std::mutex> l (lock);
    // A re-plug whose delay has passed must be applied before deciding whether this write reaches
    // the device.
    updatePlugStateLocked();
    if (! present)
        return WriteResult::unplugged;

    // Only writes to a present device advance the index, and the failing and unplugging writes
    // consume one too, so "fail at 31" hits the 32nd write that arrived.
    const auto index = static_cast<int> (attempts++);

    if (index == unplugAt)
    {
        present = false;
        unpluggedAt = Clock::now();
        // A device that reboots drops whatever it had queued for the host.
        input.clear();
        // A negative delay keeps the device away until plug() is called; the clamp only matters
        // for replugAt, which is unused when no re-plug is pending.
        replugPending = replugDelay.count() >= 0;
        replugAt = unpluggedAt + std::max (replugDelay, std::chrono::milliseconds (0));
        // Readers woken here find present false and return gone.
        l.unlock();
        inputChanged.notify_all();
        return WriteResult::unplugged;
    }

    // A failed write is counted in attempts but not recorded in received.
    if (index == failWriteAt)
        return WriteResult::failed;

    received.emplace_back (data, data + length);

    // Byte 0 is the report ID 0x00 and byte 1 the command; the request is recorded and counted
    // even when the device does not answer it.
    if (length >= 2 && data[0] == 0x00 && data[1] == versionCommand)
    {
        ++versionRequests;
        if (answersVersion)
        {
            queueVersionAnswerLocked();
            l.unlock();
            inputChanged.notify_all();
        }
    }
    return WriteResult::accepted;
}

void DeviceModel::queueVersionAnswerLocked()
{
    // The array is value-initialised, so with prefix 56 00 00 and "1.0.0" the text fills bytes 3
    // to 7 and every later byte stays zero.
    InputReport answer {};
    std::copy (answerPrefix.begin(), answerPrefix.end(), answer.begin());
    // The text ends with a zero inside the report, so at most 60 characters fit.
    const auto n = std::min (version.size(), answer.size() - 4);
    std::copy_n (version.begin(), n, answer.begin() + 3);
    // Only the front of the queue is ever checked, so a delayed answer also holds back any report
    // queued behind it.
    input.push_back ({ Clock::now() + answerDelay, answer });
}

DeviceModel::ReadResult DeviceModel::readInputReport (InputReport& out, int timeoutMs, int readerGeneration)
{
    std::unique_lock<std::mutex> l (lock);
    // For a negative timeout the deadline is never consulted, because the timeout check below is
    // skipped.
    const auto deadline = Clock::now() + std::chrono::milliseconds (std::max (timeoutMs, 0));

    for (;;)
    {
        updatePlugStateLocked();
        // A reader that opened in an earlier plug generation gets gone even after the device has
        // come back.
        if (! present || (readerGeneration >= 0 && readerGeneration != generation))
            return ReadResult::gone;

        const auto now = Clock::now();
        // Reports are handed out strictly in queue order; a front report that is not ready yet
        // blocks the rest.
        if (! input.empty() && input.front().readyAt <= now)
        {
            out = input.front().report;
            input.pop_front();
            return ReadResult::report;
        }

        // Endless input fills in whenever no queued report is readable yet, including while a
        // delayed report waits at the front.
        if (endlessInput)
        {
            out.fill (0);
            out[0] = 0xEF;
            // The running count is stored little-endian in bytes 1 onward: count 257 puts 01 in
            // byte 1 and 01 in byte 2.
            for (size_t b = 0; b < sizeof (endlessReportsRead); ++b)
                out[1 + b] = static_cast<uint8_t> (endlessReportsRead >> (8 * b));
            ++endlessReportsRead;
            return ReadResult::report;
        }

        if (timeoutMs >= 0 && now >= deadline)
            return ReadResult::timeout;

        // Wake for the next report that becomes readable, the deadline, or a pending re-plug.
        auto wakeAt = timeoutMs >= 0 ? deadline : now + std::chrono::hours (1);
        if (! input.empty())
            wakeAt = std::min (wakeAt, input.front().readyAt);
        // The loop re-checks everything after each wake, so spurious or early wakes are harmless.
        inputChanged.wait_until (l, wakeAt);
    }
}

size_t DeviceModel::pendingInputReports() const
{
    std::lock_guard<std::mutex> l (lock);
    return input.size();
}

void DeviceModel::updatePlugStateLocked()
{
    // Each automatic return raises the generation, which ends readers from the previous one.
    if (! present && replugPending && Clock::now() >= replugAt)
    {
        present = true;
        replugPending = false;
        ++generation;
    }
}

bool DeviceModel::isPresent()
{
    std::lock_guard<std::mutex> l (lock);
    updatePlugStateLocked();
    return present;
}

int DeviceModel::plugGeneration()
{
    std::lock_guard<std::mutex> l (lock);
    updatePlugStateLocked();
    return generation;
}

void DeviceModel::unplug()
{
    {
        std::lock_guard<std::mutex> l (lock);
        updatePlugStateLocked();
        // Cancels a pending re-plug even when the device is already away.
        replugPending = false;
        if (! present)
            return;
        present = false;
        unpluggedAt = Clock::now();
        input.clear();
    }
    inputChanged.notify_all();
}

void DeviceModel::plug()
{
    std::lock_guard<std::mutex> l (lock);
    updatePlugStateLocked();
    replugPending = false;
    // Plugging a present device leaves the generation alone but still cancels a pending re-plug.
    if (present)
        return;
    present = true;
    ++generation;
}

Clock::time_point DeviceModel::lastUnplugTime() const
{
    std::lock_guard<std::mutex> l (lock);
    return unpluggedAt;
}

std::vector<Bytes> DeviceModel::reports() const
{
    std::lock_guard<std::mutex> l (lock);
    return received;
}

static bool isFirmwareReport (const Bytes& r)
{
    return r.size() >= 2 && r[1] == DeviceModel::firmwareCommand;
}

std::vector<Bytes> DeviceModel::firmwareReports() const
{
    std::lock_guard<std::mutex> l (lock);
    std::vector<Bytes> result;
    std::copy_if (received.begin(), received.end(), std::back_inserter (result), isFirmwareReport);
    return result;
}

Bytes DeviceModel::firmwareStream() const
{
    std::lock_guard<std::mutex> l (lock);
    Bytes stream;
    for (const auto& r : received)
    {
        if (! isFirmwareReport (r))
            continue;
        // A short report contributes what it has; the device keeps 60-byte slots in order.
        const auto end = std::min (r.size(), firmwareDataOffset + firmwareDataBytes);
        if (end > firmwareDataOffset)
            stream.insert (stream.end(), r.begin() + static_cast<long> (firmwareDataOffset),
                           r.begin() + static_cast<long> (end));
    }
    return stream;
}

std::string DeviceModel::firmwareDigest() const
{
    return digestOf (firmwareStream());
}

size_t DeviceModel::reportCount() const
{
    std::lock_guard<std::mutex> l (lock);
    return received.size();
}

size_t DeviceModel::firmwareReportCount() const
{
    std::lock_guard<std::mutex> l (lock);
    return static_cast<size_t> (std::count_if (received.begin(), received.end(), isFirmwareReport));
}

size_t DeviceModel::reportsAmidFirmware() const
{
    std::lock_guard<std::mutex> l (lock);
    const auto first = std::find_if (received.begin(), received.end(), isFirmwareReport);
    const auto last = std::find_if (received.rbegin(), received.rend(), isFirmwareReport);
    if (first == received.end())
        return 0;
    // last.base() points just past the last firmware report, so the range spans first to last
    // inclusive: for F V F F V the result is 1.
    return static_cast<size_t> (std::count_if (first, last.base(), [] (const Bytes& r) { return ! isFirmwareReport (r); }));
}

size_t DeviceModel::reportsAfterFirmware() const
{
    std::lock_guard<std::mutex> l (lock);
    const auto last = std::find_if (received.rbegin(), received.rend(), isFirmwareReport);
    // With no firmware report the reverse search reaches rend, and the distance is the whole size.
    return static_cast<size_t> (last - received.rbegin());
}

size_t DeviceModel::writeAttempts() const
{
    std::lock_guard<std::mutex> l (lock);
    return attempts;
}

size_t DeviceModel::versionRequestCount() const
{
    std::lock_guard<std::mutex> l (lock);
    return versionRequests;
}

void DeviceModel::clearRecording()
{
    std::lock_guard<std::mutex> l (lock);
    received.clear();
    // Resetting attempts makes the fail-at and unplug-at indexes count from zero again.
    attempts = 0;
    versionRequests = 0;
}

std::string DeviceModel::digestOf (const Bytes& bytes)
{
    // These are the FNV-1a 64 offset basis and prime; each byte is XORed in before the multiply.
    uint64_t h = 0xcbf29ce484222325ULL;
    for (auto b : bytes)
    {
        h ^= b;
        h *= 0x100000001b3ULL;
    }
    // Sixteen hex digits plus the terminating zero.
    char text[17];
    std::snprintf (text, sizeof (text), "%016llx", static_cast<unsigned long long> (h));
    return text;
}

} // namespace orv::sim
