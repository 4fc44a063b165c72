#pragma once
// What every operation that can fail with a reason hands back (a file
// written, a program started, a package read): success, or the reason in one
// line a user can read, e.g. "cannot create /x/y.wav: Permission denied".
#include <string>
#include <utility>

namespace platform {

struct Result {
  bool Ok = true;
  std::string Reason;  // why it failed, when !Ok

  static Result Failure(std::string reason) { return {false, std::move(reason)}; }
};

// A Result that also carries what the operation made, when Ok.
template <typename T>
struct ResultOf : Result {
  T Value{};
};

}  // namespace platform
