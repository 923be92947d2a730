/*
 * A single function-local static recursive mutex, built on first call and shared by every caller.
 */
#include "update/HidLibraryLock.h"

namespace orv
{
std::recursive_mutex& hidLibraryLock()
{
    static std::recursive_mutex lock;
    return lock;
}
} // namespace orv
