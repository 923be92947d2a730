/*
 * Decides whether a connected unit matches a firmware file by comparing manufacturer and product
 * strings.
 */
#include "update/UnitMatch.h"

namespace orv::firmware
{
bool isFilesUnit (const juce::String& fileManufacturer, const juce::String& fileProduct,
                  const juce::String& unitManufacturer, const juce::String& unitProduct)
{
    // For example, a file with a manufacturer but an empty product still returns true for any
    // unit.
    if (fileManufacturer.isEmpty() || fileProduct.isEmpty())
        return true;

    return unitManufacturer == fileManufacturer && unitProduct == fileProduct;
}
} // namespace orv::firmware
