/*
 * Lets a transfer send only the bytes that were checked. A background thread reads the sent bytes
 * one piece at a time into two slots used in turn, hashes each piece and marks it good or bad.
 * next() gives good slots to the sender in order and, on its following call, hands the slot back
 * to the thread. One mutex and one condition variable guard the slot states, handedOut and
 * stopping. A bad piece ends the reading thread, and next() returns null once it reaches that
 * piece.
 */
#include "update/PieceReader.h"

#include "update/FirmwareFile.h"

namespace orv::firmware
{
PieceReader::PieceReader (FirmwareFileStream& source, uint32_t payloadOffset, uint32_t blocks,
                          const PieceDigests& digests)
    : stream (source), blockCount (blocks), reference (digests)
{
    for (auto& slot : slots)
        slot.bytes.resize ((size_t) pieceBytes);

    // The position is set before the thread starts, so the thread's first read begins at
    // payloadOffset and no other code moves the stream.
    stream.setPosition ((juce::int64) payloadOffset);
    reader = std::thread ([this] { readAll(); });
}

// stopping is set under the lock so that a reader waiting for an empty slot sees it when woken.
PieceReader::~PieceReader()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
    }

    changed.notify_all();
    reader.join();
}

void PieceReader::readAll()
{
    for (size_t p = 0; p < reference.size(); ++p)
    {
        // Piece p uses slot p % 2, as next() does with handedOut, so the two sides meet on the
        // same slot.
        auto& slot = slots[p % 2];

        {
            std::unique_lock<std::mutex> guard (lock);
            changed.wait (guard, [&] { return stopping || slot.state == State::empty; });

            if (stopping)
                return;
        }

        // An empty slot is this thread's alone: it is filled without the lock.
        const auto firstBlock = (uint32_t) p * (uint32_t) blocksPerPiece;
        // Only the last piece can be short. For example, 250 blocks make 3 pieces; for p = 2,
        // firstBlock is 242, so the piece is min(121, 8) = 8 blocks, which is 4320 bytes.
        const auto wanted = (size_t) std::min ((uint32_t) blocksPerPiece, blockCount - firstBlock) * (size_t) blockSize;
        size_t got = 0;

        while (got < wanted)
        {
            // A read may return fewer bytes than asked, so reading repeats; a zero or negative
            // result leaves got short, and the piece counts as bad.
            const auto n = stream.read (slot.bytes.data() + got, (int) (wanted - got));

            if (n <= 0)
                break;

            got += (size_t) n;
        }

        const bool good = got == wanted && pieceDigest (slot.bytes.data(), wanted) == reference[p];

        {
            const std::lock_guard<std::mutex> guard (lock);
            slot.size = wanted;
            slot.state = good ? State::good : State::bad;
        }

        changed.notify_all();

        // No piece after a bad one is read.
        if (! good)
            return;
    }
}

const uint8_t* PieceReader::next (size_t& bytes)
{
    std::unique_lock<std::mutex> guard (lock);

    // The piece handed out last has been sent: its slot goes back to the reading thread.
    if (handedOut > 0)
    {
        // Calling next() again means the caller is done with the previous bytes, so only now may
        // the reading thread refill that slot.
        slots[(handedOut - 1) % 2].state = State::empty;
        changed.notify_all();
    }

    if (handedOut >= reference.size())
        return nullptr;

    auto& slot = slots[handedOut % 2];
    // This waits until the reading thread has marked the slot good or bad.
    changed.wait (guard, [&] { return slot.state != State::empty; });

    if (slot.state == State::bad)
        return nullptr;

    ++handedOut;
    bytes = slot.size;
    return slot.bytes.data();
}
} // namespace orv::firmware
