#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace juce
{
/** A plain component carrying one flag for its owner (true when made); it never reads the
    flag itself. */
class ComponentWithExit : public Component
{
public:
    ComponentWithExit() = default;
    ~ComponentWithExit() override = default;

    void paint (Graphics&) override {}
    void resized() override {}

    bool getExitFlag() const noexcept { return exitFlag; }
    void setExitFlag (bool shouldExit) noexcept { exitFlag = shouldExit; }

private:
    bool exitFlag = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComponentWithExit)
};
} // namespace juce
