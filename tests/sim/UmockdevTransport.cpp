/*
 * Gives test programs built against umockdev a transport that puts each attached DeviceModel into
 * the shared testbed as a plugged-in SimulatedDevice, so that the real hidapi sees it. Settling is
 * delegated to that device's own wait for the testbed to match the model.
 */
#include "tests/sim/SimulatedDevice.h"
#include "tests/sim/Transport.h"

#include <vector>

namespace orv::sim
{
namespace
{
class UmockdevTransport final : public TestTransport
{
public:
    const char* name() const override { return "umockdev"; }
    void attach (std::shared_ptr<DeviceModel> model) override
    {
        // The device is plugged at once, since plugNow defaults to true; the vector keeps it on
        // the bus until the transport is destroyed, as attach promises.
        devices.push_back (std::make_unique<SimulatedDevice> (std::move (model)));
    }
    bool settle (DeviceModel& model, int timeoutMs) override
    {
        // Matches by the model object's address, not by equal contents; a model that was never
        // attached gives false.
        for (auto& d : devices)
            if (&d->model() == &model)
                return d->waitUntilSynced (timeoutMs);
        return false;
    }

private:
    std::vector<std::unique_ptr<SimulatedDevice>> devices;
};
} // namespace

std::unique_ptr<TestTransport> makeTestTransport()
{
    // With no testbed this ends the process with code 77 (a skipped test), so this function never
    // returns nullptr.
    SimulatedDevice::requireTestbed();
    return std::make_unique<UmockdevTransport>();
}
} // namespace orv::sim
