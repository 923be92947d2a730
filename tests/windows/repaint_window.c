/* orv_repaint_window.exe TITLE: has Wine repaint the top-level window with this title now.
 *
 * Wine 8 paints a JUCE 7 window once: JUCE holds its repaints back until a vertical blank, and
 * Wine 8's wait for one (IDXGIOutput::WaitForVBlank) is a stub, so later states of the window
 * never reach the screen by themselves. The device round's window test calls this before each
 * screenshot, so that the picture shows the state the program is in. Test-only, never
 * installed. Exit code 0 when the window was found and repainted, 1 otherwise. */
#include <windows.h>

int wmain (int argc, wchar_t** argv)
{
    if (argc != 2)
        return 2;

    HWND window = FindWindowW (NULL, argv[1]);
    if (window == NULL)
        return 1;

    return RedrawWindow (window, NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW) ? 0 : 1;
}
