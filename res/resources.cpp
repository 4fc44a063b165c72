/*
 * Gathers the dialog, accelerator and icon tables into one set, built on the first call and shared
 * afterwards.
 */
#include "res/resources.h"

std::span<const DialogTemplate> ProgramDialogs();
std::span<const AcceleratorTable> ProgramAccelerators();
std::span<const IconResource> ProgramIcons();

const platform::ResourceSet& ProgramResources() {
  static const platform::ResourceSet set{ProgramDialogs(), ProgramAccelerators(), ProgramIcons()};
  return set;
}
