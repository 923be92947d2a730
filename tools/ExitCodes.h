#pragma once

// orv-flash's exit codes: the one place that says what each means. The enum is what the code
// returns, the name is the JSON result's "outcome", the meaning is what --help prints; the
// manual page and the README say the same words (tools_flash_exit_code_docs checks them).
namespace orv::tools
{
enum FlashExitCode : int
{
    flashSucceeded = 0,
    flashFailed = 1,
    flashUsage = 2,
    flashBadFile = 3,
    flashNoDevice = 4,
    flashPermissionDenied = 5,
    flashWrongDevice = 6,
    flashSeveralDevices = 7,
    flashNotVerified = 8,
    flashNotBack = 9,
    flashBusy = 10
};

struct FlashExitCodeInfo
{
    FlashExitCode code;
    const char* name;
    const char* meaning;
};

inline constexpr FlashExitCodeInfo flashExitCodes[] = {
    { flashSucceeded, "succeeded",
      "the firmware was written (and, with --verify, the device runs the file's version)" },
    { flashFailed, "failed",
      "update failed: a write to the device failed, the device could not be opened, or the firmware file changed "
      "while it was being sent; run the update again" },
    { flashUsage, "usage", "usage error" },
    { flashBadFile, "bad_file",
      "bad file: not a firmware file (missing, not a regular file, too short, no magic, an id 0, no whole 540-byte "
      "block of payload, payload outside the file or not matching its digest, a signature that does not match or "
      "is not trusted, unsigned where signatures are required)" },
    { flashNoDevice, "no_device", "no device: no connected device matches the file's ids, manufacturer and product" },
    { flashPermissionDenied, "permission_denied",
      "permission denied: the device is connected but may not be opened; install the udev rule "
      "70-orv-device-updater.rules in /usr/lib/udev/rules.d" },
    { flashWrongDevice, "wrong_device",
      "wrong device: the --device path does not exist, is not a hidraw node, or is not a device the file is for; "
      "nothing was written" },
    { flashSeveralDevices, "several_devices",
      "several devices: more than one connected device matches the file and no --device was given; they are "
      "listed, nothing was written" },
    { flashNotVerified, "not_verified",
      "not verified: the firmware was written and the device came back, but it did not report the file's version" },
    { flashNotBack, "did_not_come_back",
      "device did not come back: the firmware was written, but the device did not restart within --verify-timeout" },
    { flashBusy, "busy", "busy: another program is updating this unit; nothing was written" },
};

static_assert (sizeof (flashExitCodes) / sizeof (flashExitCodes[0]) == flashBusy + 1,
               "every exit code has its line, in the order of the codes");

/** The JSON outcome of an exit code ("failed" for a code outside the table). */
const char* flashOutcomeName (int code);

/** The "exit codes:" section of --help, each meaning wrapped to fit 88 columns. */
const char* flashExitCodesHelp();
} // namespace orv::tools
