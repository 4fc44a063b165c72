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

#include "audio/wav_tone_bytes.h"
#include "synth/decimal.h"
#include "synth/frequency.h"
#include "synth/wave_tables.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace {

// The whole file as bytes; empty when it cannot be opened, so callers check the size before they
// index into it.
std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads four bytes, lowest first: AE 58 01 00 gives 88238. The top byte is made unsigned before
// its shift, because 0x80 or more moved up by 24 would reach the sign bit of an int. The caller
// makes sure that at + 3 is inside the vector.
std::uint32_t Le32(const std::vector<std::uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// The samples after the header, joined low byte first whatever the machine's own order. An odd
// byte at the end is left out.
std::vector<Sample> SamplesOf(const std::vector<std::uint8_t>& b) {
  std::vector<Sample> s;
  for (size_t i = WavHeaderBytes; i + 1 < b.size(); i += 2)
    s.push_back(static_cast<Sample>(b[i] | (b[i + 1] << 8)));
  return s;
}

// What the command prints on standard output. The pointer's deleter is pclose, so the command has
// ended by the time the caller gets the text.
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
  // The order matters: building the tables uses up draws, so the generator is copied afterwards.
  // Both oscillators then draw the same noise from the same state.
  void SetUp() override {
    Root = Folder.Make("qeltone-wav");
    ASSERT_FALSE(Root.empty());
    Folder.Point("XDG_CONFIG_HOME");
    BuildWaveTables(Tables, Random, 1);
    ReferenceRandom = Random;
  }

  // Selects on both oscillators together; a waveform set on one alone would make every later
  // comparison fail.
  void Select(WaveformKind kind) {
    SelectWaveform(Writer, kind);
    SelectWaveform(Reference, kind);
  }
  // The next `blocks` whole blocks of the hand-run oscillator.
  std::vector<Sample> ReferenceBlocks(std::int64_t blocks, std::string_view frequency) {
    // Sets the increment as a save does, then carries on from the phase the last call left. The
    // reference therefore has to be run for each save, in the same order.
    UpdateIncrement(Reference, frequency);
    std::vector<Sample> out(static_cast<size_t>(blocks) * BlockSamples);
    for (std::int64_t i = 0; i < blocks; ++i) Reference.GenerateBlock(out.data() + i * BlockSamples);
    return out;
  }

  testfiles::TestFolder Folder;  // the folder and the variables pointed into it
  std::string Root;
  WaveTables Tables;
  NoiseRandom Random, ReferenceRandom;
  // Declared after the tables and generators, since members are initialised in declaration order
  // and these are built from them. Each has its own generator, so noise drawn by one does not
  // shift the other.
  Oscillator Writer{Tables, Random};
  Oscillator Reference{Tables, ReferenceRandom};
};

TEST(WavHeaderTemplateTest, IsTheHeaderOfAFileWithNoSamples) {
  // 46 bytes: the RIFF size is 38 (46 less the first 8), then a format chunk of 18 bytes for PCM,
  // one channel, 44100 Hz (0xAC44), 88200 bytes a second (0x15888), 2 bytes a frame and 16 bits,
  // and a data size of 0.
  const std::uint8_t expected[WavHeaderBytes] = {
      'R', 'I', 'F', 'F', 38, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 18, 0, 0, 0, 1, 0, 1, 0,
      0x44, 0xAC, 0, 0, 0x88, 0x58, 0x01, 0, 2, 0, 16, 0, 0, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(WavHeaderTemplate.data(), expected, WavHeaderBytes), 0);
}

TEST_F(WavWriterTest, OneSecondOfSineIsReadBackByAnIndependentReader) {
  std::string path = Root + "/sin1000.wav";
  platform::Result result = WriteWavFile(Writer, "1000", path, 1.0);
  ASSERT_TRUE(result.Ok) << result.Reason;
  std::vector<std::uint8_t> bytes = ReadBytes(path);
  // 44100 samples make 88200 data bytes; the header adds 46 to the file's length and 38 to the
  // RIFF size.
  ASSERT_EQ(bytes.size(), 88246u);
  EXPECT_EQ(Le32(bytes, 4), 88238u);
  EXPECT_EQ(Le32(bytes, 42), 88200u);
  std::vector<Sample> samples = SamplesOf(bytes);
  EXPECT_EQ((std::vector<Sample>(samples.begin(), samples.begin() + 4)), (std::vector<Sample>{0, 2325, 4605, 6791}));
  // 44100 samples need 11 blocks of 4096, which is 45056. The last 956 are generated but not
  // written, so they are cut off here while the phase still counts them.
  std::vector<Sample> expected = ReferenceBlocks(11, "1000");
  expected.resize(44100);
  EXPECT_EQ(samples, expected);
  EXPECT_EQ(Writer.PhaseAccumulator, Reference.PhaseAccumulator);   // 11 whole blocks

  // The checks above need no tool and have run by now; without soxi just the outside reader's
  // opinion is skipped.
  if (system("command -v soxi >/dev/null 2>&1") != 0) GTEST_SKIP() << "soxi not installed";
  EXPECT_EQ(Output("soxi -s '" + path + "'"), "44100\n");
  EXPECT_EQ(Output("soxi -r '" + path + "'"), "44100\n");
  EXPECT_EQ(Output("soxi -c '" + path + "'"), "1\n");
  EXPECT_EQ(Output("soxi -b '" + path + "'"), "16\n");
  // Has sox strip the header and give bare signed 16-bit little-endian samples, which are compared
  // with the reference's memory byte for byte.
  std::string raw = Output("sox '" + path + "' -t raw -e signed -b 16 -L -");
  ASSERT_EQ(raw.size(), 88200u);
  EXPECT_EQ(std::memcmp(raw.data(), expected.data(), raw.size()), 0);
}

TEST_F(WavWriterTest, SampleCountsAndTheBlocksGeneratedForThem) {
  // Durations are cut down to whole samples, so the exact counts are asked for with half a sample
  // to spare: 4096.5 / 44100 s gives 4096 despite rounding in the division. 0.3 s gives 13229, not
  // 13230, because the double nearest to 0.3 lies slightly below it. Negative or unreadable
  // durations still succeed, with an empty file.
  struct Case {
    const char* Name;
    double Seconds;
    std::int64_t Samples;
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
  // The oscillators are not reset between cases, so a block too many or too few in one case also
  // upsets those after it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string path = Root + "/out.wav";
    platform::Result result = WriteWavFile(Writer, "440", path, c.Seconds);
    ASSERT_TRUE(result.Ok) << result.Reason;
    std::vector<std::uint8_t> bytes = ReadBytes(path);
    ASSERT_EQ(bytes.size(), 46u + 2 * c.Samples);
    EXPECT_EQ(Le32(bytes, 4), 38u + 2 * c.Samples);
    EXPECT_EQ(Le32(bytes, 42), 2u * c.Samples);
    if (c.Samples == 0) {
      EXPECT_EQ(std::memcmp(bytes.data(), WavHeaderTemplate.data(), WavHeaderBytes), 0);
    }
    // Rounds up to whole blocks: 0 samples need none, 4096 need one, 4097 need two.
    std::vector<Sample> expected = ReferenceBlocks((c.Samples + BlockSamples - 1) / BlockSamples, "440");
    expected.resize(static_cast<size_t>(c.Samples));
    EXPECT_EQ(SamplesOf(bytes), expected);
    EXPECT_EQ(Writer.PhaseAccumulator, Reference.PhaseAccumulator);
    // Equal generator states show that the writer drew noise for exactly those blocks, the unused
    // end of the last one included.
    EXPECT_EQ(Random.State, ReferenceRandom.State);
    EXPECT_EQ(Writer.PhaseIncrement, Reference.PhaseIncrement);
  }
}

// The oscillator of a big-endian machine, as its memory holds the samples:
// each one high byte first.
struct BigEndianOscillator {
  // A reference, not a copy: generating through the wrapper moves the caller's oscillator on, and
  // the test compares its phase afterwards.
  Oscillator& Native;
  void GenerateBlock(Sample* out) {
    Native.GenerateBlock(out);
    for (int i = 0; i < BlockSamples; ++i) {
      // Swaps on the unsigned value, so that a negative sample's sign is not carried along by the
      // right shift: 0x1234 becomes 0x3412.
      const auto u = static_cast<std::uint16_t>(out[i]);
      out[i] = static_cast<Sample>(static_cast<std::uint16_t>((u << 8) | (u >> 8)));
    }
  }
};

// The writer's big-endian branch, fed what a big-endian machine would hand
// it, must write the very bytes the shipped writer writes here.
TEST_F(WavWriterTest, TheBigEndianBranchWritesTheSameFileBytes) {
  // Counted in samples. The header takes the room of 46 / 2 = 23 of them in the first buffer,
  // which is why the case that fills it exactly subtracts that much.
  constexpr auto Buffer = static_cast<std::int64_t>(WavWriteSamples);
  const struct {
    const char* Name;
    std::int64_t Samples;
  } cases[] = {
      {"empty", 0},
      {"one sample", 1},
      {"one block less one", BlockSamples - 1},
      {"one block and one sample", BlockSamples + 1},
      {"the first write buffer filled to the sample", Buffer - WavHeaderBytes / 2},
      {"a block split across two writes, then a short last block", 2 * Buffer + 1000},
  };
  for (WaveformKind kind : {WaveformKind::Sine, WaveformKind::Noise}) {
    // Both oscillators carry on from case to case, and each case runs them over the same blocks,
    // so they stay in step.
    Select(kind);
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.Name << ", waveform " << static_cast<int>(kind));
      const std::string shipped = Root + "/shipped.wav", big = Root + "/big.wav";
      // WriteWavFile takes seconds, and the extra half sample makes the cut give c.Samples.
      // WriteWavTone below takes the count itself.
      ASSERT_TRUE(WriteWavFile(Writer, "997", shipped, (static_cast<double>(c.Samples) + 0.5) / SampleRate).Ok);
      // WriteWavTone is handed an oscillator without any frequency, so the increment has to be set
      // first.
      UpdateIncrement(Reference, "997");
      BigEndianOscillator bigEndian{Reference};
      const int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      EXPECT_TRUE(WriteWavTone<std::endian::big>(bigEndian, fd, c.Samples));
      close(fd);
      const std::vector<std::uint8_t> expected = ReadBytes(shipped);
      ASSERT_EQ(expected.size(), 46u + 2 * c.Samples);
      // Compared as one truth value, so that a failure prints the message and not megabytes of
      // bytes.
      EXPECT_TRUE(ReadBytes(big) == expected) << "the big-endian branch wrote other bytes";
      EXPECT_EQ(Reference.PhaseAccumulator, Writer.PhaseAccumulator);
    }
  }
}

// Each save of 13229 samples runs 4 blocks, 16384 samples. The second file therefore starts at
// reference sample 16384, not at 13229 where the first file's samples end.
TEST_F(WavWriterTest, SecondSaveContinuesFromTheLastWholeBlock) {
  std::string first = Root + "/a.wav", second = Root + "/b.wav";
  ASSERT_TRUE(WriteWavFile(Writer, "1234.5", first, 0.3).Ok);
  ASSERT_TRUE(WriteWavFile(Writer, "1234.5", second, 0.3).Ok);
  std::vector<Sample> expected = ReferenceBlocks(8, "1234.5");
  std::vector<Sample> samples = SamplesOf(ReadBytes(second));
  ASSERT_EQ(samples.size(), 13229u);
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), expected.begin() + 4 * BlockSamples));
}

TEST_F(WavWriterTest, FileThatCannotBeCreatedIsReportedAndIncrementStillUpdated) {
  struct Case {
    std::string Path;
    const char* Reason;
  } cases[] = {
      {Root + "/missing/x.wav", "No such file or directory"},
      {Root, "Is a directory"},
      {"", "without a name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    // Cleared for each case, so the value checked below must come from this very call.
    Writer.PhaseIncrement = 0;
    platform::Result result = WriteWavFile(Writer, "440", c.Path, 1.0);
    EXPECT_FALSE(result.Ok);
    EXPECT_NE(result.Reason.find(c.Reason), std::string::npos) << result.Reason;
    EXPECT_NE(result.Reason.find(c.Path), std::string::npos) << result.Reason;
    EXPECT_EQ(Writer.PhaseIncrement, IncrementForFrequency(ReadFrequencyText("440")));
    // Still zero after all the cases: a save that cannot open its file generates no blocks.
    EXPECT_EQ(Writer.PhaseAccumulator, 0u);
  }
  // A failed save leaves nothing behind in the folder, not even a temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(Root), fs::directory_iterator()), 0);
}

TEST_F(WavWriterTest, DurationTooLongForTheSizeFieldsIsRefused) {
  std::string path = Root + "/long.wav";
  // 50000 s at 88200 bytes a second is 4410000000 bytes, more than the 4294967295 a 32-bit size
  // field can hold.
  platform::Result result = WriteWavFile(Writer, "440", path, 50000.0);
  EXPECT_FALSE(result.Ok);
  EXPECT_NE(result.Reason.find("too long"), std::string::npos) << result.Reason;
  EXPECT_FALSE(fs::exists(path));
  // As with a file that cannot be created, the refused save has still taken over the frequency.
  EXPECT_EQ(Writer.PhaseIncrement, IncrementForFrequency(440.0));
}

TEST_F(WavWriterTest, ReplacingAFileKeepsItsPermissions) {
  std::string path = Root + "/x.wav";
  std::ofstream(path) << "old";
  // Set explicitly, because the mode of a newly created file depends on the umask of whoever runs
  // the test.
  chmod(path.c_str(), 0640);
  ASSERT_TRUE(WriteWavFile(Writer, "440", path, 0.01).Ok);
  // 0.01 s is 441 samples of two bytes each.
  EXPECT_EQ(fs::file_size(path), 46u + 2 * 441);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(std::distance(fs::directory_iterator(Root), fs::directory_iterator()), 1) << "nothing beside it";
}

TEST_F(WavWriterTest, SavingThroughASymbolicLinkReplacesTheFileItNames) {
  std::string file = Root + "/real.wav", link = Root + "/link.wav";
  std::ofstream(file) << "old";
  fs::create_symlink(file, link);
  ASSERT_TRUE(WriteWavFile(Writer, "440", link, 0.01).Ok);
  // Renaming a finished file over the link's own name would leave a plain file here and the old
  // contents in the target.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::file_size(file), 46u + 2 * 441);
}

TEST_F(WavWriterTest, FullDiskIsReportedAndKeepsTheOldFile) {
  std::string mountPoint = Root + "/small";
  fs::create_directory(mountPoint);
  // Mounting needs privileges that an ordinary run lacks; the test is then skipped.
  if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  std::string path = mountPoint + "/x.wav";
  std::ofstream(path) << "old";
  platform::Result result = WriteWavFile(Writer, "440", path, 1.0);   // 88 KB into 64 KiB
  EXPECT_FALSE(result.Ok);
  EXPECT_NE(result.Reason.find("cannot write " + path + ": No space left on device"), std::string::npos)
      << result.Reason;
  // The old contents must survive whole, so the new samples cannot have been written over them in
  // place.
  EXPECT_EQ(ReadBytes(path), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  // A fresh name on the full disk leaves no file at all.
  EXPECT_FALSE(WriteWavFile(Writer, "440", mountPoint + "/new.wav", 1.0).Ok);
  EXPECT_EQ(std::distance(fs::directory_iterator(mountPoint), fs::directory_iterator()), 1) << "only the old file";
  // Has to happen before the fixture removes its folder, since a mount point cannot be deleted.
  // The checks after the mount are EXPECTs, so a failure among them does not return early and skip
  // this.
  umount(mountPoint.c_str());
}

TEST_F(WavWriterTest, StreamWritesTheSameBytesAndReportsAFullDevice) {
  std::string path = Root + "/file.wav", streamed = Root + "/stream.wav";
  ASSERT_TRUE(WriteWavFile(Writer, "997", path, 0.5).Ok);
  int fd = open(streamed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // The reference starts at the same phase and waveform as the writer, so both outputs must match.
  // The descriptor stays the caller's to close.
  ASSERT_TRUE(WriteWavStream(Reference, "997", fd, 0.5).Ok);
  close(fd);
  EXPECT_EQ(ReadBytes(path), ReadBytes(streamed));

  // On Linux each write to this device fails with "No space left on device", which tests the error
  // path without filling a disk.
  int full = open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  platform::Result result = WriteWavStream(Writer, "997", full, 0.5);
  close(full);
  EXPECT_FALSE(result.Ok);
  EXPECT_NE(result.Reason.find("No space left on device"), std::string::npos) << result.Reason;
}

// A pipe with no reader would block the open for ever: the save runs in a
// child process that an alarm ends, so a hang shows as a failure.
TEST_F(WavWriterTest, APipeWithoutAReaderFailsAtOnceAndOneWithAReaderIsWritten) {
  const std::string fifo = Root + "/pipe.wav", file = Root + "/file.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Brings the child's error text back, since the result object exists in the child's memory
  // alone.
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  if (child == 0) {
    // If the save hangs, SIGALRM ends the child after 20 seconds; WIFEXITED is then false in the
    // parent.
    alarm(20);
    platform::Result result = WriteWavFile(Writer, "440", fifo, 0.5);
    const std::string text = result.Reason;
    // The exit code tells the outcomes apart: 0 when the save failed as it should, 1 when it
    // succeeded, 3 when the report could not be written. _exit skips the cleanup that belongs to
    // the parent, such as removing the test's folder.
    if (write(report[1], text.data(), text.size()) < 0) _exit(3);
    _exit(result.Ok ? 1 : 0);
  }
  // With the parent's copy of the write end closed, the read below meets end of file if the child
  // sent nothing, instead of waiting for ever.
  close(report[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  char error[256] = {};
  const ssize_t n = read(report[0], error, sizeof error - 1);
  close(report[0]);
  ASSERT_TRUE(WIFEXITED(status)) << "the save hung on a pipe with no reader";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a save to a pipe with no reader succeeded";
  // A count of 0 or -1 from read becomes an empty string, so the search fails plainly.
  EXPECT_NE(std::string(error, n > 0 ? n : 0).find("cannot create " + fifo + ": nothing is reading from it"),
            std::string::npos)
      << error;

  // With a reader: the same bytes as a file, and the pipe stays a pipe.
  ASSERT_TRUE(WriteWavFile(Reference, "440", file, 0.5).Ok);
  // Opened for reading first, so that the writer finds its reader.
  const int readEnd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(readEnd, 0);
  // Non-blocking mode was for the open alone. With the flag cleared, a pause by a connected writer
  // makes read wait instead of failing and ending the loop.
  fcntl(readEnd, F_SETFL, 0);
  std::vector<std::uint8_t> received;
  std::thread reader([&] {
    std::uint8_t buffer[8192];
    for (ssize_t got; (got = read(readEnd, buffer, sizeof buffer)) > 0;) received.insert(received.end(), buffer, buffer + got);
    close(readEnd);
  });
  platform::Result result = WriteWavFile(Writer, "440", fifo, 0.5);
  // `received` is filled by the thread without a lock, so it may be looked at only after the join.
  reader.join();
  EXPECT_TRUE(result.Ok) << result.Reason;
  EXPECT_EQ(received, ReadBytes(file));
  struct stat st {};
  // lstat looks at the name itself: the save must write into the pipe, not put a regular file in
  // its place.
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(WavWriterTest, ASaveBesideAFileNamedLikeATemporaryOneLeavesItAlone) {
  std::string path = Root + "/keep.wav";
  // A user's own file under a name that a writer might pick for its unfinished output.
  std::ofstream(path + ".partial") << "mine";
  ASSERT_TRUE(WriteWavFile(Writer, "440", path, 0.01).Ok);
  EXPECT_EQ(ReadBytes(path + ".partial"), (std::vector<std::uint8_t>{'m', 'i', 'n', 'e'}));
  // Two entries: the saved file and the one that was there before.
  EXPECT_EQ(std::distance(fs::directory_iterator(Root), fs::directory_iterator()), 2);
}

}  // namespace
