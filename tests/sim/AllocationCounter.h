#pragma once

// Counts the heap allocations made by threads that opt in. The program that links this must
// also be linked with -Wl,--wrap=malloc,--wrap=calloc,--wrap=realloc: the framework's heap
// blocks call malloc directly, so replacing operator new alone would miss them.
namespace orv::sim::alloc
{
// Starts or stops counting the allocations of the calling thread.
void countOnThisThread (bool on);

long count();
void reset();

// Allocations made while one of these lives on a thread are not counted: a test double's own
// bookkeeping (the stand-in records every report it receives) is not the code under test's.
struct NotCounted
{
    NotCounted();
    ~NotCounted();
    NotCounted (const NotCounted&) = delete;
    NotCounted& operator= (const NotCounted&) = delete;
};
} // namespace orv::sim::alloc
