// Dialog templates 1 (tone dialog), 2 (installing notice) and 3 (Save Tone
// dialog), in dialog units, in the order that is also their tab order.
#include "res/resources.h"

#include <string>

#include "qeltone/version.h"

namespace {

// Every control is a visible child of its dialog; each dialog is centred,
// with the modal frame, the 3-D look, its own font and a help button.
constexpr DWORD Shown = WS_CHILD | WS_VISIBLE;
// DS_SETFONT goes with the point size and face name that each entry of Dialogs gives.
constexpr DWORD DialogLook = DS_CONTEXTHELP | DS_CENTER | DS_MODALFRAME | DS_SETFONT | DS_3DLOOK;

// Order matters beyond tabbing. The "Hz" label cannot take the focus, so its mnemonic passes to
// the edit field right after it. The group box carries WS_GROUP and stands before the six radio
// buttons, which starts the group in which choosing one clears the others. The combo box's height
// of 47 includes its dropped list: it spans 22 to 69, although Stop already begins at 38.
constexpr ControlTemplate ToneControls[] = {
    {ControlClass::Static, -1, "H&z", 69, 6, 15, 8, Shown | SS_LEFT},
    {ControlClass::Edit, IDC_FREQUENCY, "", 4, 4, 52, 12, Shown | WS_BORDER | WS_TABSTOP | ES_LEFT},
    {ControlClass::Button, IDC_SEMITONE_UP, "+", 56, 5, 10, 5,
     Shown | WS_TABSTOP | BS_PUSHBUTTON | BS_LEFT | BS_VCENTER},
    {ControlClass::Button, IDC_SEMITONE_DOWN, "-", 56, 10, 10, 5, Shown | WS_TABSTOP | BS_PUSHBUTTON | BS_CENTER},
    {ControlClass::Button, -1, "&Wave Form", 4, 18, 80, 82, Shown | WS_GROUP | BS_GROUPBOX},
    {ControlClass::Button, IDC_SINE, "Sine Wave", 10, 30, 68, 9, Shown | WS_TABSTOP | BS_AUTORADIOBUTTON},
    {ControlClass::Button, IDC_SQUARE, "Square Wave", 10, 41, 60, 12, Shown | WS_TABSTOP | BS_AUTORADIOBUTTON},
    {ControlClass::Button, IDC_TRIANGLE, "Triangle", 10, 52, 60, 12, Shown | WS_TABSTOP | BS_AUTORADIOBUTTON},
    {ControlClass::Button, IDC_SAWTOOTH, "Sawtooth", 10, 63, 60, 12, Shown | WS_TABSTOP | BS_AUTORADIOBUTTON},
    {ControlClass::Button, IDC_IMPULSE, "Impulse", 10, 74, 60, 12, Shown | WS_TABSTOP | BS_AUTORADIOBUTTON},
    {ControlClass::Button, IDC_NOISE, "White Noise", 10, 85, 60, 12, Shown | WS_TABSTOP | BS_AUTORADIOBUTTON},
    {ControlClass::Button, IDC_START, "&Start", 88, 4, 80, 14, Shown | WS_TABSTOP | BS_PUSHBUTTON | BS_CENTER},
    {ControlClass::ComboBox, IDC_DEVICE, nullptr, 88, 22, 80, 47,
     Shown | WS_TABSTOP | CBS_DROPDOWNLIST | CBS_NOINTEGRALHEIGHT},
    {ControlClass::Button, IDC_STOP, "Stop", 88, 38, 80, 14, Shown | WS_TABSTOP | BS_PUSHBUTTON | BS_CENTER},
    {ControlClass::Button, IDC_SAVE_AS, "Save As...", 88, 54, 80, 14, Shown | WS_TABSTOP | BS_PUSHBUTTON | BS_CENTER},
    {ControlClass::Button, IDC_HELP, "&Help", 88, 70, 80, 14, Shown | BS_PUSHBUTTON | BS_CENTER},
    {ControlClass::Button, IDC_EXIT, "E&xit", 88, 86, 80, 14, Shown | BS_PUSHBUTTON | BS_CENTER},
    {ControlClass::Static, -1, nullptr, 4, 104, 20, 20, Shown | SS_ICON | SS_CENTERIMAGE, IDI_PROGRAM},
    {ControlClass::Static, IDC_STATUS, "", 28, 105, 140, 15, Shown | SS_CENTER},
};

// The notice names the program as its windows do.
const std::string InstallingText = std::string("Installing the ") + QelToneName + ". Please wait...";

// Filled in at start-up rather than at compile time, because its text is a string built then.
// InstallingText must stay defined above this table and unchanged, or the pointer kept here would
// not be valid.
const ControlTemplate InstallingControls[] = {
    {ControlClass::Static, -1, InstallingText.c_str(), 16, 28, 212, 12, Shown | SS_CENTER},
    {ControlClass::Static, -1, nullptr, 12, 64, 32, 20, Shown | SS_ICON, IDI_PROGRAM},
};

// Each label with a mnemonic stands directly before its edit field, so that the key leads there.
// The file name scrolls sideways when longer than its field. Both rows end at 214 (40 + 174 and
// 164 + 50), one unit inside the dialog's width of 215.
constexpr ControlTemplate SaveAsControls[] = {
    {ControlClass::Static, -1, "File &Name:", 2, 3, 38, 8, Shown | SS_LEFT},
    {ControlClass::Edit, IDC_SAVE_FILE, "", 40, 2, 174, 12,
     Shown | WS_BORDER | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL},
    {ControlClass::Static, -1, "&Duration:", 2, 19, 34, 8, Shown | SS_LEFT},
    {ControlClass::Edit, IDC_SAVE_DURATION, "", 40, 17, 27, 12, Shown | WS_BORDER | WS_TABSTOP | ES_LEFT},
    {ControlClass::Static, -1, "seconds", 70, 19, 31, 8, Shown | SS_LEFT},
    {ControlClass::Button, IDOK, "OK", 111, 17, 50, 14, Shown | WS_TABSTOP | BS_PUSHBUTTON | BS_CENTER},
    {ControlClass::Button, IDCANCEL, "Cancel", 164, 17, 50, 14, Shown | WS_TABSTOP | BS_PUSHBUTTON | BS_CENTER},
};

// Each entry's position here is one less than its identifier, and the functions below pick entries
// by position, so a new template belongs at the end. The table can be constexpr although
// InstallingControls is not, as it needs only that array's address and length.
constexpr DialogTemplate Dialogs[] = {
    {IDD_TONE, 50, 37, 170, 125, WS_CHILD | WS_VISIBLE | WS_BORDER | DialogLook, nullptr, 8, "MS Sans Serif",
     ToneControls},
    {IDD_INSTALLING, 100, 100, 240, 91, WS_POPUP | WS_VISIBLE | WS_BORDER | DialogLook, nullptr, 8, "Times New Roman",
     InstallingControls},
    {IDD_SAVE_AS, 0, 0, 215, 33, WS_POPUP | WS_VISIBLE | WS_CAPTION | DialogLook, "Save Tone As...", 8, "MS Sans Serif",
     SaveAsControls},
};

}  // namespace

// The span views a static array, so it stays valid for the whole run.
std::span<const DialogTemplate> ProgramDialogs() { return Dialogs; }
const DialogTemplate& ToneDialogTemplate() { return Dialogs[0]; }
const DialogTemplate& InstallingDialogTemplate() { return Dialogs[1]; }
const DialogTemplate& SaveAsDialogTemplate() { return Dialogs[2]; }
