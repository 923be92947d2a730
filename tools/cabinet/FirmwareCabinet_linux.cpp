/*
 * Builds the cabinet archive in memory with libgcab. Both files go into one MSZIP folder, the
 * folder goes into the cabinet, and the cabinet is written to a growable GLib memory stream whose
 * bytes are then copied out. GObjects are held by Owned, a unique_ptr whose deleter unrefs them,
 * so they are released on the failure path as well as on success.
 */
#include "tools/cabinet/FirmwareCabinet.h"

#include <libgcab.h>

namespace orv::cabinet
{
namespace
{
template <typename T> struct Unref
{
    void operator() (T* object) const
    {
        // The check lets an Owned hold a null result without calling g_object_unref on it.
        if (object != nullptr)
            g_object_unref (object);
    }
};

template <typename T> using Owned = std::unique_ptr<T, Unref<T>>;

bool addFile (GCabFolder* folder, const char* name, const void* data, size_t size, GError** error)
{
    auto* bytes = g_bytes_new (data, size);
    Owned<GCabFile> file (gcab_file_new_with_bytes (name, bytes));
    g_bytes_unref (bytes);
    return gcab_folder_add_file (folder, file.get(), FALSE, nullptr, error);
}
} // namespace

bool buildCabinet (const juce::MemoryBlock& firmware, const juce::String& metainfoXml, juce::MemoryBlock& cabinet,
                   juce::String& error)
{
    GError* failure = nullptr;
    Owned<GCabCabinet> cab (gcab_cabinet_new());
    Owned<GCabFolder> folder (gcab_folder_new (GCAB_COMPRESSION_MSZIP));
    Owned<GOutputStream> out (g_memory_output_stream_new_resizable());

    // The && chain stops at the first step that fails, and failure then holds whatever error that
    // step reported.
    const bool written =
        addFile (folder.get(), firmwareName, firmware.getData(), firmware.getSize(), &failure) &&
        addFile (folder.get(), metainfoName, metainfoXml.toRawUTF8(), metainfoXml.getNumBytesAsUTF8(), &failure) &&
        gcab_cabinet_add_folder (cab.get(), folder.get(), &failure) &&
        gcab_cabinet_write_simple (cab.get(), out.get(), nullptr, nullptr, nullptr, &failure) &&
        g_output_stream_close (out.get(), nullptr, &failure);

    if (! written)
    {
        // A step may fail without setting a GError, and a fixed message stands in for it then.
        error = failure != nullptr ? juce::String::fromUTF8 (failure->message)
                                   : juce::String ("the cabinet cannot be made");
        g_clear_error (&failure);
        return false;
    }

    auto* memory = G_MEMORY_OUTPUT_STREAM (out.get());
    // The bytes are copied into cabinet here, before out is unreferenced on return.
    cabinet.replaceAll (g_memory_output_stream_get_data (memory), g_memory_output_stream_get_data_size (memory));
    return true;
}
} // namespace orv::cabinet
