#include "app/main_window.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "app/settings.h"
#include "app/status_texts.h"
#include "app/switches.h"
#include "audio/save_as_dialog.h"
#include "audio/wav_writer.h"
#include "install/progman_group.h"
#include "platform/gui/wave_out.h"
#include "qeltone/version.h"
#include "res/resource_ids.h"
#include "synth/frequency.h"
#include "synth/steps.h"

namespace {

constexpr UINT_PTR StatusTimer = 1;
constexpr UINT FirstStatusDelay = 250;   // ms after set-up
constexpr UINT StatusInterval = 6500;    // ms per text

// What the desktop's volume mixer shows for the sound, e.g. "Sine wave,
// 1000 Hz": the frequency that plays, as the text reads (0 for "abc"), to
// three decimals without trailing zeros.
std::string SoundTitle(WaveformKind kind, const std::string& frequencyText) {
  std::string hertz = FormatFrequency(ReadFrequencyText(frequencyText));
  if (hertz.find('.') != std::string::npos) {
    hertz.erase(hertz.find_last_not_of('0') + 1);
    if (hertz.back() == '.') hertz.pop_back();
  }
  if (hertz == "-0") hertz = "0";
  return std::string(SoundName(kind)) + ", " + hertz + " Hz";
}

void TitleTheSound(const main_window& dialog) {
  platform::SetSoundTitle(SoundTitle(dialog.Osc.Kind, dialog.FrequencyText()).c_str());
}

// Each waveform's radio button in the tone dialog, in the order of the
// kinds: the one place that pairs them.
struct WaveformButton {
  WaveformKind Kind;
  int Id;
};
constexpr std::array<WaveformButton, WaveformCount> WaveformButtons = {{
    {WaveformKind::Sine, IDC_SINE},
    {WaveformKind::Square, IDC_SQUARE},
    {WaveformKind::Triangle, IDC_TRIANGLE},
    {WaveformKind::Sawtooth, IDC_SAWTOOTH},
    {WaveformKind::Impulse, IDC_IMPULSE},
    {WaveformKind::Noise, IDC_NOISE},
}};
constexpr bool OneButtonForEachKind() {
  for (std::size_t i = 0; i < WaveformButtons.size(); ++i) {
    if (static_cast<std::size_t>(WaveformButtons[i].Kind) != i || WaveformButtons[i].Id == 0) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (WaveformButtons[j].Id == WaveformButtons[i].Id) return false;
    }
  }
  return true;
}
static_assert(OneButtonForEachKind(), "a button of its own for each kind, in the kinds' order");

int ButtonOf(WaveformKind kind) { return WaveformButtons[static_cast<std::size_t>(kind)].Id; }

template <std::size_t... Row>
constexpr std::array<ResponseEntry, WaveformCount> WaveformCommands(std::index_sequence<Row...>) {
  return {{EvCommand<&main_window::CmWaveform<WaveformButtons[Row].Kind>>(WaveformButtons[Row].Id)...}};
}
constexpr std::array<ResponseEntry, WaveformCount> WaveformEntries =
    WaveformCommands(std::make_index_sequence<WaveformCount>());
const ResponseTable WaveformResponses{&TDialog::Responses, WaveformEntries};

// A message box's paragraphs as one line of a terminal.
std::string OneLine(std::string text) {
  std::string out;
  for (char c : text) {
    if (c != '\n') out += c;
    else if (!out.empty() && out.back() != ' ') out += ' ';
  }
  return out;
}

// Section "saveas" as the Save Tone dialog uses it.
SaveAsSettings SaveAsSection() {
  return {ReadSaveAsFile, ReadSaveAsTime, WriteSaveAsSettings, SettingOf(SettingId::SaveAsTime).WriteLength};
}

}  // namespace

const ResponseEntry main_window::Entries[] = {
    EvCommand<&main_window::CmOk>(IDOK),
    EvCommand<&main_window::CmExit>(IDCANCEL),
    EvMessage<&main_window::EvWomDone>(MM_WOM_DONE),
    EvMessage<&main_window::EvDdeAck>(WM_DDE_ACK),
    EvCommand<&main_window::CmStart>(IDC_START),
    EvCommand<&main_window::CmStop>(IDC_STOP),
    EvCommand<&main_window::CmHelp>(IDC_HELP),
    EvCommand<&main_window::CmSemitoneUp>(IDC_SEMITONE_UP),
    EvCommand<&main_window::CmSemitoneDown>(IDC_SEMITONE_DOWN),
    EvCommand<&main_window::CmOctaveUp>(CM_OCTAVE_UP),
    EvCommand<&main_window::CmOctaveDown>(CM_OCTAVE_DOWN),
    EvCommand<&main_window::CmSaveAs>(IDC_SAVE_AS),
    EvNotify<&main_window::EvDeviceChange>(IDC_DEVICE, CBN_SELCHANGE),
    EvNotify<&main_window::EvFrequencyChange>(IDC_FREQUENCY, EN_CHANGE),
    EvMessage<&main_window::EvTimer>(WM_TIMER),
    EvMessage<&main_window::EvDevicesAppeared>(WM_DEVICECHANGE),
};

// The waveform buttons' commands come from their table, after the dialog's own.
const ResponseTable main_window::Responses{&WaveformResponses, main_window::Entries};

main_window::main_window(std::uint16_t seed)
    : TDialog(nullptr, IDD_TONE), Osc(Tables, Random), Streamer(Osc, *this) {
  BuildWaveTables(Tables, Random, seed);
  DeviceList = MakeChild<TComboBox>(IDC_DEVICE, 0);
  FrequencyEdit = MakeChild<TEdit>(IDC_FREQUENCY, 0);
  StatusText = MakeChild<TStatic>(IDC_STATUS, 0);
  StatusIndex = 0;
  ProgmanWindow = 0;
  SetAcceleratorTable(IDA_TONE);
}

main_window::~main_window() = default;

std::string main_window::FrequencyText() const {
  std::string text(static_cast<std::size_t>(FrequencyEdit->GetTextLen()) + 1, '\0');
  text.resize(static_cast<std::size_t>(FrequencyEdit->GetText(text.data(), static_cast<int>(text.size()))));
  return text;
}

void main_window::SetupWindow() {
  TDialog::SetupWindow();

  platform::SetSoundIdentity(QelToneName, QelToneId, QelToneId, "test");
  AppendDeviceRows();
  platform::NotifyWaveOutDevices(HWindow, true);

  NoDevicesAtSetUp = DeviceList->GetCount() == 0;

  // Raises EN_CHANGE, so EvFrequencyChange sets the increment before this returns.
  FrequencyEdit->SetText(ReadFrequencySetting().c_str());
  DeviceList->SetSelIndex(ReadDeviceSetting());
  if (const auto kind = ReadWaveformSetting()) {
    CheckDlgButton(HWindow, ButtonOf(*kind), BST_CHECKED);
    SelectWaveform(Osc, *kind);
  }
  TitleTheSound(*this);

  platform::SetAccessibleName(GetDlgItem(HWindow, IDC_SEMITONE_UP), "Semitone up");
  platform::SetAccessibleName(GetDlgItem(HWindow, IDC_SEMITONE_DOWN), "Semitone down");
  // The list has no label of its own in the dialog; a screen reader would
  // announce only the output it shows.
  platform::SetAccessibleName(GetDlgItem(HWindow, IDC_DEVICE), "Output device");

  if (InstallSwitch) RegisterProgmanGroup();
  // Nothing is on the screen yet to hang a message box on: "/start" says
  // why it cannot play where it was typed.
  if (StartSwitch) {
    if (const std::string why = StartPlaying(); !why.empty())
      std::fprintf(stderr, "%s: cannot start playing: %s\n", QelToneCommand, OneLine(why).c_str());
  }
  SetTimer(HWindow, StatusTimer, FirstStatusDelay, nullptr);
}

// A device's name as its row shows it; one whose capabilities cannot be
// read is named by its number.
std::string main_window::DeviceName(int device) const {
  WAVEOUTCAPS caps{};
  if (waveOutGetDevCaps(static_cast<UINT>(device), &caps, sizeof caps) == MMSYSERR_NOERROR) return caps.szPname;
  return "Output device " + std::to_string(device);
}

// Row i is device i: the list is not sorted, a device whose capabilities
// cannot be read still gets its row, and devices that appear later are
// appended, so rows are never removed or reordered.
void main_window::AppendDeviceRows() {
  for (UINT device = static_cast<UINT>(DeviceList->GetCount()); device < waveOutGetNumDevs(); ++device) {
    DeviceList->AddString(DeviceName(static_cast<int>(device)).c_str());
  }
}

// The row of an output that has gone stays, marked, so that the user sees
// why it does not open; it loses the mark when the output is back.
void main_window::MarkGoneRows() {
  const int rows = DeviceList->GetCount();
  RowGone.resize(static_cast<std::size_t>(std::max(rows, 0)), false);
  for (int row = 0; row < rows; ++row) {
    const bool gone = platform::IsWaveOutDeviceGone(static_cast<UINT>(row));
    if (gone == RowGone[static_cast<std::size_t>(row)]) continue;
    RowGone[static_cast<std::size_t>(row)] = gone;
    const bool selected = DeviceList->GetSelIndex() == row;
    DeviceList->DeleteString(row);
    DeviceList->InsertString((DeviceName(row) + (gone ? " (gone)" : "")).c_str(), row);
    if (selected) DeviceList->SetSelIndex(row);
  }
}

LRESULT main_window::EvDevicesAppeared(WPARAM, LPARAM) {
  AppendDeviceRows();
  MarkGoneRows();
  return 0;
}

// The tone stopped by itself: the user hears silence, so the box says which
// output stopped and why. Started with "/start" and not in front, the
// program also says it where it was started.
void main_window::PlaybackFailed(int device, UINT reason) {
  const std::string name = "\"" + DeviceName(device) + "\"";
  std::string text;
  switch (reason) {
    case MMSYSERR_BADDEVICEID:
      text = "The sound output " + name + " is no longer there, so the tone has stopped.\n\nIt may have been "
             "unplugged or switched off. Choose another output in the list, then press Start again.";
      break;
    case MMSYSERR_NODRIVER:
      text = "The tone on " + name + " has stopped: the sound server stopped answering.\n\nIt did not come back "
             "within 10 seconds. Start your desktop's sound service (PipeWire or PulseAudio), then press Start again.";
      break;
    default:
      text = "The tone on " + name + " has stopped: the sound system ended it (error " + std::to_string(reason) +
             ").\n\nPress Start to play it again.";
      break;
  }
  if (StartSwitch && !GetFocus()) std::fprintf(stderr, "%s: %s\n", QelToneCommand, OneLine(text).c_str());
  MessageBox(HWindow, text.c_str(), QelToneName, MB_OK | MB_ICONWARNING);
}

void main_window::CleanupWindow() {
  platform::NotifyWaveOutDevices(HWindow, false);
  CmStop();
  KillTimer(HWindow, StatusTimer);
  // Up to a NUL, as the box hands its text to a buffer; the settings cut it.
  const std::string frequency = FrequencyText().c_str();
  // A run that found no outputs says nothing about which one the user
  // wants: the stored choice stays for the next run, unless one was picked.
  const int row = DeviceList->GetSelIndex();
  WriteToneSettings(frequency, NoDevicesAtSetUp && row < 0 ? std::nullopt : std::optional<int>(row), Osc.Kind);
  TDialog::CleanupWindow();
}

// IDOK would end the dialog; the tone dialog ends only with its frame.
void main_window::CmOk() {}

void main_window::CmExit() {
  if (Parent) ::PostMessage(Parent->HWindow, WM_CLOSE, 0, 0);
}

void main_window::CmHelp() { WinHelp(HWindow, "qeltone.hlp", HELP_INDEX, 0); }

// Killed and set afresh at every tick, so each interval counts from the
// moment the previous text appeared.
void main_window::EvTimer(UINT timerId) {
  if (timerId == WaveStreamer::ResumeTimer) return Streamer.EvResumeTimer();
  KillTimer(HWindow, timerId);
  if (timerId != StatusTimer) return;
  StatusText->SetText(StatusTexts[StatusIndex]);
  StatusIndex = static_cast<std::uint8_t>((StatusIndex + 1) % StatusTextCount);
  SetTimer(HWindow, StatusTimer, StatusInterval, nullptr);
}

// Typing only retunes: the queued buffers play out at the old frequency.
void main_window::EvFrequencyChange() {
  UpdateIncrement(Osc, FrequencyText());
  TitleTheSound(*this);
}

void main_window::StepFrequency(FrequencyStep step) {
  // SetText raises EN_CHANGE, so the increment already matches when Refresh runs.
  FrequencyEdit->SetText(StepFrequencyText(FrequencyText(), step).c_str());
  Refresh();
}

void main_window::CmSemitoneUp() { StepFrequency(FrequencyStep::SemitoneUp); }
void main_window::CmSemitoneDown() { StepFrequency(FrequencyStep::SemitoneDown); }
void main_window::CmOctaveUp() { StepFrequency(FrequencyStep::OctaveUp); }
void main_window::CmOctaveDown() { StepFrequency(FrequencyStep::OctaveDown); }

// The radio buttons mark themselves; the phase runs on into the new waveform.
void main_window::ChooseWaveform(WaveformKind kind) {
  SelectWaveform(Osc, kind);
  TitleTheSound(*this);
  Refresh();
}

// Start either plays or says why it cannot, in a message box over the
// window; a Start that plays shows nothing.
void main_window::CmStart() {
  const std::string why = StartPlaying();
  if (!why.empty()) MessageBox(HWindow, why.c_str(), QelToneName, MB_OK | MB_ICONWARNING);
}

std::string main_window::StartPlaying() {
  const MMRESULT result = Streamer.CmStart();
  if (Streamer.Playing) return {};
  const int device = SelectedDevice();
  if (device < 0) {
    if (DeviceList->GetCount() > 0)
      return "No sound output is chosen.\n\nChoose one in the list below the Start button, then press Start again.";
    if (waveOutGetNumDevs() == 0)
      return "There is no sound output to play on.\n\nNo sound server (PipeWire or PulseAudio) is running, or it "
             "offers no output. Start your desktop's sound service, then choose an output in the list; if the list "
             "stays empty, start the program again.";
    return "There is no sound output to play on.\n\nSound outputs have appeared since the program started. Choose "
           "one in the list; if the list stays empty, start the program again.";
  }
  std::string reason;
  switch (result) {
    case MMSYSERR_BADDEVICEID: reason = "It is no longer there; it may have been unplugged or switched off."; break;
    case MMSYSERR_NODRIVER: reason = "The sound server (PipeWire or PulseAudio) does not answer."; break;
    case WAVERR_BADFORMAT: reason = "It cannot play 16-bit mono sound at 44100 Hz."; break;
    case MMSYSERR_NOMEM: reason = "There is not enough memory."; break;
    default: reason = "The sound system refused it (error " + std::to_string(result) + ")."; break;
  }
  return "The sound output \"" + DeviceName(device) + "\" could not be opened.\n\n" + reason +
         "\n\nChoose another output in the list, or check your sound settings, then press Start again.";
}
void main_window::CmStop() { Streamer.CmStop(); }
LRESULT main_window::EvWomDone(WPARAM device, LPARAM header) { return Streamer.EvWomDone(device, header); }
void main_window::Refresh() { Streamer.Refresh(); }
void main_window::EvDeviceChange() { Streamer.EvDeviceChange(); }

void main_window::CmSaveAs() {
  CmStop();
  const std::string stem = DefaultNameStem(Osc.Kind, FrequencyText());
  // A save that fails says why and asks again, with the name as it was
  // typed, until one succeeds or the user cancels.
  std::optional<SaveAsRetry> retry;
  for (;;) {
    std::string fileName;
    double duration = 1.0;
    SaveAsDlg dialog(this, stem, SaveAsSection(), fileName, duration,
                     retry ? &*retry : nullptr);
    if (dialog.Execute() != IDOK) return;
    const platform::Result result = WriteWavFile(Osc, FrequencyText(), fileName, duration);
    if (result.Ok) return;
    MessageBox(HWindow, SaveFailureText(fileName, result.Reason).c_str(), QelToneName, MB_OK | MB_ICONERROR);
    retry = dialog.Retry();
  }
}

std::string SaveFailureText(const std::string& fileName, const std::string& writerError) {
  if (fileName.empty()) return "The tone could not be saved: the file name is empty.";
  // The writer says "cannot create PATH: reason"; the path is named once, above.
  std::string reason = writerError;
  if (const std::size_t at = reason.find(fileName + ": "); at != std::string::npos)
    reason.erase(0, at + fileName.size() + 2);
  struct Wording {
    int Error;
    const char* Text;
  };
  static constexpr Wording Wordings[] = {
      {ENOENT, "The folder it names does not exist."},
      {ENOTDIR, "A part of the folder's path is a file, not a folder."},
      {EACCES, "You may not write to that folder or file."},
      {EPERM, "You may not write to that folder or file."},
      {EROFS, "The disk it is on can only be read."},
      {ENOSPC, "The disk is full."},
      {EDQUOT, "Your share of the disk is used up."},
      {EISDIR, "That name is a folder."},
      {ENAMETOOLONG, "The name is too long."},
  };
  for (const Wording& w : Wordings) {
    if (reason == std::strerror(w.Error)) return "The tone could not be saved as " + fileName + ".\n\n" + w.Text;
  }
  if (!reason.empty()) {
    reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
    if (reason.back() != '.') reason += '.';
  }
  return "The tone could not be saved as " + fileName + ".\n\n" + reason;
}

// Runs nested inside RegisterProgmanGroup's initiate broadcast: the
// launcher that answers is remembered for the rest of the conversation.
LRESULT main_window::EvDdeAck(WPARAM window, LPARAM) {
  ProgmanWindow = static_cast<HWND>(window);
  return 0;
}

void main_window::RegisterProgmanGroup() { ::RegisterProgmanGroup(HWindow, ProgmanWindow); }
