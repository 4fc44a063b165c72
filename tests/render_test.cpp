// qeltone-render run as a real process.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "audio/wav_writer.h"
#include "synth/frequency.h"
#include "synth/wave_tables.h"
#include "tests/support/render_process.h"
#include "tests/support/test_files.h"
#include "tests/support/reference_tone.h"

namespace fs = std::filesystem;

namespace {

using Outcome = RenderOutcome;

std::vector<Sample> SamplesOf(const std::string& b) {
  std::vector<Sample> s;
  for (size_t i = WavHeaderBytes; i + 1 < b.size(); i += 2)
    s.push_back(static_cast<Sample>(static_cast<std::uint8_t>(b[i]) | (static_cast<std::uint8_t>(b[i + 1]) << 8)));
  return s;
}

using RenderTest = RenderProcessTest;

TEST_F(RenderTest, OneSecondOfSineMatchesTheWriter) {
  Outcome o = Render({"--freq", "1000", "--duration", "1", "-o", "t.wav"});
  ASSERT_EQ(o.exitCode, 0) << o.err;
  std::string bytes = testfiles::ReadFile(root + "/t.wav");
  ASSERT_EQ(bytes.size(), 88246u);
  std::vector<Sample> samples = SamplesOf(bytes);
  EXPECT_EQ((std::vector<Sample>(samples.begin(), samples.begin() + 4)), (std::vector<Sample>{0, 2325, 4605, 6791}));

  // The same bytes as WriteWavFile with the same oscillator set-up.
  ReferenceTone reference(WaveformKind::Sine, "1000", 0);
  ASSERT_TRUE(WriteWavFile(reference.oscillator, "1000", root + "/direct.wav", 1.0).Ok);
  EXPECT_TRUE(bytes == testfiles::ReadFile(root + "/direct.wav"));
}

TEST_F(RenderTest, NoiseWithSeedToStandardOutput) {
  Outcome o = Render({"--wave=NOISE", "--seed=1", "--duration", "0.001", "-o", "-"});
  ASSERT_EQ(o.exitCode, 0) << o.err;
  ASSERT_EQ(o.out.size(), 46u + 2 * 44);
  std::vector<Sample> samples = SamplesOf(o.out);
  EXPECT_EQ((std::vector<Sample>(samples.begin(), samples.begin() + 4)),
            (std::vector<Sample>{15555, -4989, -12306, 17302}));
  EXPECT_EQ(Render({"--wave", "5", "--seed", "0x1", "--duration", "0.001", "-o", "-"}).out, o.out);
}

TEST_F(RenderTest, StartPhaseAndWaveformNumberAreApplied) {
  Outcome o = Render({"--wave", "1", "--phase", "0x10000000", "--duration", "0.01", "-o", "sq.wav"});
  ASSERT_EQ(o.exitCode, 0) << o.err;
  ReferenceTone reference(WaveformKind::Square, "1000", 0);
  reference.oscillator.PhaseAccumulator = 0x10000000;
  ASSERT_TRUE(WriteWavFile(reference.oscillator, "1000", root + "/direct.wav", 0.01).Ok);
  EXPECT_TRUE(testfiles::ReadFile(root + "/sq.wav") == testfiles::ReadFile(root + "/direct.wav"));
}

TEST_F(RenderTest, DefaultNameIsTheDialogsProposal) {
  struct Case {
    std::vector<std::string> args;
    const char* name;
  } cases[] = {
      {{}, "sin1000.wav"},
      {{"--wave", "noise", "--freq", "440.000"}, "nsw440.wav"},
      {{"--wave", "Triangle", "--freq", "123456.000"}, "tri12345.wav"},
      {{"--wave", "4", "--freq", "-12"}, "imp-12.wav"},
      {{"--freq", "abc"}, "sin0.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--duration", "0.01"});
    Outcome o = Render(args);
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.out, std::string(c.name) + "\n");
    EXPECT_TRUE(fs::exists(root + "/" + c.name));
  }
}

TEST_F(RenderTest, HelpAndVersionGoToStandardOutput) {
  Outcome help = Render({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Usage: qeltone-render"), std::string::npos);
  EXPECT_EQ(help.err, "");
  Outcome version = Render({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("qeltone-render ", 0), 0u);
}

TEST_F(RenderTest, UsageErrorsExitOneAndNameTheProblem) {
  struct Case {
    std::vector<std::string> args;
    const char* named;
  } cases[] = {
      {{"--bogus"}, "'--bogus'"},
      {{"--bogus=3"}, "'--bogus'"},
      {{"stray"}, "'stray'"},
      {{"--wave", "organ"}, "--wave 'organ'"},
      {{"--wave", "6"}, "--wave '6'"},
      {{"--seed", "65536"}, "--seed '65536'"},
      {{"--seed", "-1"}, "--seed '-1'"},
      {{"--phase", "0x100000000"}, "--phase '0x100000000'"},
      {{"--phase", "12z"}, "--phase '12z'"},
      {{"--freq"}, "'--freq' needs a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    Outcome o = Render(c.args);
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.err.rfind("qeltone-render: ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find(c.named), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 0);
}

TEST_F(RenderTest, UnwritableOutputExitsTwo) {
  Outcome o = Render({"-o", root + "/no/such/dir/x.wav"});
  EXPECT_EQ(o.exitCode, 2);
  EXPECT_NE(o.err.find("qeltone-render: cannot create " + root + "/no/such/dir/x.wav"), std::string::npos) << o.err;
  Outcome full = Render({"-o", "/dev/full"});
  EXPECT_EQ(full.exitCode, 2);
  EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
}

}  // namespace
