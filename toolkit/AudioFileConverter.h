#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace juce
{
/** An AudioFormatManager with the framework's basic formats that converts audio files to
    WAV. getWildcardForAllFormats() gives the file pattern for every readable format. */
class AudioFileConverter : public AudioFormatManager
{
public:
    AudioFileConverter();

    /** The registered format names in order, trimmed, without case-insensitive duplicates,
        joined with ",". */
    String getFormatNames() const;

    /** Writes sourcePath as a WAV file with the given rate, bit depth and channel count to
        destinationPath; a WAV source already in that form is copied. The destination is
        replaced only when the whole conversion succeeded, so a missing or unreadable source
        leaves an existing destination as it was. */
    bool convertToWav (const String& sourcePath, const String& destinationPath, float sampleRate, int bitsPerSample,
                       int numChannels);

private:
    JUCE_DECLARE_NON_COPYABLE (AudioFileConverter)
};
} // namespace juce
