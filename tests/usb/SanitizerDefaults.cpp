// Sanitizer settings that these programs need however they are started (by ctest or by hand
// under umockdev-wrapper), so they are compiled in; each hook is read only by its sanitizer.

extern "C" const char* __asan_default_options();
extern "C" const char* __tsan_default_suppressions();

extern "C" const char* __asan_default_options()
{
    // umockdev-wrapper preloads its library ahead of the ASan runtime.
    return "verify_asan_link_order=0:detect_leaks=0";
}

extern "C" const char* __tsan_default_suppressions()
{
    // Races inside the uninstrumented simulation libraries (umockdev's worker thread against
    // the test's thread, libudev's random seed shared with libusb's monitor thread) and in
    // libusb's own synchronous transfers, which poll their completion flag without a lock
    // while another thread (the manager's) handles events.
    return "race:libumockdev.so.0\n"
           "race:libudev.so.1\n"
           "race:libusb_free_transfer\n";
}
