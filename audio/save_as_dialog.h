#pragma once
// The modal "Save Tone As..." dialog (template 3) and the name it proposes.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "audio/tone_name.h"
#include "platform/gui/controls.h"
#include "platform/gui/dialog.h"
#include "synth/waveform.h"

// The drive and directory of the stored file (split in the DOS manner; its
// name and extension dropped) followed by the stem and ".wav". With nothing
// stored, the stem and ".wav" in `firstDirectory` (the user's Music folder).
std::string ProposedSaveAsPath(const std::string& storedFile, std::string_view stem,
                               std::string_view firstDirectory);

// The folder a relative name typed into the dialog is taken in: the
// proposal's own folder when it names an absolute one, `firstDirectory`
// (the Music folder) otherwise; never the program's working directory.
std::string ProposedFolder(const std::string& proposal, std::string_view firstDirectory);
// The name as typed, or in `folder` when it is relative; "" stays "".
std::string ResolveSaveAsName(const std::string& typed, const std::string& folder);

// What a Save Tone dialog hands to the next one after the save failed: the
// name as the user typed it and the folder it was taken in.
struct SaveAsRetry {
  std::string TypedName;
  std::string Folder;
};

// Section "saveas" of the settings, which the caller keeps: the last file
// saved and the last duration text, where OK stores both, and how much of
// the duration box is kept (OK reads the box to that length, as stored).
struct SaveAsSettings {
  std::function<std::string()> ReadFile;
  std::function<std::string()> ReadTime;
  std::function<void(std::string_view file, std::string_view time)> Write;
  std::size_t TimeLength;
};

// Asks for the file name and the duration of the tone to save. Set up, it
// proposes the stem in the directory of the last file saved (the first time,
// in the user's Music folder) and the last duration, both from `settings`;
// given a retry, it shows that name again instead. OK refuses a duration
// that reads as 0 or less and asks before an existing file is replaced
// (No, the default, keeps the dialog open); otherwise it stores the
// duration text and the name, made absolute, and hands both back. Cancel
// and Esc end it with IDCANCEL and touch nothing.
class SaveAsDlg : public TDialog {
 public:
  // Empties fileName and sets duration to 1.0; both are the caller's and
  // receive the final texts' values on OK.
  SaveAsDlg(TWindow* parent, std::string_view defaultName, SaveAsSettings settings, std::string& fileName,
            double& duration, const SaveAsRetry* retry = nullptr);

  void SetupWindow() override;
  void CmOk();
  // After OK: the name as typed and its folder, for a dialog that asks again.
  const SaveAsRetry& Retry() const { return Typed; }

  const ResponseTable& GetResponseTable() const override { return Responses; }
  static const ResponseTable Responses;

 private:
  static const ResponseEntry Entries[];

  std::string DefaultName;
  SaveAsSettings Settings;
  std::string& FileName;
  double& Duration;
  SaveAsRetry Typed;  // a retry's before set-up, the OK's after
  bool Retrying;
  TEdit* FileNameEdit;
  TEdit* DurationEdit;
};
