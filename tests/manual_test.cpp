// The manual against the resources: every key of the accelerator table has
// its row in the manual's key table, every mnemonic its Alt key there, and
// every control's label stands in the manual's control tables, so that the
// manual cannot drift from the dialogs.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "res/resources.h"
#include "tests/support/test_files.h"

namespace {

// The manual as the build delivers it, the program's name filled in.
std::string Manual() {
  const char* build = std::getenv("QELTONE_BUILD_DIR");
  return build ? testfiles::ReadFile(std::string(build) + "/qeltone.hlp") : std::string();
}

// Text without tags and entities, blanks made single spaces.
std::string PlainText(const std::string& html) {
  std::string text = std::regex_replace(html, std::regex("<[^>]*>"), "");
  text = std::regex_replace(text, std::regex("&nbsp;"), " ");
  text = std::regex_replace(text, std::regex("&minus;"), "-");
  text = std::regex_replace(text, std::regex("&amp;"), "&");
  text = std::regex_replace(text, std::regex("\\s+"), " ");
  if (!text.empty() && text.front() == ' ') text.erase(0, 1);
  if (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The rows of the tables in the section that begins with <h2 id="id">, each
// as its cells' plain text.
std::vector<std::vector<std::string>> TableRows(const std::string& manual, const std::string& id) {
  std::vector<std::vector<std::string>> rows;
  const std::size_t start = manual.find("<h2 id=\"" + id + "\"");
  if (start == std::string::npos) return rows;
  const std::size_t end = manual.find("<h2", start + 1);
  const std::string section = manual.substr(start, end == std::string::npos ? std::string::npos : end - start);
  const std::regex row("<tr>([\\s\\S]*?)</tr>"), cell("<t[dh]>([\\s\\S]*?)</t[dh]>");
  for (auto r = std::sregex_iterator(section.begin(), section.end(), row); r != std::sregex_iterator(); ++r) {
    const std::string inside = (*r)[1];
    std::vector<std::string> cells;
    for (auto c = std::sregex_iterator(inside.begin(), inside.end(), cell); c != std::sregex_iterator(); ++c)
      cells.push_back(PlainText((*c)[1]));
    rows.push_back(cells);
  }
  return rows;
}

// A control's text as the user sees it: no mnemonic marker, no colon.
std::string Label(const char* text) {
  std::string label;
  for (const char* p = text; *p; ++p)
    if (*p != '&') label += *p;
  if (!label.empty() && label.back() == ':') label.pop_back();
  return label;
}

std::string KeyName(const AccelEntry& key) {
  std::string name = (key.Flags & FCONTROL) ? "Ctrl + " : "";
  switch (key.Key) {
    case VK_ADD: return name + "keypad +";
    case VK_SUBTRACT: return name + "keypad -";
    case VK_RETURN: return name + "Enter";
    case VK_ESCAPE: return name + "Esc";
    case VK_F1: return name + "F1";
    default: return name + "key " + std::to_string(key.Key);
  }
}

TEST(Manual, EveryKeyOfTheAcceleratorTableHasItsRowInTheKeyTable) {
  const std::string manual = Manual();
  ASSERT_FALSE(manual.empty());
  const auto rows = TableRows(manual, "keys");
  ASSERT_FALSE(rows.empty());
  for (const AccelEntry& key : ToneAccelerators().Entries) {
    const std::string name = KeyName(key);
    bool found = false;
    for (const auto& row : rows) found = found || (!row.empty() && row[0] == name);
    EXPECT_TRUE(found) << "no row for " << name << " in the manual's key table";
  }
  // Every Alt key of the tone dialog, in the row that lists them.
  std::string altRow;
  for (const auto& row : rows)
    if (!row.empty() && row[0].rfind("Alt+", 0) == 0) altRow = row[0];
  ASSERT_FALSE(altRow.empty()) << "no row for the Alt keys";
  for (const ControlTemplate& control : ToneDialogTemplate().Controls) {
    const char* amp = control.Text ? std::strchr(control.Text, '&') : nullptr;
    if (!amp || amp[1] == '\0' || amp[1] == '&') continue;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(amp[1])));
    EXPECT_TRUE(std::regex_search(altRow, std::regex(std::string("(^|[ +,])") + letter + "($|[ ,])")))
        << "Alt+" << letter << " (" << control.Text << ") is not in \"" << altRow << "\"";
  }
}

TEST(Manual, EveryControlsLabelStandsInTheControlTables) {
  const std::string manual = Manual();
  ASSERT_FALSE(manual.empty());
  std::string tables;
  for (const char* section : {"window", "waveforms", "saving"})
    for (const auto& row : TableRows(manual, section))
      for (const std::string& cell : row) tables += cell + "\n";
  for (const DialogTemplate* dialog : {&ToneDialogTemplate(), &SaveAsDialogTemplate()}) {
    for (const ControlTemplate& control : dialog->Controls) {
      if (!control.Text || !*control.Text) continue;
      const std::string label = Label(control.Text);
      EXPECT_NE(tables.find(label), std::string::npos) << "\"" << label << "\" is in no control table of the manual";
    }
  }
}

// The build fills in the program's name: the viewer's title and the first
// heading say it as the windows do.
TEST(Manual, NamesTheProgramAsItsWindowsDo) {
  const std::string manual = Manual();
  EXPECT_NE(manual.find("<title>Qel Tone Generator</title>"), std::string::npos);
  EXPECT_NE(manual.find("<h1 id=\"index\">Qel Tone Generator</h1>"), std::string::npos);
  EXPECT_EQ(manual.find('@'), std::string::npos) << "a name left unfilled";
}

}  // namespace
