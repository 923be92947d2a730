#pragma once

#include <cstdint>

// Where the main screen's children and the window frame's parts lie, and the colours the
// screen paints with. resized(), the screen's constructor, the window and its title-bar look
// take them from here; the end-to-end tests get them from the build (tests/e2e/geometry), so a
// moved child or a new colour is changed in this one place.
namespace orv::geometry
{
/** A rectangle, in the coordinates of whatever holds it. */
struct Box
{
    int x, y, w, h;

    constexpr int centreX() const { return x + w / 2; }
    constexpr int centreY() const { return y + h / 2; }
    constexpr bool operator== (const Box& other) const
    {
        return x == other.x && y == other.y && w == other.w && h == other.h;
    }
};

//==============================================================================
/** The window frame: a 1-pixel border (what the framework gives a window that is neither
    resizable nor uses the system's title bar) around a title bar and the screen. */
namespace frame
{
constexpr int border = 1;
constexpr int titleBarHeight = 40;
/** The framework's own title-bar height, which the window is first sized around. */
constexpr int frameworkTitleBarHeight = 26;

/** The close button's picture in a title-bar cell that starts at cellX, buttonW wide: it does
    not fill the cell, 70 % of it, centred. */
constexpr Box closeButtonPicture (int cellX, int titleBarY, int buttonW, int titleBarH)
{
    return { (int) (cellX + buttonW * 0.3 * 0.5), (int) (titleBarY + titleBarH * 0.3 * 0.5), (int) (buttonW * 0.7),
             (int) (titleBarH * 0.7) };
}

/** A title-bar button's cell is a little narrower than the bar is high. */
constexpr int titleBarButtonWidth (int titleBarH)
{
    return titleBarH - titleBarH / 8;
}

/** Where the rightmost cell of a title bar with its buttons on the right starts: a quarter of a
    cell's width in from the bar's end. */
constexpr int rightmostCellX (int titleBarX, int titleBarW, int buttonW)
{
    return titleBarX + titleBarW - buttonW / 4 - buttonW;
}

/** The close button of a title bar with its buttons on the right. */
constexpr Box closeButton (Box titleBar)
{
    const int buttonW = titleBarButtonWidth (titleBar.h);
    return closeButtonPicture (rightmostCellX (titleBar.x, titleBar.w, buttonW), titleBar.y, buttonW, titleBar.h);
}
} // namespace frame

//==============================================================================
/** The size the screen asks for. The window is sized around it with the framework's title
    bar, keeps that size when its own taller bar goes in, and the screen loses the difference. */
constexpr int requestedWidth = 350;
constexpr int requestedHeight = 350;

constexpr int windowWidth = requestedWidth + 2 * frame::border;
constexpr int windowHeight = requestedHeight + frame::frameworkTitleBarHeight + 2 * frame::border;

/** Where the screen lies in the window, at the size it has there (its standard size). */
constexpr Box screenInWindow { frame::border, frame::border + frame::titleBarHeight, windowWidth - 2 * frame::border,
                               windowHeight - 2 * frame::border - frame::titleBarHeight };
constexpr Box titleBarInWindow { frame::border, frame::border, windowWidth - 2 * frame::border, frame::titleBarHeight };

//==============================================================================
/** The screen's children for a screen w x h, in the normal or the second layout. */
struct ScreenLayout
{
    Box fileInfo, deviceStatus, version, progressStrip, selectFile, startUpdate, deviceLabel, step, language, refresh,
        deviceList;
};

constexpr ScreenLayout screenLayout (int w, int h, bool secondLayout)
{
    ScreenLayout layout {
        { 0, 32, w, h - 132 },       // fileInfo
        { 0, 0, w, 25 },             // deviceStatus
        { 0, h - 24, w, 25 },        // version
        { -1, h - 100, w + 2, 5 },   // progressStrip
        { 200, h - 46, 120, 33 },    // selectFile
        { 40, h - 46, 120, 33 },     // startUpdate
        { 0, 32, 44, 25 },           // deviceLabel
        { 0, h - 80, 360, 28 },      // step
        { w - 78, 64, 70, 25 },      // language
        { w - 78, 34, 70, 25 },      // refresh
        { w - 302, 32, w - 134, 25 } // deviceList
    };

    if (secondLayout)
    {
        layout.fileInfo = { -1, 0, w + 2, h - 130 };
        layout.progressStrip = { -1, h - 130, w + 2, 4 };
    }

    return layout;
}

/** The chosen file's path: an editor that is never shown, placed once. */
constexpr Box pathEditor { 40, 200, 256, 25 };

//==============================================================================
/** Colours as 0xAARRGGBB. */
namespace colour
{
constexpr uint32_t background = 0xFFC0C0C0;
constexpr uint32_t stripEmpty = 0xFFF0F0F0;
constexpr uint32_t stripFilled = 0xFF20B5B4;
constexpr uint32_t stripFailed = 0xFFFC5252;
constexpr uint32_t selectFileButton = 0xFF319CD8;
constexpr uint32_t startUpdateButton = 0xFF21B5B5;
constexpr uint32_t languageButton = 0xFF21B5B5;
constexpr uint32_t refreshButton = 0xFF6495ED;
} // namespace colour
} // namespace orv::geometry
