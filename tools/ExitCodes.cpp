/*
 * Turns the exit-code table into the outcome name of a code and into the exit-code section of
 * --help. Both walk flashExitCodes in order. The help text is built once, on the first call, and
 * kept in a function-local static, so the returned pointer stays valid for the program's life.
 */
#include "tools/ExitCodes.h"

#include <string>

namespace orv::tools
{
const char* flashOutcomeName (int code)
{
    for (const auto& entry : flashExitCodes)
        if (entry.code == code)
            return entry.name;

    // A code that is not in the table, negative or above 10, reads as "failed".
    return "failed";
}

const char* flashExitCodesHelp()
{
    static const std::string text = []
    {
        constexpr size_t width = 88;
        std::string out = "exit codes:\n";

        for (const auto& entry : flashExitCodes)
        {
            // "  7  meaning" and "  10 meaning": the meanings start in one column.
            const auto number = std::to_string ((int) entry.code);
            // One-digit codes get two spaces and two-digit codes one, so each meaning starts five
            // columns in.
            std::string line = "  " + number + std::string (number.size() < 2 ? 2 : 1, ' ');
            const std::string meaning = entry.meaning;
            size_t start = 0;
            bool firstWord = true;

            while (start < meaning.size())
            {
                auto end = meaning.find (' ', start);

                if (end == std::string::npos)
                    end = meaning.size();

                const auto word = meaning.substr (start, end - start);

                // A word that would pass 88 columns opens a new line indented five spaces, under
                // the meaning. The first word always stays on the number's line, however long it
                // is.
                if (! firstWord && line.size() + 1 + word.size() > width)
                {
                    out += line + "\n";
                    line = "     " + word;
                }
                else
                {
                    line += (firstWord ? "" : " ") + word;
                }

                firstWord = false;
                start = end + 1;
            }

            out += line + "\n";
        }

        return out;
    }();

    return text.c_str();
}
} // namespace orv::tools
