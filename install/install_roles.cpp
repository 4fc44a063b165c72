#include "install/install_roles.h"

#include "install/install_ui.h"
#include "platform/core/dos_path.h"
#include "platform/core/paths.h"
#include "platform/core/process.h"
#include "platform/core/program_image.h"
#include "platform/core/replace_file.h"
#include "platform/core/text.h"
#include "platform/gui/launcher_server.h"
#include "qeltone/version.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int32_t CopyBufferSize = 8192;
constexpr const char* ProgramFileName = "qeltoner.exe";
constexpr const char* UninstallerFileName = "uninst.exe";
constexpr const char* HelpFileName = "qeltone.hlp";

std::string ErrorText(int error) { return std::strerror(error); }

// The program's directory on this system: everything before the last "/".
std::string ParentDirectory(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Reads the trailer and checks that the package can be what it claims.
}  // namespace

platform::Result ReadPackageLayout(FILE* package, PackageLayout& layout) {
  if (std::fseek(package, 0, SEEK_END) != 0) return {false, "cannot seek: " + ErrorText(errno)};
  const long size = std::ftell(package);
  if (size < 0) return {false, "cannot tell its size: " + ErrorText(errno)};
  if (size < 4) return {false, "it is shorter than its 4-byte trailer"};
  const long trailer = size - 4;
  unsigned char bytes[4];
  if (std::fseek(package, trailer, SEEK_SET) != 0 || std::fread(bytes, 1, 4, package) != 4)
    return {false, "cannot read its trailer"};
  const auto length = static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) |
                                           static_cast<uint32_t>(bytes[1]) << 8 |
                                           static_cast<uint32_t>(bytes[2]) << 16 |
                                           static_cast<uint32_t>(bytes[3]) << 24);
  // The image is this very program, so it cannot be empty.
  if (length <= 0)
    return {false, "its program length " + std::to_string(length) + " is not positive"};
  if (length > trailer)
    return {false, "its program length " + std::to_string(length) + " exceeds the " +
                       std::to_string(trailer) + " bytes before its trailer"};
  if (trailer - length > INT32_MAX) return {false, "its help part exceeds 2 GiB"};
  // A wrong length would install a cut or padded program over a working one.
  if (const platform::Result image = platform::CheckProgramImage(package, length); !image.Ok)
    return {false, "its first " + std::to_string(length) + " bytes are not a whole program: " + image.Reason};
  layout.ImageLength = length;
  layout.HelpLength = static_cast<int32_t>(trailer - length);
  return {};
}

namespace {

int RunInstaller(const std::string& packagePath) {
  // Shown and painted before the copying, which handles no messages.
  auto notice = ShowInstallingNotice();

  std::vector<std::string> failures;
  std::string invalidReason;
  bool programInstalled = false;
  const std::string installDirectory = InstallDirectory();
  const std::string programTarget = installDirectory + "/" + ProgramFileName;

  FILE* package = std::fopen(packagePath.c_str(), "rb");
  PackageLayout layout;
  if (package == nullptr) {
    invalidReason = "cannot open " + packagePath + ": " + ErrorText(errno);
  } else if (auto read = ReadPackageLayout(package, layout); !read.Ok) {
    invalidReason = read.Reason;
  }

  if (invalidReason.empty()) {
    if (auto made = platform::MakeDirectories(installDirectory, 0755); !made.Ok) failures.push_back(made.Reason);
    auto copyFrom = [&](long offset, const std::string& target, int32_t count, mode_t mode) {
      if (std::fseek(package, offset, SEEK_SET) != 0) {
        failures.push_back("cannot seek in the package: " + ErrorText(errno));
        return false;
      }
      auto copied = CopyFileBytes(package, target.c_str(), count, mode);
      if (!copied.Ok) failures.push_back(copied.Reason);
      return copied.Ok;
    };
    programInstalled = copyFrom(0, programTarget, layout.ImageLength, 0755);
    copyFrom(0, installDirectory + "/" + UninstallerFileName, layout.ImageLength, 0755);
    // Sought explicitly: a failed uninst.exe copy may have read nothing.
    copyFrom(layout.ImageLength, installDirectory + "/" + HelpFileName, layout.HelpLength, 0644);
  }
  // An empty help part installs no manual and keeps one already there; the
  // user hears of it, since Help would otherwise fail or show an older one.
  std::string helpNote;
  if (invalidReason.empty() && layout.HelpLength == 0) {
    struct stat existing {};
    const std::string helpTarget = installDirectory + "/" + HelpFileName;
    helpNote = stat(helpTarget.c_str(), &existing) == 0
                   ? "The package holds no manual: the manual already in " + helpTarget + " was kept, and may be older."
                   : "The package holds no manual: the " + std::string(QelToneName) +
                         " was installed without one, so Help shows none.";
  }
  if (package != nullptr) std::fclose(package);
  notice.reset();

  if (!invalidReason.empty()) {
    ReportInstallFailures(packagePath + " is not a valid installation package: " + invalidReason + ".", {});
    return 1;
  }
  // A program whose copy failed may be incomplete: never start it.
  if (programInstalled) {
    auto started = platform::StartProgram({programTarget, "/install"});
    if (!started.Ok) failures.push_back(started.Reason);
  }
  if (!failures.empty()) {
    if (!helpNote.empty()) failures.push_back(helpNote);
    ReportInstallFailures("The " + std::string(QelToneName) + " could not be installed completely:", failures);
    return 1;
  }
  if (!helpNote.empty()) ReportInstallNote(helpNote);
  return 0;
}

int RunUninstaller(const std::string& programPath) {
  const std::string directory = ParentDirectory(programPath);
  if (chdir(directory.c_str()) != 0) {
    ReportUninstallFailure("cannot enter " + directory + ": " + ErrorText(errno));
    return 1;
  }
  int result = 0;
  for (const char* name : {ProgramFileName, HelpFileName}) {
    // Already gone is what uninstalling wants.
    if (unlink(name) != 0 && errno != ENOENT) {
      ReportUninstallFailure("cannot delete " + directory + "/" + name + ": " + ErrorText(errno));
      result = 1;
    }
  }
  // No menu entry is left that starts nothing; the group goes with its last item.
  for (const std::string& failure : platform::RemoveProgramEntry()) {
    ReportUninstallFailure(failure);
    result = 1;
  }
  return result;
}

}  // namespace

platform::Result CopyStreamBytes(FILE* source, FILE* target, int32_t count) {
  auto buffer = std::make_unique<char[]>(CopyBufferSize);
  while (count > 0) {
    const auto n = static_cast<std::size_t>(count > CopyBufferSize ? CopyBufferSize : count);
    if (std::fread(buffer.get(), 1, n, source) != n) {
      return {false, std::ferror(source) ? "cannot read the package: " + ErrorText(errno)
                                         : std::string("the package ends early")};
    }
    if (std::fwrite(buffer.get(), 1, n, target) != n) return {false, "cannot write: " + ErrorText(errno)};
    count -= CopyBufferSize;
  }
  return {};
}

platform::Result CopyFileBytes(FILE* source, const char* targetPath, int32_t count, mode_t mode) {
  if (source == nullptr || count <= 0) return {};
  const std::string target = targetPath;
  // Nameless until complete: a failed or killed copy leaves the old file.
  platform::WholeFile file;
  if (!file.Open(target, mode)) return {false, file.OpenFailure(target, errno)};
  const int fd = dup(file.Descriptor());
  FILE* output = fd < 0 ? nullptr : fdopen(fd, "wb");
  if (output == nullptr) {
    const int error = errno;
    if (fd >= 0) close(fd);
    return {false, "cannot create " + target + ": " + ErrorText(error)};
  }
  auto copied = CopyStreamBytes(source, output, count);
  const bool flushed = std::fclose(output) == 0;
  if (!copied.Ok) return {false, target + ": " + copied.Reason};
  if (!flushed || !file.Commit()) return {false, "cannot write " + target + ": " + ErrorText(errno)};
  return {};
}

ProgramRole RoleOfProgram(const std::string& programPath) {
  const std::string name = platform::SplitPath(programPath).Name;
  if (platform::EqualIgnoringCase(name, "setup") || platform::EqualIgnoringCase(name, "tnsetup"))
    return ProgramRole::Installer;
  if (platform::EqualIgnoringCase(name, "uninst")) return ProgramRole::Uninstaller;
  return ProgramRole::ToneGenerator;
}

InstallRoleResult HandleInstallRoles(const std::string& programPath) {
  switch (RoleOfProgram(programPath)) {
    case ProgramRole::Installer:
      return {true, RunInstaller(programPath)};
    case ProgramRole::Uninstaller:
      return {true, RunUninstaller(programPath)};
    case ProgramRole::ToneGenerator:
      break;
  }
  // The help file is looked for in the current directory. Drives do not
  // exist here, so only the directory is made current.
  if (chdir(ParentDirectory(programPath).c_str()) != 0) {
    // Not fatal: the tone generator runs from wherever it was started.
  }
  return {false, 0};
}
