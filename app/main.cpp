/*
 * Passes the command line straight to run_conversion, whose result becomes the exit status.
 */
#include "app/run_conversion.h"

int main(int argc, char** argv)
{
    return run_conversion(argc, argv);
}
