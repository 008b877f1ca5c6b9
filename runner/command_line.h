// The runner's command line. The patch program takes no arguments but one: the unattended
// switch of automated installs and tests, "/quiet" (also written "--quiet"; letters in any
// case), with which no window is shown: what a window would show goes to standard error
// and the debugger output, and every question takes its default answer. The exit code is
// the same as in a run with windows. Every other argument is ignored.
#pragma once

bool IsUnattendedSwitch(const char* argument);
// Reads the arguments after the program's name and sets the layer's unattended mode.
void ReadCommandLine(int argc, char** argv);
