#pragma once
// Static tables that bind messages, commands and notifications to member
// functions. A class's table is searched first, then its base's.
//
//   const ResponseTable main_window::Responses{&TDialog::Responses, main_window::Entries};
//   constexpr ResponseEntry main_window::Entries[] = {
//     EvCommand<&main_window::CmStart>(107),
//     EvNotify<&main_window::EvFrequencyChange>(106, EN_CHANGE),
//     EvMessage<&main_window::EvWomDone>(MM_WOM_DONE),
//   };
//
// Handlers take nothing (commands, notifications), one UINT (wParam, as
// EvTimer takes its timer id), or (WPARAM, LPARAM) returning LRESULT.
#include <span>
#include <type_traits>

#include "platform/gui/messages.h"

struct ResponseEntry {
  static constexpr int AnyId = -2;
  static constexpr int CommandCode = -2;  // a click, a menu or an accelerator: codes 0 and 1

  UINT Msg;
  int Id;    // WM_COMMAND only: the low word of wParam
  int Code;  // WM_COMMAND only: the high word of wParam
  LRESULT (*Call)(MessageTarget& self, WPARAM wParam, LPARAM lParam);

  bool Matches(UINT msg, WPARAM wParam) const {
    if (msg != Msg) return false;
    if (Id == AnyId) return true;
    const int id = static_cast<short>(LOWORD(wParam));  // -1 is stored as 0xFFFF
    const int code = HIWORD(wParam);
    if (id != Id) return false;
    return Code == CommandCode ? code <= 1 : code == Code;
  }
};

struct ResponseTable {
  const ResponseTable* Base;
  std::span<const ResponseEntry> Entries;

  const ResponseEntry* Find(UINT msg, WPARAM wParam) const {
    for (const ResponseTable* t = this; t; t = t->Base) {
      for (const ResponseEntry& e : t->Entries) {
        if (e.Matches(msg, wParam)) return &e;
      }
    }
    return nullptr;
  }
};

namespace response_detail {
template <class>
struct MemberOf;
template <class T, class R, class... A>
struct MemberOf<R (T::*)(A...)> {
  using Type = T;
};

template <auto Handler>
LRESULT Call(MessageTarget& target, WPARAM wParam, LPARAM lParam) {
  using H = decltype(Handler);
  using T = typename MemberOf<H>::Type;
  T& self = static_cast<T&>(target);
  if constexpr (std::is_invocable_v<H, T&, WPARAM, LPARAM>) {
    return (self.*Handler)(wParam, lParam);
  } else if constexpr (std::is_invocable_v<H, T&, UINT>) {
    (self.*Handler)(static_cast<UINT>(wParam));
    return 0;
  } else {
    (self.*Handler)();
    return 0;
  }
}
}  // namespace response_detail

template <auto Handler>
constexpr ResponseEntry EvMessage(UINT msg) {
  return {msg, ResponseEntry::AnyId, 0, &response_detail::Call<Handler>};
}
template <auto Handler>
constexpr ResponseEntry EvCommand(int id) {
  return {WM_COMMAND, id, ResponseEntry::CommandCode, &response_detail::Call<Handler>};
}
template <auto Handler>
constexpr ResponseEntry EvNotify(int id, int code) {
  return {WM_COMMAND, id, code, &response_detail::Call<Handler>};
}
