#pragma once
// The tone dialog: the client of the main window, built from dialog
// template 1, and the owner of everything a run needs: the wave tables, the
// oscillator, the playback ring, the status line and the launcher's window.
#include <cstdint>
#include <string>
#include <vector>

#include "audio/wave_streamer.h"
#include "platform/gui/controls.h"
#include "platform/gui/dialog.h"
#include "synth/noise_random.h"
#include "synth/oscillator.h"
#include "synth/steps.h"
#include "synth/wave_tables.h"

// The message of a failed save: the file named once, the reason in words.
std::string SaveFailureText(const std::string& fileName, const std::string& writerError);

class main_window : public TDialog, public WaveStreamerHost {
 public:
  // The seed of the noise generator; tests fix it, the program takes the clock's.
  explicit main_window(std::uint16_t seed = ClockSeed());
  ~main_window() override;

  void SetupWindow() override;
  void CleanupWindow() override;

  // Commands of the dialog itself.
  void CmOk();
  void CmExit();
  void CmHelp();
  void EvTimer(UINT timerId);
  // New wave-output devices: their rows are appended; rows of outputs
  // gone are marked.
  LRESULT EvDevicesAppeared(WPARAM, LPARAM);
  void AppendDeviceRows();
  void MarkGoneRows();
  std::string DeviceName(int device) const;

  // Frequency and waveform.
  void EvFrequencyChange();
  void CmSemitoneUp();
  void CmSemitoneDown();
  void CmOctaveUp();
  void CmOctaveDown();
  // One for each waveform's radio button, bound in main_window.cpp.
  template <WaveformKind Kind>
  void CmWaveform() {
    ChooseWaveform(Kind);
  }

  // Playback, carried out by the streamer.
  void CmStart();
  void CmStop();
  LRESULT EvWomDone(WPARAM device, LPARAM header);
  void Refresh();
  void EvDeviceChange();

  void CmSaveAs();

  // Starts playback; the reason it cannot, in the user's words, or empty.
  std::string StartPlaying();

  // The launcher's DDE conversation.
  LRESULT EvDdeAck(WPARAM window, LPARAM);
  void RegisterProgmanGroup();

  // What the streamer borrows.
  HWND StreamerWindow() const override { return HWindow; }
  int SelectedDevice() const override { return DeviceList->GetSelIndex(); }
  std::string FrequencyText() const override;
  void PlaybackFailed(int device, UINT reason) override;

  const ResponseTable& GetResponseTable() const override { return Responses; }
  static const ResponseTable Responses;

  HWND ProgmanWindow = 0;
  TComboBox* DeviceList;
  TEdit* FrequencyEdit;
  TStatic* StatusText;
  std::uint8_t StatusIndex = 0;

  WaveTables Tables;
  NoiseRandom Random;
  Oscillator Osc;
  WaveStreamer Streamer;

 private:
  static const ResponseEntry Entries[];

  bool NoDevicesAtSetUp = false;  // the device list was empty after set-up filled it
  std::vector<bool> RowGone;      // the rows marked as gone

  void StepFrequency(FrequencyStep step);
  void ChooseWaveform(WaveformKind kind);
};
