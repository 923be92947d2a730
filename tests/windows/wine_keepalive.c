/* Keeps the Wine prefix's desktop process alive for a whole test run: a GUI program with a
 * hidden window that waits until its standard input ends (scripts/windows-test.sh closes it).
 * Without it the desktop process ends with the last program and the next test program starts
 * it again; it inherits that test's output pipe and ctest then waits for it as well. */
#include <windows.h>

int WINAPI WinMain (HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show)
{
    (void) previous;
    (void) commandLine;
    (void) show;
    HWND window = CreateWindowExW (0, L"STATIC", L"keep-alive", 0, 0, 0, 0, 0, NULL, NULL, instance, NULL);
    char buffer[64];
    DWORD got = 0;

    while (ReadFile (GetStdHandle (STD_INPUT_HANDLE), buffer, sizeof (buffer), &got, NULL) && got > 0)
    {
    }

    if (window != NULL)
        DestroyWindow (window);

    return 0;
}
