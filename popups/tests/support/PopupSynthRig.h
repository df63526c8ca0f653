#pragma once

// The synth as the processor of the popup tests' editor: its real parameter
// table, message verbs, presets, locks, MIDI learn and clipboard, in a home
// folder of its own and without a display, so that the clipboard is the
// process's own.

#include <cstdlib>
#include <filesystem>

#include "OrvatSynth.h"
#include "PopupTestRig.h"
#include "SynthTestRig.h"
#include "TestEnvironment.h"

namespace popuptest
{
class SynthLink : public EditorLink
{
 public:
  const bl::SignalProcessor& processor() const override { return synth; }
  void startLearn(const bl::Path& path) override { synth.startLearn(path); }
  void stopLearn() override { synth.stopLearn(); }
  int takeLearnedController() override { return synth.learnedController.exchange(0); }
  void onMessage(const bl::Message& message) override { synth.onMessage(message); }
  void attach(bl::AppView& editor) override
  {
    synth.sendToView = [&editor](bl::Message m) { editor.enqueueMessage(m); };
  }

  // The presets folder of the temporary home.
  std::filesystem::path presets() const { return home.path() / "Music" / "Brenlow Labs" / "Orvat 2"; }
  float value(const char* path) const { return synth.params.getRealFloatValueAtPath(bl::runtimePath(path)); }
  std::string text(const char* path) const
  {
    return bl::toStdString(synth.params.getRealValueAtPath(bl::runtimePath(path)).getTextValue());
  }

  // Made before the synth, which reads the GUI defaults when it is made.
  testsupport::TemporaryHome home;
  testsupport::SavedVariable display{"DISPLAY"};
  // No display, and the presets folder as an installation leaves it.
  struct Setting
  {
    explicit Setting(const std::filesystem::path& presets)
    {
      unsetenv("DISPLAY");
      std::filesystem::create_directories(presets);
    }
  } setting{presets()};
  orvat::OrvatSynth synth{testsupport::noMTSLibrary()};
};

using SynthPopupHarness = BasicPopupHarness<SynthLink>;
}  // namespace popuptest
