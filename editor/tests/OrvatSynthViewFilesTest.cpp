// The editor's file collections, display settings and saving as.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KTProcessorUtils.h"
#include "OrvatSynthViewRig.h"

namespace
{
using bl::Message;
using bl::Path;
using bl::TextFragment;
using bl::TextPath;
using bl::Value;
using bl::Vec2;
using editortest::EditorRig;
using editortest::floatsOf;
using editortest::textOf;
namespace fs = std::filesystem;

constexpr float kPixelsPerUnit = 80.0f;  // 800 points over 10 units

fs::path presetsDir(const EditorRig& rig)
{
  return rig.home.path() / "Music" / "Brenlow Labs" / "Orvat 2";
}

void touch(const fs::path& file)
{
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

std::string text(const TextPath& p)
{
  return bl::toStdString(p.toText(U'/'));
}

// Every file and folder below the folder, by its path there.
std::set<std::string> filesBelow(const fs::path& folder)
{
  std::set<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    found.insert(fs::relative(entry.path(), folder).string());
  return found;
}

Vec2 centreOf(const std::vector<float>& bounds)
{
  return Vec2(bounds[0] + bounds[2] / 2, bounds[1] + bounds[3] / 2);
}

TEST(OrvatSynthViewFiles, SaveStartsFromTheCurrentPreset)
{
  const struct
  {
    const char* current;
    const char* folder;
    const char* name;
  } cases[] = {
      {"", "", "new_preset"},
      {"a/b/c.d.blpreset", "a/b", "c.d"},
      {"noext", "", "noext"},
      {"//sub//x.blpreset", "sub", "x"},
      {"sub/.blpreset", "sub", "new_preset"},
  };
  for (const auto& c : cases)
  {
    const auto [folder, name] = orvat::presetSaveStart(c.current);
    EXPECT_EQ(text(folder), c.folder) << c.current;
    EXPECT_EQ(bl::toStdString(name), c.name) << c.current;
  }
}

// Presets in subfolders count; hidden files and other extensions do not.
// Every call replaces both trees and scans again.
TEST(OrvatSynthViewFiles, CollectionsListThePresetAndScaleFiles)
{
  EditorRig rig;
  const fs::path presets = presetsDir(rig);
  touch(presets / "a.blpreset");
  touch(presets / "sub" / "b.blpreset");
  touch(presets / ".hidden.blpreset");
  touch(presets / "notes.txt");
  touch(rig.home.path() / "Music" / "Brenlow Labs" / "Scales" / "19-edo.scl");
  rig.view.prepareToDraw();

  const auto leaves = [&](const char* collection) {
    std::vector<std::string> paths;
    const auto* node = rig.view.collections_.getNode(Path(collection));
    if (!node || !node->getValue()) return paths;
    for (std::size_t i = 0; i < node->getValue()->getLeafCount(); ++i)
      paths.push_back(text(node->getValue()->getRelativePathByIndex(static_cast<int>(i))));
    return paths;
  };
  EXPECT_EQ(leaves("presets"), (std::vector<std::string>{"a.blpreset", "sub/b.blpreset"}));
  EXPECT_EQ(leaves("scales"), (std::vector<std::string>{"19-edo.scl"}));

  const bl::FileTree* first = rig.view.collections_.getNode(Path("presets"))->getValue().get();
  touch(presets / "c.blpreset");
  rig.view.prepareToDraw();
  EXPECT_NE(rig.view.collections_.getNode(Path("presets"))->getValue().get(), first);
  EXPECT_EQ(leaves("presets").size(), 3u);
  // Every widget is visible again.
  EXPECT_EQ(rig.widget("preset_tree_popup")->getProperty(Path("visible")), Value(1));
}

TEST(OrvatSynthViewFiles, DisplaySettingsOfTheProcessorAreApplied)
{
  EditorRig rig;
  auto& drawing = rig.view.getDrawingProperties().properties;
  const int generation = drawing[Path("theme_generation")].getIntValue();
  EXPECT_EQ(drawing[Path("anim_lfos")], Value(1));
  rig.synth.setParameter(Path("gui/theme"), Value(1.0f));
  rig.synth.setParameter(Path("gui/animation"), Value(0.0f));
  rig.synth.setParameter(Path("gui/numbers"), Value(0.0f));
  rig.synth.setParameter(Path("gui/scroll"), Value(1.0f));
  rig.view.prepareToDraw();
  EXPECT_EQ(drawing[Path("background_image")], Value("background_dark"));
  EXPECT_EQ(drawing[Path("theme_generation")].getIntValue(), generation + 1);
  for (const char* key : {"anim_lfos", "anim_signals", "bounce_popups"}) EXPECT_EQ(drawing[Path(key)], Value(0)) << key;
  EXPECT_EQ(drawing[Path("draw_dial_numbers")], Value(0.0f));  // the float replaces the int default
  EXPECT_EQ(drawing[Path("reverse_dial_scroll")], Value(1.0f));

  // Without a processor nothing is applied, but the collections exist.
  orvat::OrvatSynthView view(nullptr);
  view.prepareToDraw();
  EXPECT_FALSE(view.getDrawingProperties().properties[Path("background_image")]);
}

// ---------------------------------------------------------------- save as

// A save dialog that answers with a path chosen beforehand and records
// what it was shown. It runs on the dialog's thread; the test reads it only
// once the dialog has finished.
struct FakeDialog
{
  TextPath answer;
  std::string folder, name, filter;
  int shown{0};
};

struct SaveRig
{
  SaveRig()
  {
    // The first frame's own requests (the undo history's) are not ours.
    rig.host.runFrame();
    rig.view.setControllerFunction([this](const Message& m) { controller.push_back(m); });
    rig.view.saveDialog = [this](const TextPath& f, const TextFragment& n, const TextFragment& filter) {
      ++dialog.shown;
      dialog.folder = text(f);
      dialog.name = bl::toStdString(n);
      dialog.filter = bl::toStdString(filter);
      return dialog.answer;
    };
    rig.view.getWidgets().add_unique<editortest::Recorder>(Path("message_popup"));
  }

  // Saves as, waits for the dialog, and lets the frame hand its answer on.
  void saveAs(const char* current)
  {
    rig.synth.setParameter(Path("current_patch"), Value(current));
    rig.view.onMessage(Message(Path("do/save_as")));
    while (rig.view.isDialogRunning()) std::this_thread::yield();
    rig.host.runFrame();
  }

  std::vector<std::string> messagesShown()
  {
    std::vector<std::string> shown;
    auto* popup = dynamic_cast<editortest::Recorder*>(rig.widget("message_popup"));
    for (const Message& m : popup->received)
      if (m.address == Path("set_prop/message")) shown.push_back(bl::toStdString(m.value.getTextValue()));
    return shown;
  }

  EditorRig rig;
  FakeDialog dialog;
  std::vector<Message> controller;
};

TEST(OrvatSynthViewFiles, TheSaveDialogStartsInThePresetsFolderOrTheCurrentOnesFolder)
{
  SaveRig save;
  const std::string presets = presetsDir(save.rig).string().substr(1);  // as a text path: no leading "/"
  fs::create_directories(presetsDir(save.rig) / "sub");
  const struct
  {
    const char* current;
    std::string folder;
    const char* name;
  } cases[] = {
      {"", presets, "new_preset"},
      {"sub/bass.v2.blpreset", presets + "/sub", "bass.v2"},
      {"gone/lead.blpreset", presets, "lead"},
      // A name from a project file never steers the dialog outside.
      {"../../../../../../tmp/x.blpreset", presets, "x"},
      {"sub/../../y.blpreset", presets, "y"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.current);
    save.saveAs(c.current);
    EXPECT_EQ(save.dialog.folder, c.folder);
    EXPECT_EQ(save.dialog.name, c.name);
    EXPECT_EQ(save.dialog.filter, "Preset files:blpreset");
  }
  // A cancelled dialog: no answer, nothing changes.
  EXPECT_TRUE(save.controller.empty());
}

// Without a Music folder the dialog still opens in the presets folder,
// made for it, so that what is saved there is a preset the browser lists.
TEST(OrvatSynthViewFiles, TheSaveDialogMakesAMissingPresetsFolder)
{
  SaveRig save;
  ASSERT_FALSE(fs::exists(save.rig.home.path() / "Music"));
  save.saveAs("");
  EXPECT_EQ(save.dialog.shown, 1);
  EXPECT_EQ(save.dialog.folder, presetsDir(save.rig).string().substr(1));
  EXPECT_TRUE(fs::is_directory(presetsDir(save.rig)));
}

// The chosen file goes to the processor as the dialog returned it (no
// extension added), which saves it with or without an editor.
TEST(OrvatSynthViewFiles, TheChosenFileGoesToTheProcessor)
{
  SaveRig save;
  const std::string chosen = presetsDir(save.rig).string() + "/sub/Pad";
  save.dialog.answer = bl::runtimeTextPath(chosen.c_str());
  save.saveAs("");
  ASSERT_EQ(save.controller.size(), 1u);
  EXPECT_EQ(save.controller[0], Message(Path("do/save_as_path"), Value(chosen.c_str()), 0));
  EXPECT_TRUE(save.messagesShown().empty());
}

// One dialog at a time: asked again while one is open (left open, perhaps,
// by an editor the host closed since), the editor says so.
TEST(OrvatSynthViewFiles, ASecondSaveAsWhileTheDialogIsOpenIsTold)
{
  SaveRig save;
  std::atomic<bool> answer{false};
  save.rig.view.saveDialog = [&](const TextPath&, const TextFragment&, const TextFragment&) {
    while (!answer) std::this_thread::yield();
    return TextPath();
  };
  save.rig.view.onMessage(Message(Path("do/save_as")));
  save.rig.view.onMessage(Message(Path("do/save_as")));
  EXPECT_EQ(save.messagesShown(), std::vector<std::string>{"The save dialog is open already."});
  answer = true;
  while (save.rig.view.isDialogRunning()) std::this_thread::yield();
}

// The processor's report of a failed save and a dialog that could not be
// shown both reach the user.
TEST(OrvatSynthViewFiles, SaveFailuresAreShown)
{
  SaveRig save;
  save.rig.view.onMessage(Message(Path("do/save_failed"), Value("sub/x"), 4));
  save.rig.host.runFrames(30);
  save.rig.view.onMessage(Message(Path("do/file_dialog_unavailable"), Value("No dialog program."), 4));
  EXPECT_EQ(save.messagesShown(), (std::vector<std::string>{"Could not save sub/x.", "No dialog program."}));
  EXPECT_TRUE(save.controller.empty());
}

// The editor and the processor joined as the plug-in joins them, and the
// user's clicks on the file popup's "save" and then "ok" over a patch with a
// name. A write that fails is told in the message popup, and leaves no file
// behind: not the preset, not the temporary file it was written to first.
TEST(OrvatSynthViewFiles, AFailedSaveFromTheFilePopupIsShownAndLeavesNoFile)
{
  struct Case
  {
    const char* label;
    std::function<void(const fs::path& home)> block;
  };
  const Case cases[] = {
      {"a file has the Music folder's name", [](const fs::path& home) { touch(home / "Music"); }},
      {"a folder has the preset's name",
       [](const fs::path& home) { touch(home / "Music" / "Brenlow Labs" / "Orvat 2" / "Mine.blpreset" / "inside"); }},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.label);
    EditorRig rig;
    c.block(rig.home.path());
    const auto filesBefore = filesBelow(rig.home.path());
    rig.view.setControllerFunction([&](const Message& m) { rig.synth.onMessage(m); });
    rig.synth.sendToView = [&](const Message& m) { rig.view.enqueueMessage(m); };
    rig.synth.setParameter(Path("current_patch"), Value("Mine.blpreset"));
    bl::sendParamToView(rig.synth, Path("current_patch"));
    rig.host.runFrames(3);

    const auto click = [&](Vec2 units) { rig.host.click(units * kPixelsPerUnit); };
    click(centreOf(floatsOf(*rig.widget("file"), "bounds")));
    rig.host.runFrames(30);  // 480 ms: past the 250 ms of opening
    auto& files = dynamic_cast<bl::View&>(*rig.widget("files_popup"));
    const std::vector<float> content = floatsOf(files, "content_bounds");
    const auto clickItem = [&](const char* item) {
      const std::vector<float> b = floatsOf(*files.getWidgets().find(bl::runtimePath(item)).get(), "bounds");
      click(Vec2(content[0], content[1]) + centreOf(b));
      rig.host.runFrames(30);
    };
    clickItem("menu/home/save_button");
    clickItem("menu/save/ok");

    bl::Widget& message = *rig.widget("message_popup");
    for (int frame = 0; frame < 60 && textOf(message, "state") != "open"; ++frame) rig.host.runFrames(1);
    EXPECT_EQ(textOf(message, "state"), "open");
    auto& shown = dynamic_cast<bl::View&>(message);
    EXPECT_EQ(textOf(*shown.getWidgets().find(Path("menu/home/message")).get(), "text"),
              "Could not save Mine.blpreset.");
    EXPECT_EQ(filesBelow(rig.home.path()), filesBefore);
  }
}
}  // namespace
