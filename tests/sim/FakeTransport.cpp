#include "tests/sim/FakeHid.h"
#include "tests/sim/Transport.h"

namespace orv::sim
{
namespace
{
class FakeTransport final : public TestTransport
{
public:
    FakeTransport() { fake::reset(); }
    ~FakeTransport() override { fake::reset(); }

    const char* name() const override { return "stand-in"; }
    void attach (std::shared_ptr<DeviceModel> model) override { fake::attach (std::move (model)); }
    // The stand-in asks the model on every call: nothing to wait for.
    bool settle (DeviceModel&, int) override { return true; }
};
} // namespace

std::unique_ptr<TestTransport> makeTestTransport()
{
    return std::make_unique<FakeTransport>();
}
} // namespace orv::sim
