#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "update/PayloadDigest.h"

namespace orv::firmware
{
class FirmwareFileStream;

/** Reads the bytes a transfer sends one piece (PayloadDigest.h: pieceBytes) at a time, on a
    thread of its own and one piece ahead of the sender, and hands over only pieces that hash to
    the file check's digest of them. Hashing a piece costs about as much as sending it to a fast
    unit, so it is done while the previous piece goes out instead of between two reports.

    The stream is the reader's alone from construction to destruction. Two piece buffers, made
    once: nothing is allocated per piece. */
class PieceReader
{
public:
    PieceReader (FirmwareFileStream& stream, uint32_t payloadOffset, uint32_t blockCount,
                 const PieceDigests& reference);
    /** Stops the reading thread (a piece being read is finished first) and waits for it. */
    ~PieceReader();

    /** The next piece, waiting for it to be read and checked; `bytes` is its size (whole blocks).
        Null when the piece could not be read whole or is not the piece the check hashed (the
        file changed): no piece follows then. The bytes stay valid until the next call. */
    const uint8_t* next (size_t& bytes);

private:
    enum class State
    {
        empty, // the reading thread's to fill
        good,  // read and checked: the sender's until its next call
        bad    // cut short or not the checked bytes
    };

    struct Slot
    {
        std::vector<uint8_t> bytes;
        size_t size = 0;
        State state = State::empty;
    };

    void readAll();

    FirmwareFileStream& stream;
    const uint32_t blockCount;
    const PieceDigests& reference;

    std::mutex lock;
    std::condition_variable changed;
    Slot slots[2];
    size_t handedOut = 0;
    bool stopping = false;
    std::thread reader;
};
} // namespace orv::firmware
