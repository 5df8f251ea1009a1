#include "app/Startup.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif

int main(int argc, char* argv[])
{
#ifdef __linux__
    // The program holds the server account's password and candidates' identity numbers: no core
    // dump of it, and no other process of the same user reads its memory.
    prctl(PR_SET_DUMPABLE, 0);
#endif
    return Startup::main(argc, argv);
}
