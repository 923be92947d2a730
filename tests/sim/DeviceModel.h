#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace orv::sim
{

/** USB and HID identity of a simulated device. */
struct DeviceIdentity
{
    uint16_t vendorId = 0x9527;
    uint16_t productId = 0xC157;
    std::string manufacturer = "Orv";
    std::string product = "FX Pedal DFU";
    std::string serialNumber = "0001";
    uint16_t releaseNumber = 0x0100;
};

using InputReport = std::array<uint8_t, 64>;
using Bytes = std::vector<uint8_t>;

/** The firmware-update mode of the target device, independent of how it is reached.

    Output reports arrive as whole hid_write buffers (report ID 0x00 first, normally 65 bytes).
    Every accepted one is recorded in order. The version request (0x00 'V' ...) is answered with
    one 64-byte input report: three answer-prefix bytes, the version text, a zero.

    Report indexes count every write attempt that reached the device (0-based), accepted or not,
    so "fail at 31" makes exactly the 32nd write fail.

    Unplugging is decided here and carried out by the transport (the link-time stand-in, or the
    umockdev testbed). A device that left comes back by itself after the re-plug delay, if one is
    set; each return starts a new plug generation, and handles from an earlier one are dead.

    Thread-safe: the transport's threads and the test may call it concurrently. */
class DeviceModel
{
public:
    explicit DeviceModel (DeviceIdentity identity = {});

    const DeviceIdentity& identity() const { return ident; }

    // ---- behaviour (normally set before the device is attached) ---------------------------
    void setVersion (const std::string& versionText);
    void setVersionAnswerPrefix (uint8_t b0, uint8_t b1, uint8_t b2);
    /** false: the version request is recorded but never answered. */
    void setAnswersVersion (bool answers);
    /** Delay before the version answer becomes readable (default 0). */
    void setVersionAnswerDelay (std::chrono::milliseconds delay);
    /** Queues a stale input report, readable from the start. */
    void addStaleInputReport (const InputReport& report);
    /** Queues n distinct stale reports: 0xEE, the index, then 0x5A bytes. */
    void addStaleInputReports (int count);
    /** true: the device keeps sending input: once the queued reports are read, another one is
        always readable (0xEF, then a running count). */
    void setEndlessInput (bool endless);
    /** The write of report n returns an error; the report is not recorded. -1 = never. */
    void setFailWriteAt (int reportIndex);
    /** The device leaves the bus when report n arrives (that write fails as well). -1 = never. */
    void setUnplugAt (int reportIndex);
    /** After leaving the bus, come back after this delay. Negative = stay away (default). */
    void setReplugDelay (std::chrono::milliseconds delay);

    // ---- transport side -------------------------------------------------------------------
    enum class WriteResult
    {
        accepted,   ///< recorded; the write returns its length
        failed,     ///< the write returns an error, the device stays
        unplugged   ///< the device has just left the bus; the write returns an error
    };
    /** One hid_write buffer. */
    WriteResult receiveOutputReport (const uint8_t* data, size_t length);

    enum class ReadResult
    {
        report,
        timeout,
        gone   ///< the device left the bus (or the given generation is over)
    };
    /** Takes the next readable input report; waits up to timeoutMs (negative: no limit).
        generation: the plug generation the reader opened in (-1: any). */
    ReadResult readInputReport (InputReport& out, int timeoutMs, int generation = -1);
    /** Input reports waiting (readable now or later). */
    size_t pendingInputReports() const;

    /** Present on the bus now (a pending re-plug whose delay has passed counts as present). */
    bool isPresent();
    /** Counts the plug-ins: 0 for the first, +1 for each return after leaving the bus. */
    int plugGeneration();
    /** Run-time plugging by a test or the launcher. unplug() cancels a pending re-plug. */
    void unplug();
    void plug();
    /** When the device left last (for transports that follow the bus state). */
    std::chrono::steady_clock::time_point lastUnplugTime() const;

    // ---- what the device received ---------------------------------------------------------
    std::vector<Bytes> reports() const;           ///< every accepted output report, whole
    std::vector<Bytes> firmwareReports() const;   ///< those with byte 1 == 0x01
    Bytes firmwareStream() const;                 ///< bytes 5..64 of each firmware report
    std::string firmwareDigest() const;           ///< FNV-1a 64 of the stream, 16 hex digits
    size_t reportCount() const;                   ///< accepted reports
    size_t firmwareReportCount() const;
    size_t writeAttempts() const;                 ///< every write that reached the device
    size_t versionRequestCount() const;
    /** Other reports between the first and the last firmware report: what was slipped into the
        firmware stream. */
    size_t reportsAmidFirmware() const;
    /** Reports after the last firmware report (all of them when none was a firmware report). */
    size_t reportsAfterFirmware() const;
    size_t endlessInputReportsRead() const;       ///< reports read while the input was endless
    /** Forgets the recorded reports and the write count; behaviour settings stay. */
    void clearRecording();

    /** FNV-1a 64 of any bytes, as 16 lower-case hex digits. */
    static std::string digestOf (const Bytes& bytes);

    static constexpr uint8_t versionCommand = 0x56;
    static constexpr uint8_t firmwareCommand = 0x01;
    static constexpr size_t firmwareDataOffset = 5;
    static constexpr size_t firmwareDataBytes = 60;

private:
    struct PendingInput
    {
        std::chrono::steady_clock::time_point readyAt;
        InputReport report;
    };

    void updatePlugStateLocked();
    void queueVersionAnswerLocked();

    const DeviceIdentity ident;
    mutable std::mutex lock;
    std::condition_variable inputChanged;

    std::string version = "1.0.0";
    std::array<uint8_t, 3> answerPrefix { { 0x56, 0x00, 0x00 } };
    bool answersVersion = true;
    std::chrono::milliseconds answerDelay { 0 };
    bool endlessInput = false;
    size_t endlessReportsRead = 0;
    int failWriteAt = -1, unplugAt = -1;
    std::chrono::milliseconds replugDelay { -1 };

    std::deque<PendingInput> input;
    std::vector<Bytes> received;
    size_t attempts = 0, versionRequests = 0;

    bool present = true;
    bool replugPending = false;
    std::chrono::steady_clock::time_point replugAt, unpluggedAt;
    int generation = 0;
};

} // namespace orv::sim
