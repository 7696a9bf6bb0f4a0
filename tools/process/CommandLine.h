// Command lines for programs the tool starts on Windows: each argument quoted
// so that the program's runtime splits the line back into exactly the same
// arguments (the rules CommandLineToArgvW and the C runtimes follow). No
// shell is involved and nothing in an argument is interpreted.
#pragma once

#include <string>
#include <vector>

// One argument, quoted only when it has to be.
std::wstring QuoteArgument(const std::wstring &argument);
// The program (argv[0], quoted by its own simpler rule) and the arguments.
// Empty when the program name holds a quote, which no Windows path can.
std::wstring JoinCommandLine(const std::wstring &program, const std::vector<std::wstring> &arguments);
