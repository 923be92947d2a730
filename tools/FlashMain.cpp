// orv-flash: writes a firmware file into the connected device from the command line, with the
// updater's own file check, device match and transfer thread. Several may run at once on one
// host, one per device (--device): nothing here assumes it is alone on the bus.
#include <clocale>
#include <cstdlib>
#include <iostream>

#include "tools/ExitCodes.h"
#include "tools/FlashRun.h"
#include "tools/station/Station.h"

using namespace orv::tools;
using namespace orv::tools::cli;

int main (int argc, char** argv)
{
    // hidapi turns the device's UTF-8 strings into wide text with the C library, which in the
    // default "C" locale gives up on any non-ASCII name: the name would read as empty and
    // match no file.
    if (std::setlocale (LC_CTYPE, "") == nullptr || MB_CUR_MAX == 1)
        std::setlocale (LC_CTYPE, "C.UTF-8");

    Options options;
    bool help = false;
    const auto error = parseArguments (argc, argv, options, help);

    if (help)
    {
        std::cout << usage << flashExitCodesHelp();
        return flashSucceeded;
    }

    Outcome outcome;
    int code = flashUsage;

    if (error.isNotEmpty())
    {
        usageError (error);
        outcome.message = error;
    }
    else if (options.list)
    {
        return listDevices (options);
    }
    else if (options.station)
    {
        return orv::tools::station::runStation (options);
    }
    else
    {
        code = flash (options, outcome);
    }

    if (options.json)
        printResult (code, outcome);

    return code;
}
