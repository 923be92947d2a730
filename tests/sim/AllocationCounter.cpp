/*
 * Counts heap allocations by sending malloc, calloc and realloc through link-time wrappers and
 * routing operator new into malloc, so each allocation is counted once, at the C level. Only
 * threads that switched counting on add to the shared atomic total, and NotCounted pauses a
 * thread's counting while it lives, with nesting.
 */
#include "tests/sim/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
thread_local bool countingHere = false;
thread_local int paused = 0;
std::atomic<long> allocations { 0 };

void countAllocation()
{
    // paused is a depth, so with nested NotCounted scopes counting resumes only when all of them
    // have ended; relaxed order is enough because only the total is read.
    if (countingHere && paused == 0)
        allocations.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

namespace orv::sim::alloc
{
void countOnThisThread (bool on) { countingHere = on; }
long count() { return allocations.load(); }
void reset() { allocations = 0; }
NotCounted::NotCounted() { ++paused; }
NotCounted::~NotCounted() { --paused; }
} // namespace orv::sim::alloc

// With --wrap, the linker binds these names to the real allocator functions and sends every other
// call of malloc, calloc or realloc to the __wrap_ versions below.
extern "C" void* __real_malloc (size_t size);
extern "C" void* __real_calloc (size_t count, size_t size);
extern "C" void* __real_realloc (void* p, size_t size);

extern "C" void* __wrap_malloc (size_t size)
{
    countAllocation();
    return __real_malloc (size);
}

extern "C" void* __wrap_calloc (size_t count, size_t size)
{
    countAllocation();
    return __real_calloc (count, size);
}

extern "C" void* __wrap_realloc (void* p, size_t size)
{
    countAllocation();
    return __real_realloc (p, size);
}

void* operator new (std::size_t size)
{
    // A zero size becomes 1 so that a zero-byte malloc returning null is not taken for failure.
    if (auto* p = std::malloc (size == 0 ? 1 : size))   // counted by the malloc wrapper
        return p;

    throw std::bad_alloc();
}

void operator delete (void* p) noexcept
{
    std::free (p);
}

void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}
