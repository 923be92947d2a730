// One tick of the main screen's 16 ms poll. When nothing has changed it must do no more than a
// few comparisons and flag tests: this is what the program costs while it sits idle. For
// comparison, a tick during a transfer (a new progress value to draw) and a tick that serves a
// device refresh (one HID enumeration pass, here through the hidapi stand-in with no device).
#include <benchmark/benchmark.h>


#include "settings/LanguageSettings.h"
#include "tests/sim/FakeHid.h"
#include "tests/ui/ScreenHarness.h"
#include "ui/MainContentComponent.h"

using namespace juce;

namespace
{
struct Screen
{
    Screen()
    {
        settings = std::make_unique<LanguageSettings> ("Orv/USB_HID_Updater", "config.cfg");
        settings->addInterfaceLanguages();
        settings->installCurrentLanguage();
        screen = std::make_unique<MainContentComponent> (settings.get());
        screen->setSize (350, 336);
        screen->stopTimer (MainContentComponent::pollTimerId);   // the benchmark drives the poll

        // Past the first poll and the start-up refresh: from here on nothing changes.
        for (int i = 0; i < 12; ++i)
            tick();
    }

    ~Screen()
    {
        screen = nullptr;
        LocalisedStrings::setCurrentMappings (nullptr);
    }

    void tick() { orv::test::pollScreen (*screen); }

    std::unique_ptr<orv::test::ScratchHome> home = orv::test::makeScratchHome();
    std::unique_ptr<LanguageSettings> settings;
    std::unique_ptr<MainContentComponent> screen;
};

std::unique_ptr<Screen> theScreen;   // made and destroyed while the framework runs

Screen& screen()
{
    return *theScreen;
}

void idleTick (benchmark::State& state)
{
    auto& s = screen();

    for (auto _ : state)
        s.tick();

    if (s.screen->refreshCountdown != -1 || s.screen->shownStatus != s.screen->getStatus())
        state.SkipWithError ("the screen was not idle");
}
BENCHMARK (idleTick);

void progressTick (benchmark::State& state)
{
    auto& s = screen();
    float percent = 0.0f;

    for (auto _ : state)
    {
        s.screen->progress = (percent += 0.01f);
        s.tick();
    }

    // The strip's text is set with an asynchronous notification: drop the queued messages.
    MessageManager::getInstance()->runDispatchLoopUntil (1);
}
BENCHMARK (progressTick);

void refreshTick (benchmark::State& state)
{
    auto& s = screen();
    orv::sim::fake::resetCounters();

    for (auto _ : state)
    {
        s.screen->refreshCountdown = 0;
        s.tick();
    }

    state.counters["enumerations/tick"] =
        benchmark::Counter ((double) orv::sim::fake::counters().enumerations / (double) state.iterations());
    MessageManager::getInstance()->runDispatchLoopUntil (1);
}
BENCHMARK (refreshTick);
} // namespace

int main (int argc, char** argv)
{
    ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    theScreen = std::make_unique<Screen>();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    theScreen = nullptr;
    DeletedAtShutdown::deleteAll();
    return 0;
}
