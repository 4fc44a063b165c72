#include "app/main_window.h"

#include <string>

#include "app/settings.h"
#include "app/status_texts.h"
#include "app/switches.h"
#include "audio/save_as_dialog.h"
#include "audio/wav_writer.h"
#include "install/progman_group.h"
#include "platform/gui/wave_out.h"
#include "res/resource_ids.h"
#include "synth/frequency.h"

namespace {

constexpr UINT_PTR StatusTimer = 1;
constexpr UINT FirstStatusDelay = 250;   // ms after set-up
constexpr UINT StatusInterval = 6500;    // ms per text
constexpr int FrequencyWriteSize = 17;   // the settings keep the first 16 characters

// What the desktop's volume mixer shows for the sound, e.g. "Sine wave, 1000 Hz".
std::string SoundTitle(WaveformKind kind, const std::string& frequency) {
  const char* names[] = {"Sine wave", "Square wave", "Triangle wave", "Sawtooth wave", "Impulse train", "White noise"};
  const auto k = static_cast<int>(kind);
  return std::string(k >= 0 && k < 6 ? names[k] : "Tone") + ", " + frequency + " Hz";
}

void TitleTheSound(const main_window& dialog) {
  platform::SetSoundTitle(SoundTitle(dialog.Osc.Kind, dialog.FrequencyText()).c_str());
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
    EvCommand<&main_window::CmWaveformSine>(IDC_SINE),
    EvCommand<&main_window::CmWaveformSquare>(IDC_SQUARE),
    EvCommand<&main_window::CmWaveformTriangle>(IDC_TRIANGLE),
    EvCommand<&main_window::CmWaveformSawtooth>(IDC_SAWTOOTH),
    EvCommand<&main_window::CmWaveformImpulse>(IDC_IMPULSE),
    EvCommand<&main_window::CmWaveformNoise>(IDC_NOISE),
    EvNotify<&main_window::EvDeviceChange>(IDC_DEVICE, CBN_SELCHANGE),
    EvNotify<&main_window::EvFrequencyChange>(IDC_FREQUENCY, EN_CHANGE),
    EvMessage<&main_window::EvTimer>(WM_TIMER),
    EvMessage<&main_window::EvDevicesAppeared>(WM_DEVICECHANGE),
};

const ResponseTable main_window::Responses{&TDialog::Responses, main_window::Entries};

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

  platform::SetSoundIdentity("Qel Tone Generator", "org.qelsonic.ToneGenerator", "org.qelsonic.ToneGenerator", "test");
  AppendDeviceRows();
  platform::NotifyWaveOutDevices(HWindow, true);

  // Raises EN_CHANGE, so EvFrequencyChange sets the increment before this returns.
  FrequencyEdit->SetText(ReadFrequencySetting().c_str());
  DeviceList->SetSelIndex(ReadDeviceSetting());
  if (const auto kind = ReadWaveformSetting()) {
    CheckDlgButton(HWindow, RadioButtonId(*kind), BST_CHECKED);
    SelectWaveform(Osc, *kind);
  }
  TitleTheSound(*this);

  platform::SetAccessibleName(GetDlgItem(HWindow, IDC_SEMITONE_UP), "Semitone up");
  platform::SetAccessibleName(GetDlgItem(HWindow, IDC_SEMITONE_DOWN), "Semitone down");

  if (InstallSwitch) RegisterProgmanGroup();
  if (StartSwitch) CmStart();
  SetTimer(HWindow, StatusTimer, FirstStatusDelay, nullptr);
}

// Row i is device i: the list is not sorted, a device whose capabilities
// cannot be read still gets its row, and devices that appear later are
// appended, so rows are never removed or reordered.
void main_window::AppendDeviceRows() {
  for (UINT device = static_cast<UINT>(DeviceList->GetCount()); device < waveOutGetNumDevs(); ++device) {
    WAVEOUTCAPS caps{};
    if (waveOutGetDevCaps(device, &caps, sizeof caps) == MMSYSERR_NOERROR) {
      DeviceList->AddString(caps.szPname);
    } else {
      DeviceList->AddString(("Output device " + std::to_string(device)).c_str());
    }
  }
}

LRESULT main_window::EvDevicesAppeared(WPARAM, LPARAM) {
  AppendDeviceRows();
  return 0;
}

void main_window::CleanupWindow() {
  platform::NotifyWaveOutDevices(HWindow, false);
  CmStop();
  KillTimer(HWindow, StatusTimer);
  char frequency[FrequencyWriteSize];
  FrequencyEdit->GetText(frequency, sizeof frequency);
  WriteToneSettings(frequency, DeviceList->GetSelIndex(), Osc.Kind);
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

void main_window::CmWaveformSine() { ChooseWaveform(WaveformKind::Sine); }
void main_window::CmWaveformSquare() { ChooseWaveform(WaveformKind::Square); }
void main_window::CmWaveformTriangle() { ChooseWaveform(WaveformKind::Triangle); }
void main_window::CmWaveformSawtooth() { ChooseWaveform(WaveformKind::Sawtooth); }
void main_window::CmWaveformImpulse() { ChooseWaveform(WaveformKind::Impulse); }
void main_window::CmWaveformNoise() { ChooseWaveform(WaveformKind::Noise); }

void main_window::CmStart() { Streamer.CmStart(); }
void main_window::CmStop() { Streamer.CmStop(); }
LRESULT main_window::EvWomDone(WPARAM device, LPARAM header) { return Streamer.EvWomDone(device, header); }
void main_window::Refresh() { Streamer.Refresh(); }
void main_window::EvDeviceChange() { Streamer.EvDeviceChange(); }

void main_window::CmSaveAs() {
  CmStop();
  const std::string stem = DefaultNameStem(Osc.Kind, FrequencyText());
  std::string fileName;
  double duration = 1.0;
  SaveAsDlg dialog(this, stem, fileName, duration);
  if (dialog.Execute() != IDOK) return;
  const WavWriteResult result = WriteWavFile(Osc, FrequencyText(), fileName, duration);
  if (result.Ok) return;
  const std::string text = fileName.empty() ? "The tone could not be saved: the file name is empty."
                                            : "The tone could not be saved as " + fileName + ".\n" + result.Error;
  MessageBox(HWindow, text.c_str(), "Qel Tone Generator", MB_OK | MB_ICONERROR);
}

// Runs nested inside RegisterProgmanGroup's initiate broadcast: the
// launcher that answers is remembered for the rest of the conversation.
LRESULT main_window::EvDdeAck(WPARAM window, LPARAM) {
  ProgmanWindow = static_cast<HWND>(window);
  return 0;
}

void main_window::RegisterProgmanGroup() { ::RegisterProgmanGroup(HWindow, ProgmanWindow); }
