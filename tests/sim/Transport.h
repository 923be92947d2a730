#pragma once

#include <memory>

#include "tests/sim/DeviceModel.h"

namespace orv::sim
{
/** Puts a model on the bus of the transport a test program is linked with (the link-time
    stand-in, or a umockdev testbed reached through the real hidapi). The same behaviour tests
    run against both. */
class TestTransport
{
public:
    virtual ~TestTransport() = default;
    virtual const char* name() const = 0;
    /** Makes the device visible; it stays until the transport is destroyed. */
    virtual void attach (std::shared_ptr<DeviceModel> model) = 0;
    /** Waits (up to timeoutMs) until hidapi can see the model's current plug state. */
    virtual bool settle (DeviceModel& model, int timeoutMs) = 0;
};

/** Provided by each test program. nullptr: no transport can be made here (skip). */
std::unique_ptr<TestTransport> makeTestTransport();
} // namespace orv::sim
