// The cabinet's metainfo: what the firmware daemon and the firmware service read of a release.
#include <gtest/gtest.h>

#include "tools/cabinet/FirmwareCabinet.h"

namespace
{
namespace cab = orv::cabinet;

// instanceId writes both ids as four upper-case hex digits, zero-padded on the left, as the 0x00ab
// case shows by becoming "00AB". The GUID is then worked out from the instance id text alone, so
// equal ids always give equal GUIDs.
TEST (Cabinet, GuidIsTheDaemons)
{
    // The daemon's GUID for the unit (and Python's uuid5 (NAMESPACE_DNS, ...)).
    EXPECT_EQ (cab::instanceId (0x9527, 0xc157), "HIDRAW\\VEN_9527&DEV_C157");
    EXPECT_EQ (cab::guidFromInstanceId ("HIDRAW\\VEN_9527&DEV_C157"), "a89b68db-5d1d-5754-bf35-81bba4817f72");
    EXPECT_EQ (cab::instanceId (0x00ab, 0x0001), "HIDRAW\\VEN_00AB&DEV_0001");
}

// Each of the five XML special characters becomes its named entity. The input's own ampersand
// comes out as a single "&amp;", with no entity escaped twice. Control bytes and DEL are dropped,
// while tab and newline become spaces. The printable rest of an escape sequence ("[31m") stays as
// ordinary text.
TEST (Cabinet, TextFromTheFileCannotBreakTheXml)
{
    EXPECT_EQ (cab::xmlText ("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&apos;");
    // XML 1.0 cannot hold control characters at all, not even as references.
    EXPECT_EQ (cab::xmlText (juce::String::fromUTF8 ("x\x01\x1b[31my\x7fz\tw\nv")), "x[31myz w v");
    // U+FFFE lies outside the characters XML 1.0 allows, so it is dropped just as the control
    // characters are.
    EXPECT_EQ (cab::xmlText (juce::String::charToString (0xfffe) + "ok"), "ok");
    // Text outside ASCII that XML can hold passes through unchanged.
    EXPECT_EQ (cab::xmlText (juce::String::fromUTF8 ("\xe4\xb8\xad\xe6\x96\x87")),
               juce::String::fromUTF8 ("\xe4\xb8\xad\xe6\x96\x87"));
}

TEST (Cabinet, NotesBecomeParagraphs)
{
    // Blank lines split the notes into paragraphs, and a run of them counts as one break. Lines
    // inside a paragraph are joined with a single space, and each paragraph is trimmed.
    EXPECT_EQ (cab::notesParagraphs ("One\nline two\n\n\n  Three  \n"),
               juce::StringArray ({ "One line two", "Three" }));
    // Notes of nothing but whitespace give no paragraphs at all, not one empty paragraph.
    EXPECT_TRUE (cab::notesParagraphs (" \n\n").isEmpty());
}

// Every free-text field of the release carries characters that need escaping: angle brackets, an
// ampersand, a CDATA end marker, a tag and a control byte.
TEST (Cabinet, MetainfoHoldsTheRelease)
{
    cab::Release release;
    release.vendorId = 0x9527;
    release.productId = 0xc157;
    release.product = "FX <Pedal> DFU";
    release.manufacturer = "Orv & Co";
    release.version = "2.0.1";
    release.notes = juce::String::fromUTF8 ("Fixes ]]> and <script>.\x01\n\nSecond.");
    // Sixty-four hex characters, the length of a SHA-256 digest in hex.
    release.sha256 = juce::String::repeatedString ("ab", 32);
    release.date = "2026-12-17";

    // Parsing the output back with JUCE's parser proves it is well-formed. A null result means
    // some field broke the XML.
    const auto xml = juce::parseXML (cab::metainfo (release));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "component");
    EXPECT_EQ (xml->getStringAttribute ("type"), "firmware");
    // The component id uses the lower-case hex of the vendor and product ids.
    EXPECT_EQ (xml->getChildByName ("id")->getAllSubText(), "com.orv.device_9527_c157.firmware");
    EXPECT_EQ (xml->getChildByName ("name")->getAllSubText(), "FX <Pedal> DFU");
    EXPECT_EQ (xml->getChildByName ("developer_name")->getAllSubText(), "Orv & Co");
    EXPECT_EQ (xml->getChildByName ("metadata_license")->getAllSubText(), "CC0-1.0");
    // This is the same GUID that GuidIsTheDaemons expects for these ids, so the metainfo names the
    // unit the daemon sees.
    EXPECT_EQ (xml->getChildByName ("provides")->getChildByName ("firmware")->getAllSubText(),
               "a89b68db-5d1d-5754-bf35-81bba4817f72");

    auto* releaseXml = xml->getChildByName ("releases")->getChildByName ("release");
    EXPECT_EQ (releaseXml->getStringAttribute ("version"), "2.0.1");
    EXPECT_EQ (releaseXml->getStringAttribute ("date"), "2026-12-17");
    auto* checksum = releaseXml->getChildByName ("checksum");
    // The checksum is tied by file name to the firmware file inside the cabinet, and marked as
    // covering its content.
    EXPECT_EQ (checksum->getStringAttribute ("filename"), cab::firmwareName);
    EXPECT_EQ (checksum->getStringAttribute ("target"), "content");
    EXPECT_EQ (checksum->getAllSubText(), release.sha256);
    auto* description = releaseXml->getChildByName ("description");
    ASSERT_EQ (description->getNumChildElements(), 2);
    // The control byte at the end of the first paragraph is gone. "]]>" and "<script>" come back
    // as literal text, so they were escaped and not taken as markup.
    EXPECT_EQ (description->getChildElement (0)->getAllSubText(), "Fixes ]]> and <script>.");
    EXPECT_EQ (description->getChildElement (1)->getAllSubText(), "Second.");

    juce::StringPairArray custom;
    // The custom values are gathered by key, so the order of the value elements does not matter.
    for (auto* value : xml->getChildByName ("custom")->getChildIterator())
        custom.set (value->getStringAttribute ("key"), value->getAllSubText());
    EXPECT_EQ (custom["LVFS::VersionFormat"], "plain");
    EXPECT_EQ (custom["LVFS::UpdateProtocol"], "com.orv.hid");

    // No notes, no release description.
    release.notes = "";
    const auto bare = juce::parseXML (cab::metainfo (release));
    // With empty notes the release has no description element at all.
    EXPECT_EQ (bare->getChildByName ("releases")->getChildByName ("release")->getChildByName ("description"), nullptr);
}
} // namespace
