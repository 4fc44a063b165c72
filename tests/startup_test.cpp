// The command-line switches: only argument 1, whole word, any case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/owl_main.h"

namespace {

// Feeds made-up argument lists to ParseSwitches and checks the two flags it returns. Parse builds
// a main-style argv from its own copy of the words, with a null after the last one that the count
// leaves out. The pointers go into that copy, so they last for the call.
Switches Parse(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return ParseSwitches(static_cast<int>(words.size()), argv.data());
}

TEST(ParseSwitches, OnlyTheFirstArgumentAsAWholeWordInAnyCase) {
  // Args leaves out the program's name. With two switches given, the first decides alone: "/start"
  // before "/install" sets only Start.
  struct Case {
    std::vector<std::string> Args;
    bool Install;
    bool Start;
  };
  const Case cases[] = {
      {{}, false, false},
      {{"/install"}, true, false},
      {{"/INSTALL"}, true, false},
      {{"/Start"}, false, true},
      {{"/start"}, false, true},
      {{"/startx"}, false, false},
      {{"/star"}, false, false},
      {{"start"}, false, false},
      {{"-start"}, false, false},
      {{"\\start"}, false, false},
      {{"/ start"}, false, false},
      {{"/"}, false, false},
      {{""}, false, false},
      {{"/start", "/install"}, false, true},
      {{"/install", "/start"}, true, false},
      {{"other", "/start"}, false, false},
      {{"other", "/install"}, false, false},
  };
  for (const Case& c : cases) {
    // Takes the place of argument 0, so that the case's first word becomes argument 1.
    std::vector<std::string> words{"/x/qeltoner.exe"};
    words.insert(words.end(), c.Args.begin(), c.Args.end());
    const Switches s = Parse(words);
    std::string shown;
    // The brackets tell an empty argument, shown as [], from no argument at all.
    for (const auto& a : c.Args) shown += "[" + a + "]";
    EXPECT_EQ(s.Install, c.Install) << shown;
    EXPECT_EQ(s.Start, c.Start) << shown;
  }
}

}  // namespace
