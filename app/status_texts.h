#pragma once
// The six texts the status line shows in turn: a name, a line feed, and
// a web address about tones, sound or hearing; 52 characters at most.
#include <array>

constexpr int StatusTextCount = 6;
extern const std::array<const char*, StatusTextCount> StatusTexts;
