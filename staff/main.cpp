/*
 * Runs the staff program by passing its arguments to StaffStartup::main.
 */
#include "staff/gui/StaffStartup.h"

int main(int argc, char* argv[])
{
    return StaffStartup::main(argc, argv);
}
