// Accelerator table 1, the tone dialog's keys.
#include "res/resources.h"

namespace {

// The same key appears twice, told apart by FCONTROL: alone it steps a semitone, with Ctrl an
// octave.
constexpr AccelEntry ToneKeys[] = {
    {FVIRTKEY, VK_ADD, IDC_SEMITONE_UP},
    {FVIRTKEY, VK_SUBTRACT, IDC_SEMITONE_DOWN},
    {FVIRTKEY | FCONTROL, VK_ADD, CM_OCTAVE_UP},
    {FVIRTKEY | FCONTROL, VK_SUBTRACT, CM_OCTAVE_DOWN},
    {FVIRTKEY, VK_ESCAPE, IDC_STOP},
    {FVIRTKEY, VK_RETURN, IDC_START},
    {FVIRTKEY, VK_F1, IDC_HELP},
};

constexpr AcceleratorTable Tables[] = {{IDA_TONE, ToneKeys}};

}  // namespace

std::span<const AcceleratorTable> ProgramAccelerators() { return Tables; }
// Relies on the tone table staying first in Tables.
const AcceleratorTable& ToneAccelerators() { return Tables[0]; }
