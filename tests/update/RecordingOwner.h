#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "update/HID_Write_Thread.h"

namespace orv::test
{
/** Records, in order, everything the transfer thread hands to its owner. The lists are
    reserved up front so that recording allocates nothing during a transfer. Tests and
    benchmarks that need more (counting allocations, timing the end) override a call and call
    this class's own. */
class RecordingOwner : public TransferOwner
{
public:
    using Clock = std::chrono::steady_clock;

    RecordingOwner()
    {
        statuses.reserve (64);
        progress.reserve (4096);
        progressTimes.reserve (4096);
        finished.reserve (8);
        timers.reserve (8);
    }

    void setStatus (int code) override
    {
        const std::lock_guard<std::mutex> l (lock);
        statuses.push_back (code);
    }

    void setProgress (float percent) override
    {
        progressCalls.fetch_add (1, std::memory_order_relaxed);

        if (! keepProgress)
            return;

        const std::lock_guard<std::mutex> l (lock);
        progress.push_back (percent);
        progressTimes.push_back (Clock::now());
    }

    void transferFinished (bool success) override
    {
        succeeded = success;
        const std::lock_guard<std::mutex> l (lock);
        finished.push_back (success);
    }

    int completionDelaySeconds() const override { return delaySeconds; }

    void transferProblem (TransferProblem why) override
    {
        const std::lock_guard<std::mutex> l (lock);
        problems.push_back (why);
    }

    void startCompletionTimer (int milliseconds) override
    {
        const std::lock_guard<std::mutex> l (lock);
        timers.push_back (milliseconds);
    }

    /** How many times the result was handed back: a negative progress (a failed write),
        transferFinished or the completion timer. One transfer hands it back once. */
    int resultHandBacks()
    {
        const std::lock_guard<std::mutex> l (lock);
        const auto failedWrites = std::count_if (progress.begin(), progress.end(), [] (float p) { return p < 0.0f; });
        return (int) failedWrites + (int) finished.size() + (int) timers.size();
    }

    int delaySeconds = 0;

    /** False: progress is only counted, not kept, for transfers longer than the reserved
        lists, whose growth would allocate on the transfer thread (and take the time of it). */
    bool keepProgress = true;
    std::atomic<int> progressCalls { 0 };
    std::atomic<bool> succeeded { false };   // what the last transferFinished said

    std::mutex lock;
    std::vector<int> statuses;
    std::vector<float> progress;
    std::vector<Clock::time_point> progressTimes;
    std::vector<bool> finished;
    std::vector<int> timers;
    std::vector<TransferProblem> problems;
};
} // namespace orv::test
