// Dialog templates 1 (tone dialog), 2 (installing notice) and 3 (Save Tone
// dialog), in dialog units, in the order that is also their tab order.
#include "res/resources.h"

#include <string>

#include "qeltone/version.h"

namespace {

constexpr ControlTemplate ToneControls[] = {
    {ControlClass::Static, -1, "H&z", 69, 6, 15, 8, 0x50000000},
    {ControlClass::Edit, IDC_FREQUENCY, "", 4, 4, 52, 12, 0x50810000},
    {ControlClass::Button, IDC_SEMITONE_UP, "+", 56, 5, 10, 5, 0x50010D00},
    {ControlClass::Button, IDC_SEMITONE_DOWN, "-", 56, 10, 10, 5, 0x50010300},
    {ControlClass::Button, -1, "&Wave Form", 4, 18, 80, 82, 0x50020007},
    {ControlClass::Button, IDC_SINE, "Sine Wave", 10, 30, 68, 9, 0x50010009},
    {ControlClass::Button, IDC_SQUARE, "Square Wave", 10, 41, 60, 12, 0x50010009},
    {ControlClass::Button, IDC_TRIANGLE, "Triangle", 10, 52, 60, 12, 0x50010009},
    {ControlClass::Button, IDC_SAWTOOTH, "Sawtooth", 10, 63, 60, 12, 0x50010009},
    {ControlClass::Button, IDC_IMPULSE, "Impulse", 10, 74, 60, 12, 0x50010009},
    {ControlClass::Button, IDC_NOISE, "White Noise", 10, 85, 60, 12, 0x50010009},
    {ControlClass::Button, IDC_START, "&Start", 88, 4, 80, 14, 0x50010300},
    {ControlClass::ComboBox, IDC_DEVICE, nullptr, 88, 22, 80, 47, 0x50010403},
    {ControlClass::Button, IDC_STOP, "Stop", 88, 38, 80, 14, 0x50010300},
    {ControlClass::Button, IDC_SAVE_AS, "Save As...", 88, 54, 80, 14, 0x50010300},
    {ControlClass::Button, IDC_HELP, "&Help", 88, 70, 80, 14, 0x50000300},
    {ControlClass::Button, IDC_EXIT, "E&xit", 88, 86, 80, 14, 0x50000300},
    {ControlClass::Static, -1, nullptr, 4, 104, 20, 20, 0x50000203, IDI_PROGRAM},
    {ControlClass::Static, IDC_STATUS, "", 28, 105, 140, 15, 0x50000001},
};

// The notice names the program as its windows do.
const std::string InstallingText = std::string("Installing the ") + QelToneName + ". Please wait...";

const ControlTemplate InstallingControls[] = {
    {ControlClass::Static, -1, InstallingText.c_str(), 16, 28, 212, 12, 0x50000001},
    {ControlClass::Static, -1, nullptr, 12, 64, 32, 20, 0x50000003, IDI_PROGRAM},
};

constexpr ControlTemplate SaveAsControls[] = {
    {ControlClass::Static, -1, "File &Name:", 2, 3, 38, 8, 0x50000000},
    {ControlClass::Edit, IDC_SAVE_FILE, "", 40, 2, 174, 12, 0x50810080},
    {ControlClass::Static, -1, "&Duration:", 2, 19, 34, 8, 0x50000000},
    {ControlClass::Edit, IDC_SAVE_DURATION, "", 40, 17, 27, 12, 0x50810000},
    {ControlClass::Static, -1, "seconds", 70, 19, 31, 8, 0x50000000},
    {ControlClass::Button, IDOK, "OK", 111, 17, 50, 14, 0x50010300},
    {ControlClass::Button, IDCANCEL, "Cancel", 164, 17, 50, 14, 0x50010300},
};

constexpr DialogTemplate Dialogs[] = {
    {IDD_TONE, 50, 37, 170, 125, 0x508028C4, nullptr, 8, "MS Sans Serif", ToneControls},
    {IDD_INSTALLING, 100, 100, 240, 91, 0x908028C4, nullptr, 8, "Times New Roman", InstallingControls},
    {IDD_SAVE_AS, 0, 0, 215, 33, 0x90C028C4, "Save Tone As...", 8, "MS Sans Serif", SaveAsControls},
};

}  // namespace

std::span<const DialogTemplate> ProgramDialogs() { return Dialogs; }
const DialogTemplate& ToneDialogTemplate() { return Dialogs[0]; }
const DialogTemplate& InstallingDialogTemplate() { return Dialogs[1]; }
const DialogTemplate& SaveAsDialogTemplate() { return Dialogs[2]; }
