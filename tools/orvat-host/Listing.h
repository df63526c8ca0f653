#pragma once

#include <string>

#include "PluginInstance.h"
#include "PluginLibrary.h"

namespace orvathost
{
// A plain-text description of a plug-in for people: its descriptor, audio and
// note ports, voices and parameters (with each default's text). Main thread;
// the instance must be initialized.
std::string describePlugin(const Descriptor& descriptor, const PluginInstance& instance);
}  // namespace orvathost
