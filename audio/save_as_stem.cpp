// The default name of a saved tone and where it is proposed, apart from the
// dialog so that the renderer-free parts need no window.
#include <string>
#include <string_view>

#include "audio/save_as_dialog.h"
#include "platform/core/dos_path.h"

namespace {

bool IsCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// atol over the text: white space, one sign, digits up to the first other character.
long ReadLeadingInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
  return negative ? -value : value;
}

}  // namespace

std::string DefaultNameStem(WaveformKind kind, std::string_view frequencyText) {
  // Five characters at most bound the number, so it cannot overflow.
  return std::string(FileNameCode(kind)) + std::to_string(ReadLeadingInteger(frequencyText.substr(0, 5)));
}

std::string ProposedSaveAsPath(const std::string& storedFile, std::string_view stem) {
  // The directory is kept whole, so it is either empty or ends with its own
  // separator ("\" or "/"): the parts join as they are, and no separator
  // needs adding.
  const platform::PathParts parts = platform::SplitPath(storedFile);
  std::string path = parts.drive + parts.dir;
  path += stem;
  path += ".wav";
  return path;
}
