#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <juce_core/juce_core.h>

namespace orv::firmware
{
/** Why others than the Administrators, SYSTEM, TrustedInstaller and the user running the
    program could change what this security descriptor guards, or empty: its owner (who may
    always rewrite its access list), a missing access list, or an entry granting another
    account a right to write, delete, add entries or change the list or owner. Entries that
    only pass on to what is made inside, and denials, are not grants. */
juce::String whoElseMayWrite (PSECURITY_DESCRIPTOR descriptor);
} // namespace orv::firmware
