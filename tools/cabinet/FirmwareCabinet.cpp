/*
 * Produces the AppStream metainfo XML for one firmware release as a single string. metainfo builds
 * the component id from the vendor and product ids, and gets the provided firmware GUID by passing
 * instanceId's text through guidFromInstanceId. Every free-text field goes through xmlText, and
 * notesParagraphs turns the release notes into <p> paragraphs. When the notes hold no paragraph,
 * the release description is left out. The helpers keep no state and depend only on their
 * arguments.
 */
#include "tools/cabinet/FirmwareCabinet.h"

#include <glib.h>

#include "text/HexText.h"

namespace orv::cabinet
{
// For example, ids 0x1234 and 0xABCD give "HIDRAW\VEN_1234&DEV_ABCD".
juce::String instanceId (uint16_t vendorId, uint16_t productId)
{
    // As the daemon builds it: four upper-case hex digits each.
    return "HIDRAW\\VEN_" + orv::hexId (vendorId).toUpperCase() + "&DEV_" + orv::hexId (productId).toUpperCase();
}

juce::String guidFromInstanceId (const juce::String& id)
{
    // RFC 4122 version 5: SHA-1 over the namespace's 16 bytes and the name's UTF-8.
    static const uint8_t dnsNamespace[16] = { 0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                              0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8 };
    // The SHA-1 digest is 20 bytes; only its first 16 become the UUID.
    auto* sha1 = g_checksum_new (G_CHECKSUM_SHA1);
    g_checksum_update (sha1, dnsNamespace, sizeof (dnsNamespace));
    g_checksum_update (sha1, reinterpret_cast<const guchar*> (id.toRawUTF8()), (gssize) id.getNumBytesAsUTF8());
    uint8_t digest[20] {};
    gsize size = sizeof (digest);
    g_checksum_get_digest (sha1, digest, &size);
    g_checksum_free (sha1);

    // These lines set the version nibble of byte 6 to 5 and the top two bits of byte 8 to binary
    // 10. For example, 0x3c at byte 6 becomes 0x5c, and 0xff at byte 8 becomes 0xbf.
    digest[6] = (uint8_t) ((digest[6] & 0x0f) | 0x50);
    digest[8] = (uint8_t) ((digest[8] & 0x3f) | 0x80);
    const auto hex = orv::hexBytes (digest, 16, "");
    // Cutting at 8, 12, 16 and 20 groups the 32 hex digits of the 16 bytes as 8-4-4-4-12.
    const auto guid = hex.substring (0, 8) + "-" + hex.substring (8, 12) + "-" + hex.substring (12, 16) + "-" +
                      hex.substring (16, 20) + "-" + hex.substring (20);
    return guid;
}

juce::String xmlText (const juce::String& text)
{
    juce::String out;
    out.preallocateBytes (text.getNumBytesAsUTF8() + 16);

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        // The walk is over whole code points, not bytes, so the C1 range and U+FFFE/U+FFFF tests
        // see decoded values.
        const auto c = p.getAndAdvance();

        if (c == '&')
            out << "&amp;";
        else if (c == '<')
            out << "&lt;";
        else if (c == '>')
            out << "&gt;";
        else if (c == '"')
            out << "&quot;";
        else if (c == '\'')
            out << "&apos;";
        else if (c == '\n' || c == '\r' || c == '\t')
            out << " ";
        else if (c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0xfffe || c == 0xffff)
            continue;
        else
            out << juce::String::charToString (c);
    }

    return out;
}

juce::StringArray notesParagraphs (const juce::String& notes)
{
    juce::StringArray paragraphs;
    juce::String current;

    const auto finish = [&]
    {
        // The empty check stops a run of blank lines from adding empty paragraphs.
        if (current.isNotEmpty())
            paragraphs.add (current);
        current.clear();
    };

    // Each line is trimmed, so a line of spaces also ends a paragraph: "one\n two\n  \nthree"
    // gives "one two" and "three".
    for (const auto& rawLine : juce::StringArray::fromLines (notes))
    {
        const auto line = rawLine.trim();

        if (line.isEmpty())
            finish();
        else
            current << (current.isEmpty() ? "" : " ") << line;
    }

    // The last paragraph has no blank line after it, so it is closed here.
    finish();
    return paragraphs;
}

juce::String metainfo (const Release& release)
{
    // A blank product or maker falls back to fixed words, so the name, summary and developer
    // fields are never empty.
    const auto product = release.product.trim().isNotEmpty() ? release.product.trim() : juce::String ("Orv device");
    const auto maker = release.manufacturer.trim().isNotEmpty() ? release.manufacturer.trim() : juce::String ("Orv");
    const auto id = instanceId (release.vendorId, release.productId);
    const auto component =
        "com.orv.device_" + orv::hexId (release.vendorId) + "_" + orv::hexId (release.productId) + ".firmware";

    juce::String xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<component type=\"firmware\">\n"
        << "  <id>" << component << "</id>\n"
        << "  <name>" << xmlText (product) << "</name>\n"
        << "  <summary>Firmware for the " << xmlText (product) << "</summary>\n"
        << "  <description>\n"
        << "    <p>Firmware for the " << xmlText (product) << " by " << xmlText (maker)
        << ", written over USB HID in its firmware-update mode.</p>\n"
        << "  </description>\n"
        << "  <provides>\n"
        << "    <firmware type=\"flashed\">" << guidFromInstanceId (id) << "</firmware>\n"
        << "  </provides>\n"
        << "  <url type=\"homepage\">https://orv.example.com/device-updater/</url>\n"
        << "  <metadata_license>CC0-1.0</metadata_license>\n"
        << "  <project_license>LicenseRef-proprietary</project_license>\n"
        << "  <developer_name>" << xmlText (maker) << "</developer_name>\n"
        << "  <releases>\n"
        << "    <release version=\"" << xmlText (release.version) << "\" date=\"" << xmlText (release.date)
        << "\" urgency=\"medium\">\n"
        << "      <checksum type=\"sha256\" filename=\"" << firmwareName << "\" target=\"content\">" << release.sha256
        << "</checksum>\n";

    if (const auto paragraphs = notesParagraphs (release.notes); ! paragraphs.isEmpty())
    {
        xml << "      <description>\n";

        for (const auto& paragraph : paragraphs)
            xml << "        <p>" << xmlText (paragraph) << "</p>\n";

        xml << "      </description>\n";
    }

    xml << "    </release>\n"
        << "  </releases>\n"
        << "  <custom>\n"
        << "    <value key=\"LVFS::VersionFormat\">plain</value>\n"
        << "    <value key=\"LVFS::UpdateProtocol\">" << updateProtocol << "</value>\n"
        << "  </custom>\n"
        << "</component>\n";
    return xml;
}
} // namespace orv::cabinet
