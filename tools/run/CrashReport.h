// A fault in the program itself ends it with its own exit code and a line
// that says so. Without this a page fault ends the process with its exception
// code, whose low byte (5 for an access violation) reads as one of the
// documented exit codes, and an abort as exit 3, "input".
#pragma once

// Installs the handlers for faults, aborts and uncaught exceptions.
void InstallCrashReport();
