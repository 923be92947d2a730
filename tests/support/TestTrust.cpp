// Linked into test programs and into the test builds of the programs (never into a program that
// `make run`, `make demo`, `make install` or a package ships): they trust the key folder named
// by ORV_TEST_KEYS and read the policy file named by ORV_TEST_POLICY in place of the system's,
// so that the tests can sign with a test key and no policy file of the machine changes a
// verdict.
#include <cstdlib>

#include "trust/SignatureTrust.h"

namespace
{
juce::String variable (const char* name)
{
    const auto* value = std::getenv (name);
    return value != nullptr ? juce::String (juce::CharPointer_UTF8 (value)) : juce::String();
}

void fromEnvironment (orv::firmware::TrustLocations& where)
{
    if (const auto keys = variable ("ORV_TEST_KEYS"); keys.isNotEmpty())
        where.keyFolders = { juce::File (keys) };

    if (const auto policy = variable ("ORV_TEST_POLICY"); policy.isNotEmpty())
        where.policyFile = juce::File (policy);
}

// Installed before main(): an object of an OBJECT library is always linked, so this runs.
const bool installed = (orv::firmware::replaceTrustLocations (fromEnvironment), true);
} // namespace
