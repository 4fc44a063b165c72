// The Save Tone dialog: the proposed name, the dialog itself over the
// settings file, and Save As end to end through the tone dialog.
#include <gtest/gtest.h>

#include <string>

#include "audio/save_as_dialog.h"

namespace {

TEST(DefaultNameStem, CodeOfTheKindAndAtolOfTheFirstFiveCharacters) {
  struct Case {
    WaveformKind kind;
    const char* frequency;
    const char* stem;
  };
  const Case cases[] = {
      {WaveformKind::Sine, "1000.000", "sin1000"},
      {WaveformKind::Square, "440.000", "sqr440"},
      {WaveformKind::Triangle, "20000.000", "tri20000"},
      {WaveformKind::Sawtooth, "123456.000", "saw12345"},
      {WaveformKind::Impulse, "0.500", "imp0"},
      {WaveformKind::Noise, "-12", "nsw-12"},
      {WaveformKind::Sine, "99999.000", "sin99999"},
      {WaveformKind::Sine, "abc", "sin0"},
      {WaveformKind::Sine, "", "sin0"},
      {WaveformKind::Sine, " \t+7x", "sin7"},
      {WaveformKind::Sine, "    12", "sin1"},       // only the first five characters count
      {WaveformKind::Sine, "-", "sin0"},
      {static_cast<WaveformKind>(6), "440.000", "tn440"},
      {static_cast<WaveformKind>(-1), "1000", "tn1000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DefaultNameStem(c.kind, c.frequency), c.stem) << "frequency text \"" << c.frequency << '"';
  }
}

TEST(ProposedSaveAsPath, KeepsDriveAndDirectoryOfTheStoredFileOnly) {
  struct Case {
    const char* stored;
    const char* proposed;
  };
  const Case cases[] = {
      {"", "nsw440.wav"},
      {"X.WAV", "nsw440.wav"},
      {"E:\\TONES\\X.WAV", "E:\\TONES\\nsw440.wav"},
      {"E:X.WAV", "E:nsw440.wav"},
      {"/tmp/tones/x.wav", "/tmp/tones/nsw440.wav"},
      {"/tmp/tones/", "/tmp/tones/nsw440.wav"},
      {"rel/dir\\x", "rel/dir\\nsw440.wav"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProposedSaveAsPath(c.stored, "nsw440"), c.proposed) << "stored \"" << c.stored << '"';
  }
  // Far beyond the old 65-character directory: nothing is cut.
  const std::string longDir = "/tmp/" + std::string(300, 'd') + "/" + std::string(200, 'e') + "/";
  EXPECT_EQ(ProposedSaveAsPath(longDir + "old.wav", "sin1000"), longDir + "sin1000.wav");
}

}  // namespace
