#include "toolkit/SystemLanguage.h"

namespace juce
{
String userLocaleCode()
{
    // Windows keeps the user's language and region as settings of their own; the framework
    // reads them as ISO codes (zh and TW for Traditional Chinese in Taiwan).
    return SystemStats::getUserLanguage() + "-" + SystemStats::getUserRegion();
}
} // namespace juce
