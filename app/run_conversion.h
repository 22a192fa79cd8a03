// The program's run: the command line, the files, the report on the
// console and the exit status.
#pragma once

// The whole run over the command line; gives the process exit status.
int run_conversion(int argc, char** argv);
