#pragma once
// Resource and control identifiers of the program's templates.

// Dialog templates, accelerator tables, icons.
constexpr int IDD_TONE = 1;
constexpr int IDD_INSTALLING = 2;
constexpr int IDD_SAVE_AS = 3;
constexpr int IDA_TONE = 1;
constexpr int IDI_PROGRAM = 150;
constexpr int IDI_PROGRAM_SMALL = 151;

// Controls and commands of the tone dialog (template 1).
constexpr int IDC_SINE = 101;
constexpr int IDC_SQUARE = 102;
constexpr int IDC_TRIANGLE = 103;
constexpr int IDC_SAWTOOTH = 104;
constexpr int IDC_IMPULSE = 105;
constexpr int IDC_NOISE = 110;
constexpr int IDC_FREQUENCY = 106;
constexpr int IDC_START = 107;
constexpr int IDC_STOP = 108;
constexpr int IDC_DEVICE = 109;
constexpr int IDC_HELP = 111;
constexpr int IDC_EXIT = 2;  // IDCANCEL
constexpr int IDC_STATUS = 112;
constexpr int IDC_SEMITONE_UP = 113;
constexpr int IDC_SEMITONE_DOWN = 114;
constexpr int IDC_SAVE_AS = 115;
constexpr int CM_OCTAVE_UP = 213;
constexpr int CM_OCTAVE_DOWN = 214;

// Controls of the Save Tone dialog (template 3); OK and Cancel are IDOK and IDCANCEL.
constexpr int IDC_SAVE_FILE = 101;
constexpr int IDC_SAVE_DURATION = 102;
