// The WAV writer on real files: sizes, samples against the oscillator run
// by hand, the phase it leaves behind, and failures planted on purpose.
#include "audio/wav_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "synth/decimal.h"
#include "synth/frequency.h"
#include "synth/wave_tables.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t Le32(const std::vector<std::uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::vector<Sample> SamplesOf(const std::vector<std::uint8_t>& b) {
  std::vector<Sample> s;
  for (size_t i = WavHeaderBytes; i + 1 < b.size(); i += 2)
    s.push_back(static_cast<Sample>(b[i] | (b[i + 1] << 8)));
  return s;
}

std::string Output(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  return out;
}

// Two oscillators over the same tables: one for the writer, one run by hand.
class WavWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = folder.Make("qeltone-wav");
    ASSERT_FALSE(root.empty());
    folder.Point("XDG_CONFIG_HOME");
    BuildWaveTables(tables, random, 1);
    referenceRandom = random;
  }

  void Select(WaveformKind kind) {
    SelectWaveform(writer, kind);
    SelectWaveform(reference, kind);
  }
  // The next `blocks` whole blocks of the hand-run oscillator.
  std::vector<Sample> ReferenceBlocks(std::int64_t blocks, std::string_view frequency) {
    UpdateIncrement(reference, frequency);
    std::vector<Sample> out(static_cast<size_t>(blocks) * BlockSamples);
    for (std::int64_t i = 0; i < blocks; ++i) reference.GenerateBlock(out.data() + i * BlockSamples);
    return out;
  }

  testfiles::TestFolder folder;  // the folder and the variables pointed into it
  std::string root;
  WaveTables tables;
  NoiseRandom random, referenceRandom;
  Oscillator writer{tables, random};
  Oscillator reference{tables, referenceRandom};
};

TEST(WavHeaderTemplateTest, IsTheHeaderOfAFileWithNoSamples) {
  const std::uint8_t expected[WavHeaderBytes] = {
      'R', 'I', 'F', 'F', 38, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 18, 0, 0, 0, 1, 0, 1, 0,
      0x44, 0xAC, 0, 0, 0x88, 0x58, 0x01, 0, 2, 0, 16, 0, 0, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(WavHeaderTemplate.data(), expected, WavHeaderBytes), 0);
}

TEST_F(WavWriterTest, OneSecondOfSineIsReadBackByAnIndependentReader) {
  std::string path = root + "/sin1000.wav";
  platform::Result result = WriteWavFile(writer, "1000", path, 1.0);
  ASSERT_TRUE(result.Ok) << result.Reason;
  std::vector<std::uint8_t> bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), 88246u);
  EXPECT_EQ(Le32(bytes, 4), 88238u);
  EXPECT_EQ(Le32(bytes, 42), 88200u);
  std::vector<Sample> samples = SamplesOf(bytes);
  EXPECT_EQ((std::vector<Sample>(samples.begin(), samples.begin() + 4)), (std::vector<Sample>{0, 2325, 4605, 6791}));
  std::vector<Sample> expected = ReferenceBlocks(11, "1000");
  expected.resize(44100);
  EXPECT_EQ(samples, expected);
  EXPECT_EQ(writer.PhaseAccumulator, reference.PhaseAccumulator);   // 11 whole blocks

  if (system("command -v soxi >/dev/null 2>&1") != 0) GTEST_SKIP() << "soxi not installed";
  EXPECT_EQ(Output("soxi -s '" + path + "'"), "44100\n");
  EXPECT_EQ(Output("soxi -r '" + path + "'"), "44100\n");
  EXPECT_EQ(Output("soxi -c '" + path + "'"), "1\n");
  EXPECT_EQ(Output("soxi -b '" + path + "'"), "16\n");
  std::string raw = Output("sox '" + path + "' -t raw -e signed -b 16 -L -");
  ASSERT_EQ(raw.size(), 88200u);
  EXPECT_EQ(std::memcmp(raw.data(), expected.data(), raw.size()), 0);
}

TEST_F(WavWriterTest, SampleCountsAndTheBlocksGeneratedForThem) {
  struct Case {
    const char* name;
    double seconds;
    std::int64_t samples;
  } cases[] = {
      {"zero", 0.0, 0},
      {"no number in the duration text", ReadDecimal("abc"), 0},
      {"negative", -2.5, 0},
      {"one sample", 1.5 / SampleRate, 1},
      {"exactly one block", 4096.5 / SampleRate, 4096},
      {"one block and one sample", 4097.5 / SampleRate, 4097},
      {"0.3 seconds", 0.3, 13229},
      {"over two 1 MiB writes, blocks split across them", 1100000.5 / SampleRate, 1100000},
  };
  Select(WaveformKind::Noise);   // noise also advances the generator per block
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = root + "/out.wav";
    platform::Result result = WriteWavFile(writer, "440", path, c.seconds);
    ASSERT_TRUE(result.Ok) << result.Reason;
    std::vector<std::uint8_t> bytes = ReadBytes(path);
    ASSERT_EQ(bytes.size(), 46u + 2 * c.samples);
    EXPECT_EQ(Le32(bytes, 4), 38u + 2 * c.samples);
    EXPECT_EQ(Le32(bytes, 42), 2u * c.samples);
    if (c.samples == 0) {
      EXPECT_EQ(std::memcmp(bytes.data(), WavHeaderTemplate.data(), WavHeaderBytes), 0);
    }
    std::vector<Sample> expected = ReferenceBlocks((c.samples + BlockSamples - 1) / BlockSamples, "440");
    expected.resize(static_cast<size_t>(c.samples));
    EXPECT_EQ(SamplesOf(bytes), expected);
    EXPECT_EQ(writer.PhaseAccumulator, reference.PhaseAccumulator);
    EXPECT_EQ(random.State, referenceRandom.State);
    EXPECT_EQ(writer.PhaseIncrement, reference.PhaseIncrement);
  }
}

TEST_F(WavWriterTest, SecondSaveContinuesFromTheLastWholeBlock) {
  std::string first = root + "/a.wav", second = root + "/b.wav";
  ASSERT_TRUE(WriteWavFile(writer, "1234.5", first, 0.3).Ok);
  ASSERT_TRUE(WriteWavFile(writer, "1234.5", second, 0.3).Ok);
  std::vector<Sample> expected = ReferenceBlocks(8, "1234.5");
  std::vector<Sample> samples = SamplesOf(ReadBytes(second));
  ASSERT_EQ(samples.size(), 13229u);
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), expected.begin() + 4 * BlockSamples));
}

TEST_F(WavWriterTest, FileThatCannotBeCreatedIsReportedAndIncrementStillUpdated) {
  struct Case {
    std::string path;
    const char* reason;
  } cases[] = {
      {root + "/missing/x.wav", "No such file or directory"},
      {root, "Is a directory"},
      {"", "without a name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    writer.PhaseIncrement = 0;
    platform::Result result = WriteWavFile(writer, "440", c.path, 1.0);
    EXPECT_FALSE(result.Ok);
    EXPECT_NE(result.Reason.find(c.reason), std::string::npos) << result.Reason;
    EXPECT_NE(result.Reason.find(c.path), std::string::npos) << result.Reason;
    EXPECT_EQ(writer.PhaseIncrement, IncrementForFrequency(ReadFrequencyText("440")));
    EXPECT_EQ(writer.PhaseAccumulator, 0u);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 0);
}

TEST_F(WavWriterTest, DurationTooLongForTheSizeFieldsIsRefused) {
  std::string path = root + "/long.wav";
  platform::Result result = WriteWavFile(writer, "440", path, 50000.0);
  EXPECT_FALSE(result.Ok);
  EXPECT_NE(result.Reason.find("too long"), std::string::npos) << result.Reason;
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(writer.PhaseIncrement, IncrementForFrequency(440.0));
}

TEST_F(WavWriterTest, ReplacingAFileKeepsItsPermissions) {
  std::string path = root + "/x.wav";
  std::ofstream(path) << "old";
  chmod(path.c_str(), 0640);
  ASSERT_TRUE(WriteWavFile(writer, "440", path, 0.01).Ok);
  EXPECT_EQ(fs::file_size(path), 46u + 2 * 441);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1) << "nothing beside it";
}

TEST_F(WavWriterTest, SavingThroughASymbolicLinkReplacesTheFileItNames) {
  std::string file = root + "/real.wav", link = root + "/link.wav";
  std::ofstream(file) << "old";
  fs::create_symlink(file, link);
  ASSERT_TRUE(WriteWavFile(writer, "440", link, 0.01).Ok);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::file_size(file), 46u + 2 * 441);
}

TEST_F(WavWriterTest, FullDiskIsReportedAndKeepsTheOldFile) {
  std::string mountPoint = root + "/small";
  fs::create_directory(mountPoint);
  if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  std::string path = mountPoint + "/x.wav";
  std::ofstream(path) << "old";
  platform::Result result = WriteWavFile(writer, "440", path, 1.0);   // 88 KB into 64 KiB
  EXPECT_FALSE(result.Ok);
  EXPECT_NE(result.Reason.find("cannot write " + path + ": No space left on device"), std::string::npos)
      << result.Reason;
  EXPECT_EQ(ReadBytes(path), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  // A fresh name on the full disk leaves no file at all.
  EXPECT_FALSE(WriteWavFile(writer, "440", mountPoint + "/new.wav", 1.0).Ok);
  EXPECT_EQ(std::distance(fs::directory_iterator(mountPoint), fs::directory_iterator()), 1) << "only the old file";
  umount(mountPoint.c_str());
}

TEST_F(WavWriterTest, StreamWritesTheSameBytesAndReportsAFullDevice) {
  std::string path = root + "/file.wav", streamed = root + "/stream.wav";
  ASSERT_TRUE(WriteWavFile(writer, "997", path, 0.5).Ok);
  int fd = open(streamed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteWavStream(reference, "997", fd, 0.5).Ok);
  close(fd);
  EXPECT_EQ(ReadBytes(path), ReadBytes(streamed));

  int full = open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  platform::Result result = WriteWavStream(writer, "997", full, 0.5);
  close(full);
  EXPECT_FALSE(result.Ok);
  EXPECT_NE(result.Reason.find("No space left on device"), std::string::npos) << result.Reason;
}

// A pipe with no reader would block the open for ever: the save runs in a
// child process that an alarm ends, so a hang shows as a failure.
TEST_F(WavWriterTest, APipeWithoutAReaderFailsAtOnceAndOneWithAReaderIsWritten) {
  const std::string fifo = root + "/pipe.wav", file = root + "/file.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  if (child == 0) {
    alarm(20);
    platform::Result result = WriteWavFile(writer, "440", fifo, 0.5);
    const std::string text = result.Reason;
    if (write(report[1], text.data(), text.size()) < 0) _exit(3);
    _exit(result.Ok ? 1 : 0);
  }
  close(report[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  char error[256] = {};
  const ssize_t n = read(report[0], error, sizeof error - 1);
  close(report[0]);
  ASSERT_TRUE(WIFEXITED(status)) << "the save hung on a pipe with no reader";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a save to a pipe with no reader succeeded";
  EXPECT_NE(std::string(error, n > 0 ? n : 0).find("cannot create " + fifo + ": nothing is reading from it"),
            std::string::npos)
      << error;

  // With a reader: the same bytes as a file, and the pipe stays a pipe.
  ASSERT_TRUE(WriteWavFile(reference, "440", file, 0.5).Ok);
  // Opened for reading first, so that the writer finds its reader.
  const int readEnd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(readEnd, 0);
  fcntl(readEnd, F_SETFL, 0);
  std::vector<std::uint8_t> received;
  std::thread reader([&] {
    std::uint8_t buffer[8192];
    for (ssize_t got; (got = read(readEnd, buffer, sizeof buffer)) > 0;) received.insert(received.end(), buffer, buffer + got);
    close(readEnd);
  });
  platform::Result result = WriteWavFile(writer, "440", fifo, 0.5);
  reader.join();
  EXPECT_TRUE(result.Ok) << result.Reason;
  EXPECT_EQ(received, ReadBytes(file));
  struct stat st {};
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(WavWriterTest, ASaveBesideAFileNamedLikeATemporaryOneLeavesItAlone) {
  std::string path = root + "/keep.wav";
  std::ofstream(path + ".partial") << "mine";
  ASSERT_TRUE(WriteWavFile(writer, "440", path, 0.01).Ok);
  EXPECT_EQ(ReadBytes(path + ".partial"), (std::vector<std::uint8_t>{'m', 'i', 'n', 'e'}));
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 2);
}

}  // namespace
