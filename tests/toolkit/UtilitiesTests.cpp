/*
 * Checks the toolkit's helpers through table-driven cases: size formatting with thousand groups or
 * binary units, binary strings of a chosen bit count, legal file paths, the position within the
 * current minute, and starting a program from a command line. Each table row is passed to the
 * function and the result compared, with the row's input streamed into the failure message so that
 * a failing row can be told apart from the others.
 */
#include "toolkit/Utilities.h"

#include "ToolkitTestSupport.h"

#include <cmath>
#include <limits>

using namespace juce;

// Grouped mode puts a comma before every third digit counted from the right, so 1234567 gives
// 1,234,567; zero and negative values give an empty text, not a number.
TEST (FormatSize, GroupsThousands)
{
    const struct
    {
        double value;
        const char* expected;
    } cases[] = {
        { 999.0, "999" },         { 1000.0, "1,000" },         { 1001.0, "1,001" },
        { 1000000.0, "1,000,000" }, { 1234567.0, "1,234,567" }, { 1000000000.0, "1,000,000,000" },
        { 0.0, "" },             { -5.0, "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (formatSize (c.value, true), String (c.expected)) << c.value;
}

// In unit mode the value is divided by 1024 once per unit step, and the digits after the point
// shrink as the integer part grows: 1024 gives 1.000 KB, 102400 gives 100.00 KB, and 1048575, just
// below 1 MB, gives 1024.0 KB. Below 1024 there is no fraction, and 1024 to the tenth power is
// beyond the last unit.
TEST (FormatSize, ShowsBinaryUnitsWithPrecisionByMagnitude)
{
    const struct
    {
        double value;
        const char* expected;
    } cases[] = {
        { 0.0, "0 B" },
        { 512.0, "512 B" },
        { 1023.0, "1023 B" },
        { 1024.0, "1.000 KB" },
        { 10240.0, "10.000 KB" },
        { 102400.0, "100.00 KB" },
        { 1048575.0, "1024.0 KB" },
        { 1048576.0, "1.000 MB" },
        { 1.5 * 1024.0 * 1024.0 * 1024.0, "1.500 GB" },
        { 1.5 * std::pow (1024.0, 9), "1.500 BB" },
        { std::pow (1024.0, 10), "too large" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (formatSize (c.value, false), String (c.expected)) << c.value;
}

// Values no size has: each would reach the conversion of the unit's index to an integer (or
// print "nan" as a digit group). Not a number and minus infinity are no size, infinity is
// beyond every unit; the largest finite value is beyond them too.
TEST (FormatSize, NonFiniteValuesGiveNoSizeOrTooLarge)
{
    constexpr auto infinity = std::numeric_limits<double>::infinity();
    const struct
    {
        double value;
        bool groupThousands;
        const char* expected;
    } cases[] = {
        { std::nan (""), false, "" },    { std::nan (""), true, "" },
        { -std::nan (""), false, "" },   { infinity, false, "too large" },
        { infinity, true, "too large" }, { -infinity, false, "" },
        { -infinity, true, "" },         { std::numeric_limits<double>::max(), false, "too large" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (formatSize (c.value, c.groupThousands), String (c.expected))
            << c.value << (c.groupThousands ? " grouped" : " with unit");
}

// Bits run from bit numBits-1 down to bit 0, in groups of four from the highest. With 34 bits, the
// two bits above bit 31 read as zero, so 0x80000001 starts 0010 and ends 01. A bit count of zero
// or less gives an empty string.
TEST (ToBinaryString, WritesHighestBitFirstInGroupsOfFour)
{
    const struct
    {
        uint32 value;
        int numBits;
        const char* expected;
    } cases[] = {
        { 0xA5, 8, "1010 0101" },
        { 5, 3, "101" },
        { 0x80, 8, "1000 0000" },
        { 0x1F, 5, "1111 1" },
        { 0xA5, 4, "0101" },
        { 0xFFFFFFFF, 32, "1111 1111 1111 1111 1111 1111 1111 1111" },
        { 0x80000001, 34, "0010 0000 0000 0000 0000 0000 0000 0000 01" },
        { 0xA5, 0, "" },
        { 0xA5, -3, "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (toBinaryString (c.value, c.numBits), String (c.expected)) << c.value << " / " << c.numBits;
}

// Each path element loses its illegal characters while the separators between elements stay. A
// 2000-character name is cut so that the whole path is 1024 characters long.
TEST (LegalPaths, RemoveIllegalCharactersPerElementAndKeepSeparators)
{
    // "/" in the argument is the system's separator in the result (a backslash on Windows).
    const auto sep = File::getSeparatorString();
    EXPECT_EQ (toLegalPath ("/tmp/a:b/c?d*e|f.txt"), String ("/tmp/ab/cdef.txt").replace ("/", sep));
    EXPECT_EQ (toLegalPath ("rel/\"x\"<y>"), "rel" + sep + "xy");
    EXPECT_EQ (toLegalPath ("/" + String::repeatedString ("x", 2000)).length(), 1024);

    // appDataPath places its argument below the user's application-data folder and cleans each
    // element the same way as toLegalPath.
    const auto base = File::getSpecialLocation (File::userApplicationDataDirectory).getFullPathName();
    EXPECT_EQ (appDataPath ("My App/data?.bin"), base + sep + "My App" + sep + "data.bin");
}

TEST (MillisecondsInMinute, FollowsTheSystemClockWithinTheMinute)
{
    const auto value = millisecondsInMinute();
    const auto now = (double) (Time::currentTimeMillis() % 60000);

    EXPECT_GE (value, 0.0);
    EXPECT_LT (value, 60000.0);
    // The distance forward from value to now, across a minute boundary if one passed.
    EXPECT_LT (std::fmod (now - value + 60000.0, 60000.0), 1000.0);
}

namespace
{
// Polls every 10 ms, at most 500 times (about five seconds), because the started program may not
// have made its file yet when runCommand returns.
bool waitForFile (const File& file)
{
    for (int i = 0; i < 500 && ! file.existsAsFile(); ++i)
        Thread::sleep (10);

    return file.existsAsFile();
}
} // namespace

TEST (RunCommand, TrueExactlyWhenTheProgramStarted)
{
    toolkit_test::ScratchFolder folder ("runcommand");

    EXPECT_TRUE (runCommand ("touch " + folder.path ("started")));
    EXPECT_TRUE (waitForFile (folder.file ("started")));

    EXPECT_TRUE (runCommand ("touch \"" + folder.path ("with space") + "\""));
    EXPECT_TRUE (waitForFile (folder.file ("with space")));

    // A path to a missing program and a blank command both give false, since neither can start a
    // program.
    EXPECT_FALSE (runCommand (folder.path ("no-such-program") + " --help"));
    EXPECT_FALSE (runCommand ("   "));
}
