// `tavrel --check`: each MOD file read and checked against ProTracker 2.3's
// rules, one line per problem on standard output.
#pragma once

#include "app/command_line.h"

// Gives the exit status: 0 when no file has a problem, else 1.
int check_files(const CommandLine& line);
