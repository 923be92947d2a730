#include "toolkit/Utilities.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace juce
{
bool runCommand (const String& commandLine)
{
    auto arguments = StringArray::fromTokens (commandLine, true);
    arguments.removeEmptyStrings();

    if (arguments.isEmpty())
        return false;

    std::vector<std::string> storage;

    for (const auto& argument : arguments)
        storage.push_back (argument.unquoted().toStdString());

    std::vector<char*> argv;

    for (auto& argument : storage)
        argv.push_back (argument.data());

    argv.push_back (nullptr);

    // posix_spawnp reports a program that cannot be executed as an error, so the result
    // says whether the command really started.
    pid_t pid = 0;

    if (posix_spawnp (&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;

    // The caller does not wait for the command; reap it when it ends so no zombie is left.
    std::thread ([pid] {
        int status = 0;
        while (waitpid (pid, &status, 0) < 0 && errno == EINTR)
        {
        }
    }).detach();

    return true;
}
} // namespace juce
