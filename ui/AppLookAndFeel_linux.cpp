#include "ui/AppLookAndFeel.h"

using namespace juce;

namespace
{
const char* const cjkFontFiles[] = {
    // JUCE only scans .ttf/.otf/.pfb/.pcf files by name; these collections are loaded from memory.
    "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
    "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
};
} // namespace

Typeface::Ptr AppLookAndFeel::loadCjkFallbackTypeface()
{
    for (auto* path : cjkFontFiles)
    {
        MemoryBlock data;

        if (File (path).loadFileAsData (data))
            if (auto tf = Typeface::createSystemTypefaceFor (data.getData(), data.getSize()))
                if (tf->getName().isNotEmpty())
                    return tf;
    }

    return {};
}
