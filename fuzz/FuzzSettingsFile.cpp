// The settings file read at start-up: config.cfg with any content (the input; no file when the
// input is empty) in <documents>/Orv/USB_HID_Updater of a scratch HOME, read by LanguageSettings
// as the main window does, then the language it selects.
#include "settings/LanguageSettings.h"
#include "fuzz/FuzzSupport.h"
#include "toolkit/SystemLanguage.h"

#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
constexpr int recordSize = 32;

juce::File& homeFolder()
{
    static juce::File folder;
    return folder;
}

juce::File& settingsFile()
{
    static juce::File file;
    return file;
}

juce::String& localeCode()
{
    static juce::String code;
    return code;
}

void writeSettings (const uint8_t* data, size_t size)
{
    const auto path = settingsFile().getFullPathName();

    if (size == 0)
    {
        ::unlink (path.toRawUTF8());
        return;
    }

    // Plain writes: juce::File would replace the file through a temporary one each time.
    const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ORV_FUZZ_CHECK (fd >= 0);
    ORV_FUZZ_CHECK (::write (fd, data, size) == (ssize_t) size);
    ::close (fd);
}

// The code's bytes as they are (a code read from a damaged file may be invalid UTF-8), cut to 31.
juce::MemoryBlock recordOf (const juce::String& code)
{
    juce::MemoryBlock record (recordSize, true);
    const auto* bytes = code.toRawUTF8();
    record.copyFrom (bytes, 0, std::min ((size_t) recordSize - 1, std::strlen (bytes)));
    return record;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // A HOME of its own (in memory where there is /dev/shm), and a locale that is not the
    // default, so that a fallback to the locale is told apart from a code read from the file.
    const auto* tmp = std::getenv ("TMPDIR");
    const auto base = juce::File ("/dev/shm").isDirectory() ? juce::String ("/dev/shm")
                                                             : juce::String (tmp != nullptr ? tmp : "/tmp");
    auto pattern = (base + "/orv-fuzz-settings-XXXXXX").toStdString();
    ORV_FUZZ_CHECK (::mkdtemp (pattern.data()) != nullptr);
    const auto home = juce::String (pattern);
    homeFolder() = juce::File (home);
    std::atexit ([] { homeFolder().deleteRecursively(); });
    ::setenv ("HOME", home.toRawUTF8(), 1);
    ::setenv ("LANG", "zh_TW.UTF-8", 1);
    ::unsetenv ("LC_ALL");
    ::unsetenv ("LC_MESSAGES");
    localeCode() = juce::userLocaleCode();
    ORV_FUZZ_CHECK (localeCode() == "zh-TW");

    const juce::File documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    settingsFile() = documents.getChildFile ("Orv/USB_HID_Updater/config.cfg");
    ORV_FUZZ_CHECK (settingsFile().getParentDirectory().createDirectory());
    ORV_FUZZ_CHECK (settingsFile().isAChildOf (homeFolder()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    writeSettings (data, size);

    LanguageSettings settings ("Orv/USB_HID_Updater", "config.cfg");
    settings.addInterfaceLanguages();
    const auto entry = settings.findLanguage (settings.languageCode);

    juce::MemoryBlock stored;
    ORV_FUZZ_CHECK (settingsFile().loadFileAsData (stored));

    if (size >= (size_t) recordSize)
    {
        // The first 32 bytes up to their first zero byte are the code, and the file stays.
        const auto* text = reinterpret_cast<const char*> (data);
        const auto length = strnlen (text, recordSize);
        ORV_FUZZ_CHECK (settings.languageCode == juce::String (juce::CharPointer_UTF8 (text),
                                                               juce::CharPointer_UTF8 (text + length)));
        ORV_FUZZ_CHECK (stored.getSize() == size && std::memcmp (stored.getData(), data, size) == 0);
    }
    else
    {
        // Too short to be a record: the locale's code, saved as a whole record.
        ORV_FUZZ_CHECK (settings.languageCode == localeCode());
        ORV_FUZZ_CHECK (stored == recordOf (localeCode()));
    }

    ORV_FUZZ_CHECK (entry.menuItemId >= 1 && entry.menuItemId <= 3);
    ORV_FUZZ_CHECK (entry.translationText != nullptr);

    // What the menu saves is read back as the same code (cut to 31 bytes).
    settings.saveLanguageCode();
    juce::MemoryBlock saved;   // loadFileAsData appends to what the block holds
    ORV_FUZZ_CHECK (settingsFile().loadFileAsData (saved));
    ORV_FUZZ_CHECK (saved == recordOf (settings.languageCode));
    return 0;
}
