#pragma once

#include <cstdint>
#include <vector>

#include <juce_core/juce_core.h>

// The cabinet the Linux Vendor Firmware Service takes: a firmware file and its AppStream
// metainfo, for the firmware daemon's Orv plugin. The metainfo is a pure function of what the
// file says; writing the archive needs libgcab (Linux).
namespace orv::cabinet
{
/** The protocol the daemon's plugin registers its devices with. */
constexpr const char* updateProtocol = "com.orv.hid";
/** Names of the two files in the cabinet. */
constexpr const char* firmwareName = "firmware.bin";
constexpr const char* metainfoName = "firmware.metainfo.xml";

/** What the metainfo says of a release, taken from an accepted firmware file. */
struct Release
{
    uint16_t vendorId = 0, productId = 0;
    juce::String product, manufacturer, version;
    juce::String notes;  // the English notes section, as the updater shows it
    juce::String sha256; // of the whole firmware file, lower-case hex
    juce::String date;   // YYYY-MM-DD
};

/** The daemon's instance id of a unit on these ids: HIDRAW\VEN_9527&DEV_C157. */
juce::String instanceId (uint16_t vendorId, uint16_t productId);

/** The GUID the daemon derives from an instance id (a name-based UUID, SHA-1, in the DNS
    namespace), lower-case. */
juce::String guidFromInstanceId (const juce::String& instanceId);

/** Text for XML character data or attribute values: markup escaped, and the characters XML 1.0
    cannot hold at all (control characters, U+FFFE/U+FFFF) left out; line breaks and tabs become
    spaces. */
juce::String xmlText (const juce::String& text);

/** The release notes as paragraphs: blank lines separate them, the lines of one are joined. */
juce::StringArray notesParagraphs (const juce::String& notes);

/** The metainfo XML for the release. */
juce::String metainfo (const Release& release);

/** Writes the cabinet (MSZIP-compressed) holding the firmware file's bytes and the metainfo
    into `cabinet`; false with `error` set when the archive cannot be made. */
bool buildCabinet (const juce::MemoryBlock& firmware, const juce::String& metainfoXml, juce::MemoryBlock& cabinet,
                   juce::String& error);
} // namespace orv::cabinet
