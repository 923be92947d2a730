#include "update/UnitLock.h"

#include <utility>

namespace orv
{
UnitLock::~UnitLock()
{
    release();
}

UnitLock::UnitLock (UnitLock&& other) noexcept
    : current (std::exchange (other.current, State::none)), native (std::exchange (other.native, -1))
{
}

UnitLock& UnitLock::operator= (UnitLock&& other) noexcept
{
    if (this != &other)
    {
        release();
        current = std::exchange (other.current, State::none);
        native = std::exchange (other.native, -1);
    }

    return *this;
}
} // namespace orv
