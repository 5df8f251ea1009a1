/*
 * Answers a lone --help or -h by writing the usage to stdout.
 */
#include "base/core/HelpRequest.h"

#include <cstdio>
#include <cstring>

namespace HelpRequest {

bool answer(int argc, char* argv[], const QString& usage)
{
    if (argc != 2 || (std::strcmp(argv[1], "--help") != 0 && std::strcmp(argv[1], "-h") != 0))
        return false;
    const QByteArray text = usage.toLocal8Bit() + '\n';
    std::fwrite(text.constData(), 1, std::size_t(text.size()), stdout);
    // Flushed so that the text is out before the caller returns from main.
    std::fflush(stdout);
    return true;
}

} // namespace HelpRequest
