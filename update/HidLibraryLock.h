#pragma once

#include <mutex>

// hidapi keeps process-wide state that hid_exit() tears down. The transfer thread shuts the
// library down after every transfer while the message thread may be listing or matching
// devices, so every use of hidapi takes this lock for the duration of the call sequence.
namespace orv
{
std::recursive_mutex& hidLibraryLock();
using HidLibraryGuard = std::lock_guard<std::recursive_mutex>;
} // namespace orv
