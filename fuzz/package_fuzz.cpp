// The package check: any file under an installer's name is read for its
// trailer and its program image without a fault, and one that passes is
// laid out as it claims.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "install/install_roles.h"
#include "platform/core/program_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  FILE* package = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (package == nullptr) return 0;
  PackageLayout layout;
  const platform::Result checked = ReadPackageLayout(package, layout);
  if (checked.Ok) {
    if (layout.ImageLength <= 0 || layout.HelpLength < 0 ||
        static_cast<std::size_t>(layout.ImageLength) + static_cast<std::size_t>(layout.HelpLength) + 4 != size)
      std::abort();
    if (!platform::CheckProgramImage(package, layout.ImageLength).Ok) std::abort();
  } else if (checked.Reason.empty()) {
    std::abort();   // a refusal always says why
  }
  std::fclose(package);
  return 0;
}
