/*
 * Checks the text helpers in UsbDiagnostics that build the device report: tree-drawing prefixes,
 * hex byte lists, and readable names for configuration and endpoint attribute bits. Each test is a
 * table of inputs with their exact expected strings, including the spacing the helpers produce.
 */
#include "toolkit/usb/UsbDiagnostics.h"

#include <gtest/gtest.h>

using juce::String;

namespace
{
String utf8 (const char* text)
{
    // The test literals are UTF-8, including box-drawing characters, so they are decoded
    // explicitly.
    return String (juce::CharPointer_UTF8 (text));
}
} // namespace

TEST (UsbReportText, TreePrefixPicksTheConnectorOrTheChildIndentByPosition)
{
    const auto only = utf8 (u8"━"), middle = utf8 (u8"┣"), last = utf8 (u8"┗");

    struct Case
    {
        int index, count;
        const char* indent;
        bool entryLine;
        const char* expected;
    };

    // On an entry line the connector is "only" for a lone item, "middle" for any item but the
    // last, and "last" for the last. On a child line the prefix is "┃ " while siblings follow and
    // two spaces after the last item. Either way the result comes after the given indent, e.g.
    // index 2 of 3 with indent "┃ " gives "┃ ┗".
    const Case cases[] = {
        { 0, 1, "", true, u8"━" },          { 0, 2, "", true, u8"┣" },
        { 1, 2, "", true, u8"┗" },          { 1, 3, "  ", true, u8"  ┣" },
        { 2, 3, u8"┃ ", true, u8"┃ ┗" },   { 0, 1, "", false, "  " },
        { 0, 2, "", false, u8"┃ " },       { 1, 2, "", false, "  " },
        { 0, 3, u8"┃ ", false, u8"┃ ┃ " }, { 2, 3, "  ", false, "    " },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (String (c.index) + " of " + String (c.count) + (c.entryLine ? " entry" : " children"));
        EXPECT_EQ (juce::treePrefix (c.index, c.count, utf8 (c.indent), c.entryLine, only, middle, last),
                   utf8 (c.expected));
    }
}

TEST (UsbReportText, HexBytesListsUpperCaseBytesInBrackets)
{
    const juce::uint8 bytes[] = { 0x01, 0xAB, 0x00, 0xFF };

    EXPECT_EQ (juce::hexBytes (bytes, 2), " [ 01 AB ]");
    EXPECT_EQ (juce::hexBytes (bytes, 4), " [ 01 AB 00 FF ]");
    EXPECT_EQ (juce::hexBytes (bytes, 1), " [ 01 ]");
    // A count of zero or less yields an empty string, not empty brackets.
    EXPECT_EQ (juce::hexBytes (bytes, 0), "");
    EXPECT_EQ (juce::hexBytes (bytes, -3), "");
}

TEST (UsbReportText, ConfigurationAttributesNameEachPowerBit)
{
    // 0x80 names bus power, 0x40 self power and 0x20 remote wakeup, each separated as shown.
    // Without 0x80 the text starts with " , ". The low five bits are ignored, so 0x1F yields an
    // empty string.
    const std::pair<juce::uint8, const char*> cases[] = {
        { 0x80, "Bus Powered " },
        { 0xA0, "Bus Powered  , Remote Wakeup" },
        { 0xC0, "Bus Powered  , Self Powered" },
        { 0xE0, "Bus Powered  , Self Powered , Remote Wakeup" },
        { 0x60, " , Self Powered , Remote Wakeup" },
        { 0x1F, "" },
    };

    for (auto& [attributes, expected] : cases)
        EXPECT_EQ (juce::attributesText (true, attributes), expected) << "bmAttributes " << (int) attributes;
}

TEST (UsbReportText, EndpointAttributesNameTheTransferSynchronisationAndUsageTypes)
{
    // The low two bits pick the transfer type. For isochronous endpoints, bits 2–3 add the
    // synchronisation name and bits 4–5 the usage name. 0x3D uses usage value 3, which is shown as
    // Reserved.
    const std::pair<juce::uint8, const char*> cases[] = {
        { 0x00, " Control " },
        { 0x02, " Bulk " },
        { 0x03, " Interrupt " },
        { 0x3E, " Bulk " }, // the other bits only matter for isochronous endpoints
        { 0x01, "Isochronous No Synchonisation , Data Endpoint " },
        { 0x05, "Isochronous Asynchronous , Data Endpoint " },
        { 0x09, "Isochronous Adaptive , Data Endpoint " },
        { 0x0D, "Isochronous Synchronous , Data Endpoint " },
        { 0x11, "Isochronous No Synchonisation , Feedback Endpoint " },
        { 0x25, "Isochronous Asynchronous , Explicit Feedback Data Endpoint " },
        { 0x3D, "Isochronous Synchronous , Reserved " },
    };

    for (auto& [attributes, expected] : cases)
        EXPECT_EQ (juce::attributesText (false, attributes), expected) << "bmAttributes " << (int) attributes;
}
