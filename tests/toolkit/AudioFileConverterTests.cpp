/*
 * Tests converting audio files to WAV in a scratch folder. The fixture writes sine-tone WAV
 * sources with JUCE's own writer. The tests call convertToWav with a target rate, bit depth and
 * channel count, then read the result back through the converter's own reader. Further cases check
 * that a WAV already in the requested form comes out byte for byte the same, and that every
 * failing input leaves an existing destination with its old text and no extra file in the folder.
 */
#include "toolkit/AudioFileConverter.h"

#include "ToolkitTestSupport.h"

#include <cmath>

using namespace juce;
using toolkit_test::bytesOf;

namespace
{
struct Converter : ::testing::Test
{
    AudioFileConverter converter;
    toolkit_test::ScratchFolder folder { "converter" };

    // A short stereo tone: 4410 samples at 44.1 kHz, 16 bits.
    File makeWav (const String& name, double rate = 44100.0, int channels = 2, int bits = 16, int length = 4410)
    {
        const auto file = folder.file (name);
        // The writer takes over the stream and deletes it with itself, so the unique_ptr must give
        // it up once the writer exists.
        auto stream = std::make_unique<FileOutputStream> (file);
        EXPECT_TRUE (stream->openedOk());
        std::unique_ptr<AudioFormatWriter> writer (
            WavAudioFormat().createWriterFor (stream.get(), rate, (unsigned int) channels, bits, {}, 0));
        EXPECT_NE (writer, nullptr);
        (void) stream.release();

        AudioBuffer<float> buffer (channels, length);

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < length; ++i)
                buffer.setSample (ch, i, 0.5f * std::sin ((float) i * 0.05f));

        EXPECT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, length));
        return file;
    }

    // A destination with known text, so a failed conversion can be seen to leave it as it was.
    File existingDestination()
    {
        const auto file = folder.file ("out.wav");
        EXPECT_TRUE (file.replaceWithText ("precious"));
        return file;
    }

    // Every failure must also clean up the temporary file it wrote beside the destination.
    void expectOnlyFiles (std::initializer_list<const char*> names)
    {
        // Both lists are sorted, so the order findChildFiles returns does not matter; the search
        // is not recursive.
        StringArray expected (names.begin(), (int) names.size()), found;

        for (const auto& f : folder.get().findChildFiles (File::findFiles, false))
            found.add (f.getFileName());

        expected.sort (false);
        found.sort (false);
        EXPECT_EQ (found, expected);
    }
};
} // namespace

TEST_F (Converter, ListsTheBasicFormats)
{
    EXPECT_EQ (converter.getFormatNames(), String ("WAV file,AIFF file,FLAC file,Ogg-Vorbis file"));
    EXPECT_TRUE (converter.getWildcardForAllFormats().contains ("*.wav"));
}

TEST_F (Converter, ResamplesToTheRequestedRateDepthAndChannels)
{
    makeWav ("in.wav");
    // The "sub" folder does not exist yet, so the conversion has to create the destination's
    // parent.
    ASSERT_TRUE (converter.convertToWav (folder.path ("in.wav"), folder.path ("sub/out.wav"), 22050.0f, 24, 1));

    std::unique_ptr<AudioFormatReader> reader (converter.createReaderFor (folder.file ("sub/out.wav")));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->getFormatName(), String ("WAV file"));
    EXPECT_EQ (reader->sampleRate, 22050.0);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_EQ (reader->numChannels, 1u);
    // 4410 samples at 44100 Hz resampled to 22050 Hz gives 4410 * 22050 / 44100 = 2205.
    EXPECT_EQ (reader->lengthInSamples, 2205);

    // The tone survives the conversion, not just the header.
    AudioBuffer<float> converted (1, 2205);
    ASSERT_TRUE (reader->read (&converted, 0, 2205, 0, true, false));
    EXPECT_GT (converted.getMagnitude (0, 2205), 0.4f);
}

TEST_F (Converter, CopiesAWavThatAlreadyHasTheRequestedForm)
{
    const auto source = makeWav ("in.wav", 48000.0, 2, 16, 1000);
    const auto destination = existingDestination();

    ASSERT_TRUE (converter.convertToWav (source.getFullPathName(), destination.getFullPathName(), 48000.0f, 16, 2));
    // Rate, depth and channels match the source, so the output equals the source's bytes and the
    // old "precious" text is replaced.
    EXPECT_EQ (bytesOf (destination), bytesOf (source));
    expectOnlyFiles ({ "in.wav", "out.wav" });
}

TEST_F (Converter, FailuresLeaveAnExistingDestinationIntact)
{
    makeWav ("in.wav");
    ASSERT_TRUE (folder.file ("garbage.wav").replaceWithText ("this is not audio"));
    ASSERT_TRUE (makeWav ("wav-data.txt").existsAsFile());
    const auto destination = existingDestination();

    // Each case fails at a different step: opening, reading, choosing a format by extension, and
    // writing.
    const struct
    {
        const char* source;
        int bits;
    } cases[] = {
        { "missing.wav", 16 },  // no such file
        { "garbage.wav", 16 },  // no format can read it
        { "wav-data.txt", 16 }, // readable, but its extension names no format
        { "in.wav", 12 },       // no WAV writer for 12 bits
    };

    for (const auto& c : cases)
    {
        EXPECT_FALSE (converter.convertToWav (folder.path (c.source), destination.getFullPathName(), 22050.0f, c.bits,
                                              2))
            << c.source;
        EXPECT_EQ (destination.loadFileAsString(), String ("precious")) << c.source;
    }

    // Only the files made before the loop remain, so no temporary file is left beside the
    // destination.
    expectOnlyFiles ({ "in.wav", "garbage.wav", "wav-data.txt", "out.wav" });
}
