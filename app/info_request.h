#pragma once
// "qeltone --version" and "qeltone --help", answered on standard output
// before any window exists, so that they work without a display.
#include <optional>

// The exit code when argument 1 asks for the version or the help and the
// program runs as the tone generator (whose arguments these are); nothing
// otherwise, and the program starts as usual.
std::optional<int> AnswerInfoRequest(int argc, char** argv);
