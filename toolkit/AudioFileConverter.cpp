/*
 * Converts any file the registered basic formats can read into a WAV file, resampling it to the
 * requested rate through a reader source, a resampler and a WAV writer. Output goes to a temporary
 * file beside the destination, which replaces the destination only after a complete write; a WAV
 * source already matching rate, depth and channels is copied byte for byte instead.
 */
#include "toolkit/AudioFileConverter.h"

namespace juce
{
namespace
{
constexpr int blockSize = 2048;
} // namespace

AudioFileConverter::AudioFileConverter()
{
    registerBasicFormats();
}

String AudioFileConverter::getFormatNames() const
{
    StringArray names;

    for (auto* format : *this)
        names.add (format->getFormatName().trim());

    names.removeDuplicates (true);
    return names.joinIntoString (",");
}

bool AudioFileConverter::convertToWav (const String& sourcePath, const String& destinationPath, float sampleRate,
                                       int bitsPerSample, int numChannels)
{
    const File source (sourcePath);
    const File destination (destinationPath);

    if (! source.existsAsFile())
        return false;

    (void) destination.getParentDirectory().createDirectory();

    std::unique_ptr<AudioFormatReader> reader (createReaderFor (source));
    const auto* format = findFormatForFileExtension (source.getFileExtension());

    // The format chosen by extension must be the one that actually read the file, so content that
    // does not match its extension is refused.
    if (reader == nullptr || format == nullptr || format->getFormatName() != reader->getFormatName())
        return false;

    // Everything is written beside the destination first and moved over it only at the end,
    // so a failed conversion never costs the user the file that was there.
    TemporaryFile temporary (destination);

    if (reader->getFormatName() == "WAV file" && reader->sampleRate == (double) sampleRate
        && (int) reader->numChannels == numChannels && (int) reader->bitsPerSample == bitsPerSample)
    {
        reader.reset();
        return source.copyFileTo (temporary.getFile()) && temporary.overwriteTargetFileWithTemporary();
    }

    // Source samples per output sample: 44100 to 48000 gives 0.91875; a zero target rate makes it
    // infinite and is refused.
    const auto ratio = reader->sampleRate / (double) sampleRate;

    if (! (ratio > 0.0 && std::isfinite (ratio)))
        return false;

    // The output length scales by the ratio: 441000 samples at 0.91875 give 480000, capped at the
    // largest int.
    const auto numSamples = (int) jmin ((double) reader->lengthInSamples / ratio, (double) std::numeric_limits<int>::max());
    AudioFormatReaderSource readerSource (reader.release(), true);

    std::unique_ptr<OutputStream> out (new FileOutputStream (temporary.getFile(), 32768));

    if (! static_cast<FileOutputStream*> (out.get())->openedOk())
        return false;

    std::unique_ptr<AudioFormatWriter> writer (
        WavAudioFormat().createWriterFor (out.get(), sampleRate, (unsigned int) jmax (0, numChannels), bitsPerSample, {}, 0));

    if (writer == nullptr)
        return false;

    (void) out.release(); // the writer owns the stream now

    ResamplingAudioSource resampler (&readerSource, false, 2);
    resampler.setResamplingRatio (ratio);
    resampler.prepareToPlay (blockSize, sampleRate);

    const auto written = writer->writeFromAudioSource (resampler, numSamples, blockSize);
    writer->flush();
    // The writer is destroyed before the move, so the stream it owns is closed before the
    // temporary file replaces the destination.
    writer.reset();
    resampler.releaseResources();

    return written && temporary.overwriteTargetFileWithTemporary();
}
} // namespace juce
