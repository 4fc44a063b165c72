// qeltone-render run as a real process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <algorithm>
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
#include "tests/support/child_process.h"
#include "tests/support/other_user.h"
#include "tests/support/render_process.h"
#include "tests/support/test_files.h"
#include "tests/support/reference_tone.h"

namespace fs = std::filesystem;

namespace {

using Outcome = RenderOutcome;

// Reads each sample low byte first: the bytes 0x15 0x09 become 0x0915, which is 2325. Both bytes
// go through an unsigned type because a plain char may be signed, and a low byte of 0x80 or more
// would then fill the high half with ones.
std::vector<Sample> SamplesOf(const std::string& b) {
  std::vector<Sample> s;
  // The bound on i + 1 leaves out an odd last byte, and input no longer than the header gives an
  // empty vector.
  for (size_t i = WavHeaderBytes; i + 1 < b.size(); i += 2)
    s.push_back(static_cast<Sample>(static_cast<std::uint8_t>(b[i]) | (static_cast<std::uint8_t>(b[i + 1]) << 8)));
  return s;
}

// Start and Wait work as a pair: each pid from Start is handed to Wait once, which also reaps the
// child. Runs from Start share the same .out and .err, so two at once overwrite each other's
// output there.
class RenderTest : public RenderProcessTest {
 protected:
  // The renderer as a child of ours, so that it can be signalled: in the
  // temporary directory, its output in .out and .err, with a file-size limit
  // (blocks of 512 bytes), and as nobody from `asNobody`'s copy when given.
  pid_t Start(const std::vector<std::string>& args, rlim_t fileSizeLimit = RLIM_INFINITY,
              const testuser::ReachableCopy* asNobody = nullptr) {
    std::vector<std::string> all{asNobody ? asNobody->Program() : Binary};
    all.insert(all.end(), args.begin(), args.end());
    // argv points into the strings of `all`, so `all` must be complete before this loop and stay
    // unchanged until execv. The closing null pointer is how execv finds the end of the list.
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = Root + "/.out", err = Root + "/.err";
    const pid_t pid = fork();
    if (pid == 0) {
      // The child's working directory is changed first so that relative -o names land in Root.
      // Failures here leave through _exit, which neither runs the test program's exit handlers nor
      // flushes its copied output buffers a second time.
      if (chdir(Root.c_str()) != 0) _exit(127);
      // O_TRUNC empties the files for each run, so a test reads only the latest output. They are
      // opened before the change of user, because the open descriptors stay usable even where the
      // new user could not open the files.
      dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), 1);
      dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), 2);
      if (fileSizeLimit != RLIM_INFINITY) {
        // The limit is given in blocks: 40000 becomes 40000 * 512 = 20,480,000 bytes. Limits
        // survive execv, so the renderer inherits this one.
        rlimit limit{fileSizeLimit * 512, fileSizeLimit * 512};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      if (asNobody) {
        asNobody->PointSanitizersAtCopies();
        if (!testuser::BecomeUser(testuser::Nobody)) _exit(126);
      }
      // A signal that is ignored stays ignored across execv, and the kill test needs the renderer
      // to die of the signal it is sent.
      testchild::RestoreDefaultSignals();
      // execv returns only when it fails, so the exit with 127 after it means that the renderer
      // never ran.
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }
  // Blocks until the child ends and gives the raw wait status, not an exit code: callers take it
  // apart with WIFEXITED, WEXITSTATUS, WIFSIGNALED and WTERMSIG.
  static int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }
  // Names in the temporary directory other than the renderer's own output.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Root)) {
      const std::string name = entry.path().filename().string();
      if (name != ".out" && name != ".err") names.push_back(name);
    }
    // Directory iteration has no defined order, and the callers compare with a list in sorted
    // order.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Waits until the renderer has written `bytes` (its samples are under way).
bool AwaitWritten(pid_t pid, long long bytes) {
  // Polls up to 3000 times with 5 ms between, so it gives up after 15 seconds or a little more.
  // The wchar line of /proc/<pid>/io counts the bytes passed to write calls; its label is 7
  // characters long, hence substr(7). A file that cannot be opened yields no lines and is simply
  // tried again.
  for (int i = 0; i < 3000; ++i) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string line; std::getline(io, line);)
      if (line.rfind("wchar: ", 0) == 0 && std::stoll(line.substr(7)) >= bytes) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST_F(RenderTest, OneSecondOfSineMatchesTheWriter) {
  Outcome o = Render({"--freq", "1000", "--duration", "1", "-o", "t.wav"});
  ASSERT_EQ(o.ExitCode, 0) << o.Err;
  std::string bytes = testfiles::ReadFile(Root + "/t.wav");
  // 46 header bytes and 44100 samples of 2 bytes make 88246. Stopping here on a wrong size also
  // protects the begin() + 4 below.
  ASSERT_EQ(bytes.size(), 88246u);
  std::vector<Sample> samples = SamplesOf(bytes);
  EXPECT_EQ((std::vector<Sample>(samples.begin(), samples.begin() + 4)), (std::vector<Sample>{0, 2325, 4605, 6791}));

  // The same bytes as WriteWavFile with the same oscillator set-up.
  ReferenceTone reference(WaveformKind::Sine, "1000", 0);
  ASSERT_TRUE(WriteWavFile(reference.Osc, "1000", Root + "/direct.wav", 1.0).Ok);
  EXPECT_TRUE(bytes == testfiles::ReadFile(Root + "/direct.wav"));
}

TEST_F(RenderTest, NoiseWithSeedToStandardOutput) {
  Outcome o = Render({"--wave=NOISE", "--seed=1", "--duration", "0.001", "-o", "-"});
  ASSERT_EQ(o.ExitCode, 0) << o.Err;
  // 0.001 s at 44100 Hz is 44.1 frames, of which 44 are written.
  ASSERT_EQ(o.Out.size(), 46u + 2 * 44);
  std::vector<Sample> samples = SamplesOf(o.Out);
  EXPECT_EQ((std::vector<Sample>(samples.begin(), samples.begin() + 4)),
            (std::vector<Sample>{15555, -4989, -12306, 17302}));
  // The other spellings must give identical bytes: the waveform by number, the seed in
  // hexadecimal, and values as separate arguments instead of after an equals sign.
  EXPECT_EQ(Render({"--wave", "5", "--seed", "0x1", "--duration", "0.001", "-o", "-"}).Out, o.Out);
}

TEST_F(RenderTest, StartPhaseAndWaveformNumberAreApplied) {
  Outcome o = Render({"--wave", "1", "--phase", "0x10000000", "--duration", "0.01", "-o", "sq.wav"});
  ASSERT_EQ(o.ExitCode, 0) << o.Err;
  // No --freq is passed above, so the reference's "1000" has to agree with the renderer's default
  // frequency.
  ReferenceTone reference(WaveformKind::Square, "1000", 0);
  reference.Osc.PhaseAccumulator = 0x10000000;
  ASSERT_TRUE(WriteWavFile(reference.Osc, "1000", Root + "/direct.wav", 0.01).Ok);
  EXPECT_TRUE(testfiles::ReadFile(Root + "/sq.wav") == testfiles::ReadFile(Root + "/direct.wav"));
}

// Without -o the renderer picks the name and prints it on standard output. The cases pin how the
// frequency text is shortened: 440.000 loses its zero decimals, 123456.000 is cut to 12345, a
// minus sign is kept, and text that is no number becomes 0.
TEST_F(RenderTest, DefaultNameIsTheDialogsProposal) {
  struct Case {
    std::vector<std::string> Args;
    const char* Name;
  } cases[] = {
      {{}, "sin1000.wav"},
      {{"--wave", "noise", "--freq", "440.000"}, "nsw440.wav"},
      {{"--wave", "Triangle", "--freq", "123456.000"}, "tri12345.wav"},
      {{"--wave", "4", "--freq", "-12"}, "imp-12.wav"},
      {{"--freq", "abc"}, "sin0.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> args = c.Args;
    args.insert(args.end(), {"--duration", "0.01"});
    Outcome o = Render(args);
    EXPECT_EQ(o.ExitCode, 0) << o.Err;
    EXPECT_EQ(o.Out, std::string(c.Name) + "\n");
    EXPECT_TRUE(fs::exists(Root + "/" + c.Name));
  }
}

TEST_F(RenderTest, HelpAndVersionGoToStandardOutput) {
  Outcome help = Render({"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_NE(help.Out.find("Usage: qeltone-render"), std::string::npos);
  EXPECT_NE(help.Out.find("  --wave NAME|0-5     sine, square, triangle, sawtooth, impulse or noise (0-5),\n"
                          "                      or pink or brown noise (default sine)\n"),
            std::string::npos);
  EXPECT_EQ(help.Err, "");
  Outcome version = Render({"--version"});
  EXPECT_EQ(version.ExitCode, 0);
  EXPECT_EQ(version.Out.rfind("qeltone-render ", 0), 0u);
}

// Several cases sit one step past a limit: waveform 6 after 0-5, seed 65536 after 65535, and phase
// 0x100000000 after the largest 32-bit value. For --bogus=3 the message must quote only the part
// before the equals sign.
TEST_F(RenderTest, UsageErrorsExitOneAndNameTheProblem) {
  struct Case {
    std::vector<std::string> Args;
    const char* Named;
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
    SCOPED_TRACE(c.Named);
    Outcome o = Render(c.Args);
    EXPECT_EQ(o.ExitCode, 1);
    EXPECT_EQ(o.Err.rfind("qeltone-render: ", 0), 0u) << o.Err;
    EXPECT_NE(o.Err.find(c.Named), std::string::npos) << o.Err;
    EXPECT_EQ(o.Out, "");
  }
  // Root is still empty after all the cases, so a usage error must be found before any output file
  // is created.
  EXPECT_EQ(std::distance(fs::directory_iterator(Root), fs::directory_iterator()), 0);
}

TEST_F(RenderTest, UnwritableOutputExitsTwo) {
  Outcome o = Render({"-o", Root + "/no/such/dir/x.wav"});
  EXPECT_EQ(o.ExitCode, 2);
  EXPECT_NE(o.Err.find("qeltone-render: cannot create " + Root + "/no/such/dir/x.wav"), std::string::npos) << o.Err;
  // /dev/full opens normally but fails every write with ENOSPC, so this covers a failure while
  // writing, where the case above fails at creation.
  Outcome full = Render({"-o", "/dev/full"});
  EXPECT_EQ(full.ExitCode, 2);
  EXPECT_NE(full.Err.find("No space left on device"), std::string::npos) << full.Err;
}

TEST_F(RenderTest, TwoSavesToOneNameAtOnceLeaveOneWritersWholeFile) {
  ASSERT_EQ(Render({"--wave", "sine", "--duration", "20", "-o", "sine.wav"}).ExitCode, 0);
  ASSERT_EQ(Render({"--wave", "square", "--duration", "20", "-o", "square.wav"}).ExitCode, 0);
  const std::string sine = testfiles::ReadFile(Root + "/sine.wav"), square = testfiles::ReadFile(Root + "/square.wav");
  // How the two processes overlap is up to the scheduler, so the race is repeated. Both outputs
  // have the same length, which means only their content can reveal a mixture.
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    const pid_t a = Start({"--wave", "sine", "--duration", "20", "-o", "same.wav"});
    const pid_t b = Start({"--wave", "square", "--duration", "20", "-o", "same.wav"});
    const int statusA = Wait(a), statusB = Wait(b);
    EXPECT_TRUE(WIFEXITED(statusA) && WEXITSTATUS(statusA) == 0);
    EXPECT_TRUE(WIFEXITED(statusB) && WEXITSTATUS(statusB) == 0);
    const std::string same = testfiles::ReadFile(Root + "/same.wav");
    EXPECT_TRUE(same == sine || same == square) << "a file of mixed blocks, " << same.size() << " bytes";
    EXPECT_EQ(Names(), (std::vector<std::string>{"same.wav", "sine.wav", "square.wav"}));
  }
}

TEST_F(RenderTest, AKilledSaveKeepsTheOldFileAndLeavesNothingBesideIt) {
  // SIGKILL cannot be caught, so no cleanup code runs in that round; the directory must be free of
  // leftovers even then.
  for (int sig : {SIGINT, SIGTERM, SIGKILL, SIGXFSZ}) {
    SCOPED_TRACE(strsignal(sig));
    testfiles::WriteFile(Root + "/int.wav", "the old file");
    testfiles::WriteFile(Root + "/int.wav.partial", "someone else's file");   // not ours to touch
    // 3000 s is 265 MB: the signal comes while the samples are being written.
    // SIGXFSZ is the kernel's own, at a file-size limit of 20 MB.
    const pid_t pid = Start({"--duration", "3000", "-o", "int.wav"}, sig == SIGXFSZ ? 40000 : RLIM_INFINITY);
    if (sig != SIGXFSZ) {
      // 4 << 20 is 4,194,304 bytes, a small part of the whole output, so the signal arrives long
      // before the save could finish.
      ASSERT_TRUE(AwaitWritten(pid, 4 << 20));
      kill(pid, sig);
    }
    const int status = Wait(pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(fs::file_size(Root + "/int.wav"), 12u) << "the old file is kept";
    EXPECT_EQ(fs::file_size(Root + "/int.wav.partial"), 19u) << "someone else's file is kept";
    EXPECT_TRUE(testfiles::ReadFile(Root + "/int.wav") == "the old file");
    EXPECT_TRUE(testfiles::ReadFile(Root + "/int.wav.partial") == "someone else's file");
    EXPECT_EQ(Names(), (std::vector<std::string>{"int.wav", "int.wav.partial"}));
  }
}

TEST_F(RenderTest, ANameOf251CharactersIsSaved) {
  // 247 + 4 gives 251 characters, close to the usual Linux limit of 255 for one name. A temporary
  // name made by adding more than 4 characters to this one would be too long.
  const std::string name = std::string(247, 'n') + ".wav";
  Outcome o = Render({"--duration", "0.01", "-o", name});
  EXPECT_EQ(o.ExitCode, 0) << o.Err;
  EXPECT_EQ(fs::file_size(Root + "/" + name), 46u + 2 * 441);
  EXPECT_EQ(Names(), std::vector<std::string>{name});
}

// Tests run as root, who may write anything: the renderer is run as nobody.
TEST_F(RenderTest, AReadOnlyFileIsRefusedAsAnOrdinaryUserWouldBeRefused) {
  using testuser::Nobody;
  const testuser::ReachableCopy asNobody(Binary, Nobody);
  if (asNobody.Program().empty()) GTEST_SKIP() << "cannot act as nobody here: " << asNobody.Failure();
  // With Root writable by everyone, the refusal of ro.wav can come only from the file's own mode:
  // its folder would allow it to be replaced.
  ASSERT_EQ(chmod(Root.c_str(), 0777), 0);
  // A folder nobody may not write, with a file in it that nobody may.
  const std::string locked = Root + "/locked";
  ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
  for (const std::string& name : {Root + "/ro.wav", Root + "/rw.wav", locked + "/rw.wav"}) {
    testfiles::WriteFile(name, "old");
    // Nobody owns all three files, so the owner bits of the modes decide: 0644 lets the renderer
    // write, and 0444 refuses even the owner.
    ASSERT_EQ(chown(name.c_str(), Nobody, Nobody), 0);
    chmod(name.c_str(), 0644);
  }
  chmod((Root + "/ro.wav").c_str(), 0444);

  int status = Wait(Start({"--duration", "0.01", "-o", "ro.wav"}, RLIM_INFINITY, &asNobody));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
  EXPECT_NE(testfiles::ReadFile(Root + "/.err").find("cannot create ro.wav: Permission denied"), std::string::npos)
      << testfiles::ReadFile(Root + "/.err");
  EXPECT_EQ(testfiles::ReadFile(Root + "/ro.wav"), "old");

  // The file could be written, its folder not: the folder is what stands in the way.
  status = Wait(Start({"--duration", "0.01", "-o", "locked/rw.wav"}, RLIM_INFINITY, &asNobody));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
  EXPECT_EQ(testfiles::ReadFile(Root + "/.err"),
            "qeltone-render: cannot replace locked/rw.wav: its folder cannot be written, so the file cannot be "
            "replaced safely\n");
  EXPECT_EQ(testfiles::ReadFile(locked + "/rw.wav"), "old");

  // A writable file is still replaced whole, and keeps its permissions.
  status = Wait(Start({"--duration", "0.01", "-o", "rw.wav"}, RLIM_INFINITY, &asNobody));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testfiles::ReadFile(Root + "/.err");
  // 0.01 s is 441 samples, so the new file has 46 + 882 = 928 bytes in place of the 3 of "old".
  EXPECT_EQ(fs::file_size(Root + "/rw.wav"), 46u + 2 * 441);
  struct stat st {};
  ASSERT_EQ(stat((Root + "/rw.wav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(Names(), (std::vector<std::string>{"locked", "ro.wav", "rw.wav"}));
}

}  // namespace
