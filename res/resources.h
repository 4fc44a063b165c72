#pragma once
// The program's resources: dialog templates 1-3, accelerator table 1 and
// icons 150 and 151. main() registers them with platform::RegisterResources
// before anything makes a window.
#include "platform/gui/dialog_template.h"
#include "res/resource_ids.h"

const platform::ResourceSet& ProgramResources();

// The pieces, for tests.
const DialogTemplate& ToneDialogTemplate();
const DialogTemplate& InstallingDialogTemplate();
const DialogTemplate& SaveAsDialogTemplate();
const AcceleratorTable& ToneAccelerators();
