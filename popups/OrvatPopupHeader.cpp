/*
 * Builds the settings popup, together with the layout, message and frame logic that ModulePopup
 * lends to other popups. The constructors add children under slash-separated paths without placing
 * them; resizeSubviews later finds them by the same paths, so a path has to read the same in both
 * places. Messages enter through handlePopupMessage_, which serves the common verbs and hands
 * other "do" verbs to handleDoMessage_. A layout ends in finishLayout_, whose flag tells the next
 * beginFrame_ to check whether the children need a pixel resize.
 */
#include "OrvatPopupHeader.h"

#include <string>

#include "BLGridSeparator.h"
#include "BLMenuSeparator.h"
#include "BLTextButton.h"
#include "BLTextLabel.h"
#include "BLVoiceDots.h"
#include "KTItemChooser.h"
#include "KTWidgetUtils.h"

namespace bl
{
namespace
{
using namespace popupStates;

// The paths and symbols that messages and layouts are matched against, kept ready-made so that
// handling a message does not build them from text again.
struct ModuleWords
{
  Path param{"param"};
  Path menu{"menu"};
  Path enabled{"enabled"};
  Path out{"out"};
  Path ack{"ack"};
  Path changeMenuPrefix{"change_menu/menu"};
  Symbol close{"close"};
  Symbol back{"back"};
  Symbol moveOut{"move_out"};
  Symbol updatePaths{"update_paths"};
  // Settings popup.
  Symbol gui{"gui"};
  Symbol system{"system"};
  Symbol saveGuiDefaults{"save_gui_defaults"};
  Path saveDefaults{"menu/gui/save_defaults"};
  Path stripSeparator{"menu/gui/strip_separator"};
};

const ModuleWords& words()
{
  // Built at the first call rather than during static initialisation, so the order in which source
  // files set up their globals does not matter here.
  static const ModuleWords w;
  return w;
}

constexpr float kMargin = 0.125f;       // grid units around the items
constexpr float kTitleButton = 0.375f;  // side of the title's buttons and height of the title
}  // namespace

// ------------------------------------------------------ module-popup core

ModulePopup::ModulePopup(Collection widgets, const WidgetProperties& properties, Rect contentSize)
    : Popup(std::move(widgets), properties, contentSize)
{
  holdSide_ = 2.0f;
  passesSetParamUp_ = true;
}

ModulePopup::~ModulePopup() = default;

// The width is fixed at 1 and does not follow r, so the strip sticks out on both sides of a
// narrower control. For r = (0.125, 0.25, 1, 1) the bottom centre is (0.625, 1.25) and the strip
// is (0.125, 1, 1, 0.25), inside the control's last quarter.
Rect ModulePopup::captionUnder(Rect r)
{
  const Vec2 bottom = r.bottomCenter();
  return Rect(bottom.x() - 0.5f, bottom.y() - 0.25f, 1.0f, 0.25f);
}

void ModulePopup::addChooser_(const char* path, const char* param, const char* caption)
{
  widgets_.add_unique<ItemChooser>(Path(path), {{"param", param},
                                                {"font", "brenlowsans"},
                                                {"text_size", kChooserTextSize},
                                                {"stroke_width", 0.03125f},
                                                {"item_height", 0.25f},
                                                {"item_width", 0.75f},
                                                {"visible", 1}});
  // The "_label" suffix is the link to placeCaptionOf_, which builds the same path to find the
  // caption again; change both together.
  addCaption_((std::string(path) + "_label").c_str(), caption);
}

void ModulePopup::addCaption_(const char* path, const char* text)
{
  // Centred 0.01 below the origin until the first layout places it.
  widgets_.add_unique<TextLabel>(runtimePath(path), {{"bounds", Rect(-0.25f, -0.115f, 0.5f, 0.25f).toValue()},
                                                     {"h_align", "center"},
                                                     {"v_align", "middle"},
                                                     {"text", text},
                                                     {"font", "brenlowsansoblique"},
                                                     {"text_size", kCaptionTextSize},
                                                     {"text_spacing", 0.0f},
                                                     {"visible", 1}});
}

void ModulePopup::place_(const Path& path, Rect bounds)
{
  // A path with no widget behind it is skipped silently, so a mistyped path shows up only as a
  // child that stays unplaced.
  if (Widget* child = child_(path)) child->setBounds(bounds);
}

// Drops the content's position and keeps its size: (3, 4, 2.25, 2.875) becomes (0, 0, 2.25,
// 2.875). As "menu" and its pages start at the origin, callers can compute item bounds from the
// returned rectangle without adding offsets. Nodes that hold no widget are passed over.
Rect ModulePopup::placeMenu_(Rect content)
{
  const Rect whole(0, 0, content.width(), content.height());
  place_(words().menu, whole);
  if (const WidgetTree* root = widgets_.getRootNode())
    if (const WidgetTree* menu = root->getNode(words().menu))
      for (const auto& [key, page] : menu->getChildren())
        if (Widget* view = page.getValue().get()) view->setBounds(whole);
  return whole;
}

void ModulePopup::placeCaptionOf_(const char* controlPath)
{
  // Reads the bounds the control has now, so the control must be placed first; called earlier, the
  // caption would follow the previous layout.
  const Widget* control = child_(runtimePath(controlPath));
  if (!control) return;
  place_(runtimePath((std::string(controlPath) + "_label").c_str()), captionUnder(control->getBounds()));
}

// Call it last in resizeSubviews. The title's buttons are squares at its two ends: for a width of
// 2.25 the close button starts at 2.25 - 0.375 = 1.875.
void ModulePopup::finishLayout_(float width)
{
  place_(Path("title"), Rect(0, 0, width, kTitleButton));
  place_(Path("title/back"), Rect(0, 0, kTitleButton, kTitleButton));
  place_(Path("title/close"), Rect(width - kTitleButton, 0, kTitleButton, kTitleButton));
  layoutPending = true;
}

// Looks at the widgets whose "param" starts with "change_menu/menu". tail() drops the first word,
// so "change_menu/menu/gui" leads to the page node "menu/gui". The result is written whether it is
// on or off, so a button is also switched off again once its page has nothing left to offer.
void ModulePopup::updatePageButtons()
{
  const ModuleWords& w = words();
  const WidgetTree* root = widgets_.getRootNode();
  if (!root) return;
  widgets_.forEach([&](Widget& button) {
    if (!button.hasProperty(w.param)) return;
    const Path param = runtimePath(button.getTextProperty(w.param));
    // The size is tested first because the two index reads after it need at least two words.
    if (param.getSize() < 2 || param[0] != w.changeMenuPrefix[0] || param[1] != w.changeMenuPrefix[1]) return;
    bool enabled = false;
    // A page that does not exist leaves the button disabled. On an existing page, a widget with a
    // "param" but no "enabled" property counts as enabled, through the default of 1.
    if (const WidgetTree* page = root->getNode(tail(param)))
      for (const std::unique_ptr<Widget>& widget : *page)
        if (widget && widget->hasProperty(w.param) && getIntPropertyOr(*widget, w.enabled, 1) != 0) enabled = true;
    button.properties[w.enabled] = Value(enabled ? 1 : 0);
  });
}

void ModulePopup::handlePopupMessage_(const Message& message, MessageList* replies)
{
  const ModuleWords& w = words();
  const Path& address = message.address;
  if (address.empty()) return;
  const Symbol head = address[0];
  if (head == kDoWord)
  {
    // A bare "do" gets an empty verb instead of a read past the end of the address; the size test
    // in the last branch then keeps it away from handleDoMessage_.
    const Symbol verb = address.getSize() >= 2 ? address[1] : Symbol();
    if (verb == w.close)
    {
      // The answer does not depend on whether the state really changed: "ack" is sent after the
      // request in either case.
      doStateChange(kClosing);
      if (replies) replies->push_back(Message(w.ack));
    }
    else if (verb == w.back)
      changeMenuPage(w.out);
    else if (verb == w.moveOut)
      Popup::handlePopupMessage_(message, replies);
    else if (verb == w.updatePaths)
      updatePageButtons();
    else if (address.getSize() >= 2)
      handleDoMessage_(message, replies);
    // A "do" message ends here, known verb or not; only "do/move_out" is handed on to Popup.
    return;
  }
  if (head == kSetPropWord && address.getSize() > 2)
  {
    // Cuts the address to its first two words, so "set_prop/target/x" reaches the core as
    // "set_prop/target" with the value and flags unchanged. Shorter addresses need no cutting and
    // go on as they are.
    Path named;
    named.push_back(head);
    named.push_back(address[1]);
    Popup::handlePopupMessage_(Message(named, message.value, message.flags), replies);
    return;
  }
  Popup::handlePopupMessage_(message, replies);
}

void ModulePopup::beginFrame_(int, const DrawContext& dc)
{
  // Children that keep pixel geometry are laid out again only when the
  // editor's size changed, not at every frame of an opening.
  if (layoutPending && dc.coords.viewSizeInPixels != lastViewSize)
  {
    // Remembered so that later layouts at the same size skip the resize of all children.
    lastViewSize = dc.coords.viewSizeInPixels;
    widgets_.forEach([&dc](Widget& child) { child.resize(dc); });
  }
  // Cleared even when nothing was resized. A size change without a layout does nothing yet, but
  // lastViewSize still holds the old size, so the next layout notices the difference.
  layoutPending = false;
}

// -------------------------------------------------------- settings popup

OrvatPopupHeader::OrvatPopupHeader(Collection widgets, const WidgetProperties& properties)
    : ModulePopup(std::move(widgets), properties, kPopupMenuSize)
{
  // The action words given here are the verbs that handleDoMessage_ compares, so "gui", "system"
  // and "save_gui_defaults" have to match the symbols in ModuleWords.
  auto button = [&](const char* path, const char* text, const char* action, float textSize) {
    widgets_.add_unique<TextButton>(
        Path(path), {{"text", text}, {"action", action}, {"text_size", textSize}, {"enabled", 1}, {"visible", 1}});
  };
  auto menuSeparator = [&](const char* path, int items, int horizontal) {
    widgets_.add_unique<MenuSeparator>(Path(path), {{"items", items}, {"horiz", horizontal}, {"visible", 1}});
  };

  addMenuFrame_();
  button("menu/home/gui", "GUI", "gui", 0.255f);
  button("menu/home/system", "system", "system", 0.255f);
  menuSeparator("menu/home/separator", 2, 0);

  addView_("menu/gui", -2);
  addChooser_("menu/gui/numbers", "gui/numbers", "numbers");
  addChooser_("menu/gui/scroll", "gui/scroll", "dial scroll");
  addChooser_("menu/gui/animation", "gui/animation", "animations");
  addChooser_("menu/gui/theme", "gui/theme", "theme");
  menuSeparator("menu/gui/separator", 4, 1);
  // 0.28305 × 0.75 makes the text about 0.2123 grid units high, smaller than the choosers' text.
  button("menu/gui/save_defaults", "save as defaults", "save_gui_defaults", kChooserTextSize * 0.75f);
  widgets_.add_unique<GridSeparator>(Path("menu/gui/strip_separator"), {{"visible", 1}});

  addView_("menu/system", -2);
  addChooser_("menu/system/voice_sleep", "system/voice_sleep", "voice nap");
  widgets_.add_unique<VoiceDots>(Path("menu/system/voice_dots"),
                                 {{"signal_name", "voice_awake"}, {"num_dots", 8}, {"visible", 1}});
}

OrvatPopupHeader::~OrvatPopupHeader() = default;

void OrvatPopupHeader::resizeSubviews(Rect content)
{
  // With a content of 2.25 × 2.875 the items' area computed below is (0.125, 0.25, 2, 2.375).
  const float width = content.width();
  placeMenu_(content);
  // The items' area: a margin on every side and as much again above and below.
  const Rect items(kMargin, 2 * kMargin, width - 2 * kMargin, content.height() - 4 * kMargin);

  const Symbol vertical("vert");
  place_(Path("menu/home/gui"), popupUtils::positionMenuItem(0, 2, items, vertical));
  place_(Path("menu/home/system"), popupUtils::positionMenuItem(1, 2, items, vertical));
  place_(Path("menu/home/separator"), items);

  // The choosers take seven ninths of the GUI page above the button strip.
  const float pageHeight = items.height() - kMargin;
  // In the same example pageHeight is 2.375 - 0.125 = 2.25, which gives 1.75 for the choosers and
  // leaves 0.5 for the strip.
  const float choosersHeight = 0.7777778f * pageHeight;
  const Rect choosers(items.x(), items.y(), items.width(), choosersHeight);
  const Rect strip(items.x(), items.y() + choosersHeight, items.width(), pageHeight - choosersHeight);
  const char* const guiChoosers[] = {"menu/gui/numbers", "menu/gui/scroll", "menu/gui/animation", "menu/gui/theme"};
  for (int i = 0; i < 4; ++i)
    place_(runtimePath(guiChoosers[i]), popupUtils::positionMenuItem(i, 4, choosers, popupUtils::kHoriz));
  place_(Path("menu/gui/separator"), choosers);
  place_(words().saveDefaults, shrink(strip, 0.03125f));
  // Covers choosers and strip together, because the line set below is measured from this widget's
  // own corner: at 1.75 down it falls exactly between the two.
  place_(words().stripSeparator, Rect(items.x(), items.y(), items.width(), pageHeight));
  // The cast yields null for a missing child as well as for one of another type, and the lines are
  // then left alone.
  if (auto* separator = dynamic_cast<GridSeparator*>(child_(words().stripSeparator)))
    separator->setLines({{Vec2(0, choosersHeight), Vec2(items.width(), choosersHeight)}});
  for (const char* chooser : guiChoosers) placeCaptionOf_(chooser);

  // Voice nap as large as a GUI chooser, centred; the dots' strip a little
  // above the centre.
  Rect voiceSleep = popupUtils::positionMenuItem(0, 4, choosers, popupUtils::kHoriz);
  // Only the size of the first GUI cell is wanted, so its position is replaced. This has to happen
  // before the chooser is placed, since the caption is derived from the placed bounds.
  voiceSleep.setCenter(items.center());
  place_(Path("menu/system/voice_sleep"), voiceSleep);
  placeCaptionOf_("menu/system/voice_sleep");
  // 0.75 wide and shifted left by half of that, so it is centred. For an items' centre of (1.125,
  // 1.4375) the strip lies at (0.75, 1.0625).
  place_(Path("menu/system/voice_dots"), Rect(items.center().x() - 0.375f, items.center().y() - 0.375f, 0.75f, 0.125f));

  finishLayout_(width);
}

void OrvatPopupHeader::handleDoMessage_(const Message& message, MessageList* replies)
{
  const ModuleWords& w = words();
  // Read without a size test: handlePopupMessage_ calls this method only for addresses of two
  // words or more.
  const Symbol verb = message.address[1];
  // The verb doubles as the page's name, so "do/gui" asks for the page "gui".
  if (verb == w.gui || verb == w.system)
    changeMenuPage(runtimePath(verb));
  else if (verb == w.saveGuiDefaults)
  {
    // Saved by the processor; the button flashes and the popup stays open.
    if (replies) replies->push_back(message);
    flashButton(w.saveDefaults, false);
  }
}
}  // namespace bl
