// The three embedded translation files: their exact bytes, their format, and what every
// key translates to once a file is installed as the current mappings.

#include "settings/LanguageSettings.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace juce;

namespace
{
// Texts as written in the files: "\\n" is the two characters backslash and n.
// nullptr: the file has no line for the key; "": the file maps the key to an empty text.
struct KeyRow
{
    // Keys are compared with case and must appear in each file exactly as written here.
    const char* key;
    const char* english;
    const char* simplified;
    const char* traditional;
};

// Written as escapes so the expected bytes need no literal typographic quote in this source.
#define LQ "\u2018" // typographic left single quote
#define RQ "\u2019" // typographic right single quote

// The rows follow the order of the lines in each file; expectedLines rebuilds a whole file from
// them.
const KeyRow keyTable[] = {
    { "device", "Device", "设备", "設備" },
    { "fresh", "Refresh", "刷新", "刷新" },
    { "Start Update", "Start Update", "开始升级", "開始升級" },
    { "Select File...", "Select File...", "选择文件...", "選擇文件..." },
    { "Product:", "Product: ", "产品：", "產品：" },
    { "Manufacture:", "Manufacturer: ", "厂商：", "廠商：" },
    { "Version:", "Version: ", "版本：", "版本：" },
    { "(no device found)", "(No device found)", "(没有找到设备)", "(沒有找到設備)" },
    { "connected", "Connected", "已经连接", "已連接" },
    { "waiting for file", "Device connected. ", "设备已经连接", "設備已連接。" },
    { "Device busy: another program is updating it.", "Device busy: another program is updating it.",
      "设备忙：另一个程序正在更新它。", "設備忙碌：另一個程式正在更新它。" },
    { "Device changed: it is not the device that was matched.",
      "Device changed: it is not the device that was matched.", "设备已更换：它不是匹配的那个设备。",
      "設備已更換：它不是匹配的那個設備。" },
    { "closeAndRestart", nullptr, "", nullptr },
    { "step1.ok", "1. Click the 'Select file' button to select a firmware file.",
      "1.点" LQ "选择文件" RQ "按钮选择一个固件文件。", "1.點" LQ "選擇文件" RQ "按鈕選擇一個韌體文件。" },
    { "step1.err", "1. The file you had selected is not a firmware file.", "1.你选择的不是固件文件。",
      "1.你選擇的不是韌體文件。" },
    { "step2", "2. Turn the device to DFU mode and connect to the computer.\\nEnsure the firmware is match the device.",
      "2.使设备进入DFU模式，然后连接到电脑。\\n并确保固件和设备是对应的。",
      "2.使設備進入DFU模式，然後連接到電腦。並確保韌體和設備是對應的。" },
    { "step3", "3. Device found. Click " LQ "Start Update" RQ " and continue.",
      "3.设备已连接。点击" LQ "开始升级" RQ "按钮继续。", "3.設備已連接。點擊" LQ "開始升級" RQ "按鈕繼續。" },
    { "step4.ok", "4. Device successfully updated. You can close this software.", "4.升级完成。你可以关闭本软件了。",
      "4.升級完成。你可以關閉本軟體了。" },
    { "step4.err", "4. Update failed. Try again or select another firmware file.",
      "4.升级失败，再次尝试或者选择其他固件文件。", "4.升級失敗，再次嘗試或者選擇其他韌體文件。" },
    { "step3.wait", "3. Updating, please wait.", "3.正在升级，请耐心等待。", "3.正在升級，請耐心等待。" },
    { "step2.notMatch",
      "2.Device and firmware do not match. Please select the corresponding firmware. Connect the right device to "
      "the computer then enter the DFU mode according to the instructions.",
      "2.设备和固件不匹配。请选择对应的固件。\\n并把相应设备连接到电脑，按照说明书提示进入DFU模式。",
      "2.設備和固件不匹配。請選擇對應的固件。\\n並把相應設備連接到電腦，按照說明書提示進入DFU模式。" },
    // NAME is replaced by the signer's name, so every language keeps it.
    { "Signed by NAME.", "Signed by NAME.", "由 NAME 签名。", "由 NAME 簽名。" },
    { "Not signed.", "Not signed.", "未签名。", "未簽名。" },
    // A file another start handed over while a transfer runs.
    { "fileRefusedWhileUpdating", "The file was not opened: the device is being updated.",
      "没有打开该文件：设备正在更新。", "沒有打開該文件：設備正在更新。" },
};

#undef LQ
#undef RQ

struct LanguageFile
{
    const char* name;
    const char* data;
    int size;
    // The byte count the embedded file must have, without its terminating zero.
    int expectedSize;
    const char* languageLine;
    const char* countriesLine;
    // A pointer to a KeyRow member picks this file's column out of each row.
    const char* KeyRow::*column;
    // The key whose line is followed by a blank line; for Simplified Chinese, that key maps to an
    // empty text.
    const char* emptyLineAfterKey;
};

// English uses the "*" countries line and the Chinese files use country lists, though
// LanguageSettings selects entries by its own codes.
const LanguageFile languageFiles[] = {
    { "English", BinaryData::languageEN_txt, BinaryData::languageEN_txtSize, 1399, "language: English", "countries: *",
      &KeyRow::english, "Device changed: it is not the device that was matched." },
    { "SimplifiedChinese", BinaryData::languageCN_txt, BinaryData::languageCN_txtSize, 1355, "language: Chinese",
      "countries: CN SG", &KeyRow::simplified, "closeAndRestart" },
    { "TraditionalChinese", BinaryData::languageTW_txt, BinaryData::languageTW_txtSize, 1331, "language: Chinese",
      "countries: TW HK", &KeyRow::traditional, "Device changed: it is not the device that was matched." },
};

std::vector<std::string> expectedLines (const LanguageFile& file)
{
    // Two header lines and a blank line come before the key lines.
    std::vector<std::string> lines { file.languageLine, file.countriesLine, "" };

    for (const auto& row : keyTable)
    {
        // A null column gives no line; an empty text still gives a line such as
        // "closeAndRestart"="".
        if (const auto* text = row.*file.column)
            lines.push_back (std::string ("\"") + row.key + "\"=\"" + text + "\"");

        // The blank line follows that key's place even when the key has no line of its own, as
        // English does for "closeAndRestart".
        if (std::string (row.key) == file.emptyLineAfterKey)
            lines.emplace_back();
    }

    return lines;
}

std::vector<std::string> splitAtCrLf (const std::string& bytes)
{
    std::vector<std::string> lines;
    size_t start = 0;

    // Each search starts after the previous CR LF; the text between two line ends is one line, so
    // a trailing CR LF adds no empty last line.
    for (auto end = bytes.find ("\r\n"); end != std::string::npos; end = bytes.find ("\r\n", start))
    {
        lines.push_back (bytes.substr (start, end - start));
        start = end + 2;
    }

    // Text after the last CR LF becomes an extra line, so a missing final line end also shows up
    // in the line comparison.
    if (start < bytes.size())
        lines.push_back (bytes.substr (start)); // text after the last line end

    return lines;
}

class TranslationFile : public ::testing::TestWithParam<LanguageFile>
{
protected:
    // The size leaves out the terminating zero checked below.
    std::string bytes() const { return std::string (GetParam().data, (size_t) GetParam().size); }

    void TearDown() override { LocalisedStrings::setCurrentMappings (nullptr); }
};
} // namespace

TEST_P (TranslationFile, IsExactlyTheKeyTableAsUtf8WithCrLfLines)
{
    const auto& file = GetParam();
    const auto actual = bytes();

    EXPECT_EQ (file.size, file.expectedSize);
    // Reads one byte past the text; installTranslations builds the String from a zero-terminated
    // pointer, so this zero bounds what it reads.
    EXPECT_EQ (file.data[file.size], '\0') << "the embedded text must be zero-terminated";
    ASSERT_GE (actual.size(), 3u);
    EXPECT_NE (actual.substr (0, 3), "\xEF\xBB\xBF") << "no byte-order mark";
    EXPECT_EQ (actual.substr (actual.size() - 2), "\r\n") << "a line end after the last line";

    // Every line end is CR LF: no lone LF and no lone CR.
    for (size_t i = 0; i < actual.size(); ++i)
    {
        if (actual[i] == '\n')
        {
            // Checking the byte before each LF and the byte after each CR catches a lone line-end
            // byte wherever it sits.
            ASSERT_TRUE (i > 0 && actual[i - 1] == '\r') << "lone LF at byte " << i;
        }
        else if (actual[i] == '\r')
        {
            ASSERT_TRUE (i + 1 < actual.size() && actual[i + 1] == '\n') << "lone CR at byte " << i;
        }
    }

    const auto lines = splitAtCrLf (actual);
    const auto expected = expectedLines (file);

    // Runs to the longer list, so an absent line shows as "<missing>" and a surplus one as
    // "<extra>", each with its number.
    for (size_t i = 0; i < std::max (lines.size(), expected.size()); ++i)
        EXPECT_EQ (i < lines.size() ? lines[i] : "<missing>", i < expected.size() ? expected[i] : "<extra>")
            << "line " << (i + 1);
}

TEST_P (TranslationFile, EveryKeyTranslatesToItsTextOrToItself)
{
    const auto& file = GetParam();
    // Only translationText affects installTranslations; the id and empty codes are just there to
    // fill the entry.
    LanguageSettings::installTranslations ({ 1, file.name, "", file.data });

    for (const auto& row : keyTable)
    {
        const auto key = String::fromUTF8 (row.key);
        const auto* text = row.*file.column;
        // A missing line and an empty text both leave the key as it is.
        const auto expected = text == nullptr || *text == 0 ? key : String::fromUTF8 (text).replace ("\\n", "\n");
        EXPECT_EQ (translate (key), expected) << row.key;
    }

    // Asked for by the screens but mapped by no file; keys are compared with case.
    for (auto* key : { "English", "label text", "100", "(no devices)", "Choose a preset file to load.", "Device",
                       "DEVICE", "Fresh", "step2 " })
        EXPECT_EQ (translate (key), key);
}

INSTANTIATE_TEST_SUITE_P (Languages, TranslationFile, ::testing::ValuesIn (languageFiles),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (TranslationTexts, QuotesAreTypographicExceptInTheEnglishFirstStep)
{
    // Each call parses its own mappings without installing them, so this test leaves the current
    // mappings alone.
    const auto mappings = [] (const char* data) { return LocalisedStrings (String::fromUTF8 (data), false); };
    const auto english = mappings (BinaryData::languageEN_txt);
    const String left = String::charToString (0x2018), right = String::charToString (0x2019);

    // Only this English step uses ASCII apostrophes; English step3 uses the typographic pair.
    EXPECT_TRUE (english.translate ("step1.ok").contains ("'Select file'"));
    EXPECT_FALSE (english.translate ("step1.ok").containsAnyOf (left + right));
    EXPECT_TRUE (english.translate ("step3").contains (left + "Start Update" + right));

    for (auto* data : { BinaryData::languageCN_txt, BinaryData::languageTW_txt })
        for (auto* key : { "step1.ok", "step3" })
        {
            const auto text = mappings (data).translate (key);
            // The left quote must come first, and the right one after it.
            EXPECT_TRUE (text.indexOf (left) >= 0 && text.indexOf (right) > text.indexOf (left)) << key;
            EXPECT_FALSE (text.containsChar ('\'')) << key;
        }

    // An empty text in a file leaves the key itself as the translation.
    EXPECT_EQ (mappings (BinaryData::languageCN_txt).translate ("closeAndRestart"), "closeAndRestart");
}
