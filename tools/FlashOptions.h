#pragma once

// orv-flash's command line: what it was asked to do.
#include <cstdint>
#include <optional>
#include <utility>

#include <juce_core/juce_core.h>

#include "trust/SignatureTrust.h"

namespace orv::tools::cli
{
/** The --help text, without the exit codes. */
extern const char* const usage;

struct Options
{
    juce::String path;
    double waitSeconds = 0.0;
    bool quiet = false;
    bool json = false;
    bool list = false;
    bool verify = false;
    bool requireSignature = false;
    double verifyTimeoutSeconds = 30.0;
    juce::String devicePath;
    std::optional<std::pair<uint16_t, uint16_t>> ids;

    // --station: every unit that arrives, flashed and verified, until told to stop.
    bool station = false;
    bool reflash = false;
    int32_t parallel = 0; // 0: no limit
    int32_t attempts = 3;
    int32_t count = 0; // 0: no limit
    double idleExitSeconds = 0.0;
    juce::String serialsFile, logFile, stationName;
};

/** Parses the arguments; a usage error's message, or empty. */
juce::String parseArguments (int argc, char** argv, Options& options, bool& help);

/** The system's trust; --require-signature asks for a signature when the policy does not. */
firmware::SignatureTrust signatureTrust (const Options& options);
} // namespace orv::tools::cli
