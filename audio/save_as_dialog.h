#pragma once
// The modal "Save Tone As..." dialog (template 3) and the name it proposes.
#include <string>
#include <string_view>

#include "platform/gui/controls.h"
#include "audio/tone_name.h"
#include "platform/gui/dialog.h"
#include "synth/waveform.h"

// The drive and directory of the stored file (split in the DOS manner; its
// name and extension dropped) followed by the stem and ".wav". With nothing
// stored, the stem and ".wav" in `firstDirectory` (the user's Music folder).
std::string ProposedSaveAsPath(const std::string& storedFile, std::string_view stem,
                               std::string_view firstDirectory);

// Asks for the file name and the duration of the tone to save. Set up, it
// proposes the stem in the directory of the last file saved (the first time,
// in the user's Music folder) and the last duration (section "saveas" of tone.ini); OK stores both texts as they
// stand and hands them back. Cancel and Esc end it with IDCANCEL and touch
// nothing.
class SaveAsDlg : public TDialog {
 public:
  // Empties fileName and sets duration to 1.0; both are the caller's and
  // receive the final texts' values on OK.
  SaveAsDlg(TWindow* parent, std::string_view defaultName, std::string& fileName, double& duration);

  void SetupWindow() override;
  void CmOk();

  const ResponseTable& GetResponseTable() const override { return Responses; }
  static const ResponseTable Responses;

 private:
  static const ResponseEntry Entries[];

  std::string DefaultName;
  std::string& FileName;
  double& Duration;
  TEdit* FileNameEdit;
  TEdit* DurationEdit;
};
