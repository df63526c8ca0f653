/*
 * Builds the widgets of a paged file menu and turns their "do" messages into page changes or into
 * one outgoing request each. The constructor makes the home page and three confirmation pages
 * once, and resizeSubviews later gives them bounds by looking up the same paths. Incoming
 * "current_patch" values keep the stored name and the save page's question in step. The stored
 * name then decides whether a save request goes out as "do/save_over" or "do/save_as". Flashing,
 * page animation and closing are left to the popup core.
 */
#include "BLPopupFiles.h"

#include <array>

#include "BLMenuSeparator.h"
#include "BLTextButton.h"
#include "BLTextLabel.h"
#include "KTFiles.h"
#include "KTWidgetUtils.h"

namespace bl
{
namespace
{
// Paths and symbols that the layout and message code compare with or look up. The child paths must
// match those the constructor adds: placeChild_ skips a path that has no child, so a mismatch
// would leave a widget without bounds and raise no error.
struct FilesWords
{
  Path text{"text"};
  Path currentPatchParam{"set_param/current_patch"};
  Path saveMessage{"menu/save/message"};
  Path saveButton{"menu/home/save_button"};
  Path saveAsButton{"menu/home/save_as_button"};
  Path saveVersionButton{"menu/home/save_version_button"};
  Path copyButton{"menu/home/copy_button"};
  Path saveOk{"menu/save/ok"};
  Path saveCancel{"menu/save/cancel"};
  Path pasteOk{"menu/paste/ok"};
  Path pasteCancel{"menu/paste/cancel"};
  Path revertOk{"menu/revert/ok"};
  Path revertCancel{"menu/revert/cancel"};
  Path out{"out"};
  Path doSaveAs{"do/save_as"};
  Path doSaveVersion{"do/save_version"};
  Path doCopy{"do/copy_to_clipboard"};
  Path doSaveOver{"do/save_over"};
  Path doPaste{"do/paste_from_clipboard"};
  Path doRevert{"do/revert_to_saved"};
  Symbol save{"save"};
  Symbol saveAs{"save_as"};
  Symbol saveVersion{"save_version"};
  Symbol copy{"copy"};
  Symbol paste{"paste"};
  Symbol revert{"revert"};
  Symbol confirmSave{"confirm_save"};
  Symbol cancelSave{"cancel_save"};
  Symbol confirmPaste{"confirm_paste"};
  Symbol cancelPaste{"cancel_paste"};
  Symbol confirmRevert{"confirm_revert"};
  Symbol cancelRevert{"cancel_revert"};
  Symbol back{"back"};
  // The home items in their order in the grid.
  std::array<Path, 6> items{Path("menu/home/save_button"),         Path("menu/home/save_as_button"),
                            Path("menu/home/save_version_button"), Path("menu/home/copy_button"),
                            Path("menu/home/paste_button"),        Path("menu/home/revert_button")};
  // Each page listed here is laid out with the same four children: "message", "cancel", "ok" and
  // "separator".
  std::array<const char*, 3> confirmationPages{"menu/save", "menu/paste", "menu/revert"};
};

const FilesWords& words()
{
  // Built on the first call and shared by every popup of this class, so handling a message or a
  // resize does not build these paths again.
  static const FilesWords w;
  return w;
}

constexpr float kMargin = 0.125f;       // grid units around the items
constexpr float kTitleButton = 0.375f;  // side of the title's buttons
constexpr float kTextSize = 0.255f;
}  // namespace

PopupFiles::PopupFiles(Collection widgets, const WidgetProperties& properties)
    : Popup(std::move(widgets), properties, kPopupMenuSize)
{
  // Its hold square is two units wide, though nothing is drawn while it waits.
  holdSide_ = 2.0f;

  // Every child is visible: the popup draws and steps visible children only,
  // and showMenuPage shows the pages one at a time.
  auto button = [&](const char* path, const char* text, const char* action) {
    widgets_.add_unique<TextButton>(Path(path),
                                    {{"text", text}, {"text_size", kTextSize}, {"action", action}, {"visible", 1}});
  };
  // Makes a page's view first, then its children below it. The action names differ from page to
  // page because the handler sees only the verb, not the page it came from.
  auto confirmationPage = [&](const char* page, const char* question, const char* cancel, const char* ok) {
    const std::string p(page);
    addView_(page, -2);
    widgets_.add_unique<TextLabel>(runtimePath((p + "/message").c_str()), {{"text", question},
                                                                           {"text_size", kTextSize},
                                                                           {"multi_line", 1},
                                                                           {"h_align", "center"},
                                                                           {"v_align", "middle"},
                                                                           {"visible", 1}});
    button((p + "/cancel").c_str(), "cancel", cancel);
    button((p + "/ok").c_str(), "ok", ok);
    widgets_.add_unique<MenuSeparator>(runtimePath((p + "/separator").c_str()),
                                       {{"items", 2}, {"bottomthird", 1}, {"visible", 1}});
  };

  // Makes "menu" and "menu/home", so it comes before the buttons that are placed below them.
  addMenuFrame_();
  button("menu/home/save_button", "save", "save");
  button("menu/home/save_as_button", "save as\u2026", "save_as");
  button("menu/home/save_version_button", "save +1", "save_version");
  button("menu/home/copy_button", "copy", "copy");
  button("menu/home/paste_button", "paste", "paste");
  button("menu/home/revert_button", "revert", "revert");
  widgets_.add_unique<MenuSeparator>(Path("menu/home/separator"), {{"items", 6}, {"horiz", 1}, {"visible", 1}});
  // This text stands only until a "set_param/current_patch" message writes the real question into
  // the label.
  confirmationPage("menu/save", "<save message goes here>", "cancel_save", "confirm_save");
  confirmationPage("menu/paste", "Overwrite current patch?", "cancel_paste", "confirm_paste");
  confirmationPage("menu/revert", "Revert to saved patch?", "cancel_revert", "confirm_revert");
}

PopupFiles::~PopupFiles() = default;

void PopupFiles::resizeSubviews(Rect content)
{
  const FilesWords& w = words();
  const float width = content.width();
  const float height = content.height();
  const Rect whole(0, 0, width, height);
  const Rect inner = shrink(whole, kMargin);

  // The containers all start at (0, 0) and fill the content, so a position means the same in a
  // page as in the content.
  for (const char* page : {"menu", "menu/home", "menu/save", "menu/paste", "menu/revert"})
    placeChild_(Path(page), whole);
  for (std::size_t i = 0; i < w.items.size(); ++i)
    placeChild_(w.items[i], popupUtils::positionMenuItem(static_cast<int>(i), static_cast<int>(w.items.size()), inner,
                                                         popupUtils::kHoriz));
  placeChild_(Path("menu/home/separator"), inner);

  // The question in the upper two thirds, cancel and ok side by side below.
  const float question = inner.height() * 2.0f / 3.0f;
  const float half = inner.width() * 0.5f;
  for (const char* page : w.confirmationPages)
  {
    const Path p(page);
    // With the content at 4.5 by 1.75, inner is 4.25 by 1.5 at (0.125, 0.125). The question is
    // then 1 unit high, and the two buttons start at y = 1.125, each 2.125 wide and 0.5 high.
    placeChild_(Path(p, Path("message")), Rect(inner.x(), inner.y(), inner.width(), question));
    placeChild_(Path(p, Path("cancel")), Rect(inner.x(), inner.y() + question, half, inner.height() / 3.0f));
    placeChild_(Path(p, Path("ok")), Rect(inner.x() + half, inner.y() + question, half, inner.height() / 3.0f));
    placeChild_(Path(p, Path("separator")), inner);
  }

  // The title bar lies over the top of the pages, which are not moved down for it: it reaches y =
  // 0.375, while the items start at 0.125.
  placeChild_(Path("title"), Rect(0, 0, width, kTitleButton));
  placeChild_(Path("title/back"), Rect(0, 0, kTitleButton, kTitleButton));
  placeChild_(Path("title/close"), Rect(width - kTitleButton, 0, kTitleButton, kTitleButton));
}

std::string PopupFiles::saveMessage(const Value& currentPatch)
{
  // A value that is not text counts as an empty name.
  const TextFragment text = currentPatch.getType() == Value::kTextType ? currentPatch.getTextValue() : TextFragment();
  // Folders stay in the name, joined with "/": "bank/lead.ext" is asked about as "bank/lead".
  const TextFragment name = FileUtils::removeExtensionFromPath(TextPath(text)).toText(U'/');
  return "Save over \u201c" + toStdString(name) + "\u201d?";
}

void PopupFiles::handlePopupMessage_(const Message& message, MessageList* replies)
{
  const FilesWords& w = words();
  if (message.address == w.currentPatchParam)
  {
    // A value that is not text clears the name, so a later save asks for one. The stored name
    // keeps its extension; only the label's text drops it.
    currentPatch = message.value.getType() == Value::kTextType ? toStdString(message.value.getTextValue()) : "";
    if (Widget* label = child_(w.saveMessage)) label->properties[w.text] = Value(saveMessage(message.value).c_str());
  }
  // The message is not used up here: the core handles it as well.
  Popup::handlePopupMessage_(message, replies);
}

void PopupFiles::actAndClose_(const Path& item, const Path* message, MessageList* replies)
{
  // Starts the flash, whose end closes the popup. The request does not wait for that: it joins the
  // replies at once. Without a reply list the popup still flashes and closes, but no request goes
  // out.
  flashButtonAndClose(item);
  if (message && replies) replies->push_back(Message(*message));
}

void PopupFiles::handleDoMessage_(const Message& message, MessageList* replies)
{
  const FilesWords& w = words();
  // The verb is the second element of the address, so a bare "do" has none and is ignored. A verb
  // that matches no case below also does nothing.
  if (message.address.getSize() < 2) return;
  const Symbol verb = message.address[1];
  // Without a name the patch has no file to save over: save asks for one.
  const Path& saveOver = currentPatch.empty() ? w.doSaveAs : w.doSaveOver;
  if (verb == w.save)
  {
    // Chosen by the name at the time of the press. The confirm case tests it again through
    // saveOver, because a "current_patch" message can clear the name while the save page is
    // showing.
    if (currentPatch.empty())
      actAndClose_(w.saveButton, &w.doSaveAs, replies);
    else
      changeMenuPage(tail(message.address));
  }
  else if (verb == w.paste || verb == w.revert)
    changeMenuPage(tail(message.address));
  else if (verb == w.saveAs)
    actAndClose_(w.saveAsButton, &w.doSaveAs, replies);
  else if (verb == w.saveVersion)
    actAndClose_(w.saveVersionButton, &w.doSaveVersion, replies);
  else if (verb == w.copy)
    actAndClose_(w.copyButton, &w.doCopy, replies);
  else if (verb == w.confirmSave)
    actAndClose_(w.saveOk, &saveOver, replies);
  else if (verb == w.cancelSave)
    actAndClose_(w.saveCancel, nullptr, replies);
  else if (verb == w.confirmPaste)
    actAndClose_(w.pasteOk, &w.doPaste, replies);
  else if (verb == w.cancelPaste)
    actAndClose_(w.pasteCancel, nullptr, replies);
  else if (verb == w.confirmRevert)
    actAndClose_(w.revertOk, &w.doRevert, replies);
  else if (verb == w.cancelRevert)
    actAndClose_(w.revertCancel, nullptr, replies);
  else if (verb == w.back)
    changeMenuPage(w.out);
}
}  // namespace bl
