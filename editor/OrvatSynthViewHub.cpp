// The editor view's message hub, its key actions and popup moves, and the
// MTS-ESP note. Main thread only, inside the frame step.

#include <cmath>
#include <string>

#include "KTProcessorUtils.h"
#include "KTWidgetUtils.h"
#include "OrvatSynthView.h"
#include "OrvatTheme.h"
#include "OrvatVersion.h"

namespace orvat
{
namespace
{
using bl::hash;
using bl::Message;
using bl::Path;
using bl::Symbol;
using bl::TextFragment;
using bl::Value;

// These words are built from compile-time hashes alone and serve for comparing path elements.
// Their text is not to be read from them: the addresses sent on are built from the registered
// paths below.
constexpr Symbol kViewWord = Symbol::fromHash(hash("view"));
constexpr Symbol kPatcherWord = Symbol::fromHash(hash("patcher"));
constexpr Symbol kStarWord = Symbol::fromHash(hash("*"));
constexpr Symbol kLockWord = Symbol::fromHash(hash("lock"));
constexpr Symbol kGuiWord = Symbol::fromHash(hash("gui"));
constexpr Symbol kLearnWord = Symbol::fromHash(hash("learn"));
constexpr Symbol kSourceWord = Symbol::fromHash(hash("source"));
constexpr Symbol kLearnableCategory = Symbol::fromHash(hash("learnable"));

namespace widget
{
// Names under which the panel builders and the rest of the editor add their widgets. Each lookup
// here tests for a missing widget, so renaming one on one side only makes its messages vanish
// without an error.
const Path undo("undo");
const Path patcher("patcher");
const Path seqValues("seq-values");
const Path inputScale("input-scale");
const Path file("file");
const Path messagePopup("message_popup");
}  // namespace widget

namespace key
{
const Path param("param");
const Path locked("locked");
const Path state("state");
const Path visible("visible");
const Path triggerPopup("trigger_popup");
const Path moveCategory("move_category");
const Path theme("theme");
const Path drawDialNumbers("draw_dial_numbers");
const Path reverseDialScroll("reverse_dial_scroll");
}  // namespace key

const Path kMtsEspParam("input/mts_esp");
const Path kSeqHostParam("seq/host");
const Path kScaleFileParam("scale_file");

const Path kSetLock("do/set_lock");
const Path kFill("do/fill");
const Path kSetMessage("set_prop/message");
const Path kOverride("do/override");
const Path kDeleteSelected("do/delete_selected");
const Path kUndoGesture("do/undo_gesture");
const Path kRedoGesture("do/redo_gesture");
const Path kMoveNext("do/move_popup_next");
const Path kMovePrevious("do/move_popup_previous");
const Path kMoveOut("do/move_out");
const Path kKey("do/key");
const Path kSetState("set_prop/state");

// What the message popup opens beside when no widget asked for it: the
// middle of the 10 x 7 editor.
constexpr float kCentreTarget[4] = {4.75f, 3.25f, 0.5f, 0.5f};

// Copies the elements from index first on, so "view/do/undo" with 1 gives "do/undo". A path of
// first elements or fewer gives an empty path, which callers must expect.
Path pathWithout(const Path& path, std::size_t first)
{
  Path rest;
  for (std::size_t i = first; i < path.getSize(); ++i) rest.push_back(path[i]);
  return rest;
}

// An integer passes through as it is. Other values are rounded, not cut, so 1.9999 still selects
// theme 2; handleParam_ stores the theme as a float, and it comes back from the store as one.
int themeNumber(const Value& theme)
{
  if (theme.getType() == Value::kIntType) return theme.getIntValue();
  return static_cast<int>(std::lround(theme.getFloatValue()));
}

// The search may begin at position 0 only, so a prefix found later in the text does not count:
// "num_7" passes for "num_", "my_num_7" does not.
bool startsWith(const TextFragment& text, const char* prefix)
{
  const std::string t(text.getText(), text.lengthInBytes());
  return t.rfind(prefix, 0) == 0;
}
}  // namespace

// The popup calls take a processor by reference, so an editor without one lends them its own
// member instead of a null pointer. The result must not outlive the view or its processor.
const bl::SignalProcessor& OrvatSynthView::processorOrNone_() const
{
  if (processor) return *processor;
  return noProcessor_;
}

// -------------------------------------------------------------------- hub

void OrvatSynthView::onMessage(Message message)
{
  // One leading "view" is dropped, so "view/do/undo" is treated like "do/undo". A bare "view"
  // leaves an empty address, which is why emptiness is tested again below.
  if (!message.address.empty() && message.address[0] == kViewWord) message.address = pathWithout(message.address, 1);
  if (!message.address.empty())
  {
    const Symbol head = message.address[0];
    if (head == bl::kDoWord)
    {
      if (handleAction_(message)) return;
    }
    else if (head == kPatcherWord)
    {
      // The patcher gets the address without its first word, with value and flags kept. Such a
      // message ends here even when there is no patcher widget, so the base class does not see it.
      if (bl::Widget* patcher = getWidgets().find(widget::patcher).get())
        patcher->handleMessage(Message(pathWithout(message.address, 1), message.value, message.flags), nullptr);
      return;
    }
    else if (head == bl::kSetParamWord)
    {
      // handleParam_ takes the message by reference and may put a real parameter in place of "*",
      // so what goes on to the base class can differ from what came in.
      if (!handleParam_(message)) return;
    }
  }
  CLAPView::onMessage(std::move(message));
}

// The verbs of "do/<verb>"; false for a verb to pass on.
bool OrvatSynthView::handleAction_(const Message& message)
{
  const Path& address = message.address;
  if (address.getSize() < 2) return false;
  const Symbol verb = address[1];
  const bl::View& root = getRootView();
  // The cases are compile-time hashes, so two verbs whose hashes collided would not compile. True
  // means the verb ends here, even if the widget or processor it needs is absent.
  switch (verb.getHash())
  {
    case hash("set_popup_widget"): popups.setPopupWidget(bl::runtimePath(message.value.getTextValue())); return true;
    case hash("set_popup_prop"):
      popups.bufferPopupProp(address.getSize() >= 3 ? address[2] : Symbol(), message.value);
      return true;
    case hash("request_popup"):
      popups.handleRequestForPopup(root, processorOrNone_(), message.value.getBoolValue());
      return true;
    case hash("cancel_popup"): popups.cancelPopupRequest(root); return true;
    case hash("popup_closed"):
      if (processor) processor->stopLearn();
      popups.handlePopupClose(root, processorOrNone_());
      return true;
    case hash("popup_moved"):
      // The call stands first in the condition so that the move is carried out without a processor
      // too. Learning then starts on targetParam as it stands after the move; moveActivePopup has
      // stopped it for the parameter left behind.
      if (popups.handlePopupMoved(root, processorOrNone_()) == kLearnableCategory && processor)
        processor->startLearn(popups.targetParam);
      return true;
    case hash("move_popup_next"): moveActivePopup(1); return true;
    case hash("move_popup_previous"): moveActivePopup(-1); return true;
    case hash("start_learn"):
      if (processor && !popups.targetParam.empty()) processor->startLearn(popups.targetParam);
      return true;
    case hash("stop_learn"):
      if (processor) processor->stopLearn();
      return true;
    case hash("history_state"):
    case hash("history_push"):
    case hash("history_pop"):
    case hash("history_redo"):
    case hash("history_mark"):
      if (bl::Widget* undo = getWidgets().find(widget::undo).get()) undo->handleMessage(message, nullptr);
      return true;
    case hash("update_collection"): updateCollection(bl::runtimePath(message.value.getTextValue())); return true;
    case hash("update_mts_popup"): updateMTSPopup(); return true;
    case hash("scale_popup"): prepareMTSPopup_(); return true;
    case hash("display_version"): popups.queueWidgetMessage(Message(kSetMessage, Value(versionText()))); return true;
    case hash("seq_fill"):
      if (bl::Widget* values = getWidgets().find(widget::seqValues).get())
      {
        bl::MessageList replies;
        // "do/seq_fill/<x>" reaches the slider row as "do/fill/<x>". Its replies are collected
        // first and then sent through onMessage, so changes it asks for take the same route as
        // those from other controls.
        values->handleMessage(Message(Path(kFill, pathWithout(address, 2))), &replies);
        for (Message& reply : replies) onMessage(std::move(reply));
      }
      return true;
    case hash("copy_to_clipboard"):
      if (processor) bl::copyPatchToClipboard(*processor);
      return true;
    case hash("save_as"): startSaveAs_(); return true;
    // Failures the user must hear of: a preset the processor could not
    // write, a dialog that could not be shown.
    case hash("save_failed"):
      showMessage(TextFragment("Could not save ", message.value.getTextValue(), "."), "error");
      return true;
    case hash("file_dialog_unavailable"): showMessage(message.value.getTextValue(), "error"); return true;
    default: return false;
  }
}

// "set_param/<P>": false when the message is not to be passed on.
bool OrvatSynthView::handleParam_(Message& message)
{
  Path param = pathWithout(message.address, 1);
  if (!param.empty() && param[0] == kStarWord && !popups.targetParam.empty())
  {
    param = Path(popups.targetParam, pathWithout(param, 1));
    Path address;
    address.push_back(bl::kSetParamWord);
    message.address = Path(address, param);
  }
  if (param.empty()) return true;
  const bool fromProcessor = (message.flags & bl::kMsgFromController) != 0;

  if (bl::last(param) == kLockWord)
  {
    const Path base = bl::butLast(param);
    if (!fromProcessor)
    {
      // A lock set in the editor is only a request: it goes to the controller as "do/set_lock/<P>"
      // and the widgets stay as they are. They change when the lock arrives flagged as coming from
      // the controller, in the steps below.
      if (controllerFunction_) controllerFunction_(Message(Path(kSetLock, base), message.value, 0));
      return false;
    }
    const Value locked(message.value.getFloatValue() > 0.5f ? 1 : 0);
    if (const auto* node = paramsToWidgets_.getNode(base))
    {
      const bl::HashPath baseHashes = bl::hashOnlyPath(base);
      for (bl::Widget* w : node->getValue())
      {
        const TextFragment text = w->getTextProperty(key::param);
        // The node's list is narrowed to widgets whose own "param" is the locked one. Both paths
        // are compared as hashes.
        if (bl::hashOnlyPath(text.getText()) == baseHashes) w->properties[key::locked] = locked;
      }
    }
    rootView_->setDirty(true);
    return true;
  }

  if (param == kMtsEspParam)
  {
    if (bl::Widget* chooser = getWidgets().find(widget::inputScale).get())
    {
      const bool on = message.value.getFloatValue() > 0.5f;
      // While MTS-ESP is on, the scale chooser shows that word instead of its scale; an empty
      // value takes the override away. The message still goes on, so the parameter's own widgets
      // follow.
      chooser->handleMessage(Message(kOverride, on ? Value("MTS-ESP") : Value()), nullptr);
    }
    return true;
  }
  if (param == kSeqHostParam)
  {
    setSeqClockDial(message.value.getFloatValue() > 0.5f);
    return true;
  }
  if (param[0] == kGuiWord)
  {
    auto& drawing = drawingProperties_.properties;
    // A bare "gui" yields 0 instead of reading past the end of the path, and falls to the default
    // case.
    switch (param.getSize() > 1 ? param[1].getHash() : 0)
    {
      case hash("theme"):
        drawing[key::theme] = message.value;
        applyTheme(message.value);
        break;
      case hash("numbers"): drawing[key::drawDialNumbers] = message.value; break;
      case hash("scroll"): drawing[key::reverseDialScroll] = message.value; break;
      case hash("animation"): setAnimationLevel(message.value.getIntValue()); break;
      default: break;
    }
    rootView_->setDirty(true);
    if (fromProcessor) return true;
    // Display settings are the editor's own: never undone, and no host
    // parameter (the host hears of them as a changed state).
    if (processor && processor->params.getDescription(param))
      processor->setParameterFromEditor(param, Value(message.value.getFloatValue()));
    return false;
  }
  const std::size_t n = param.getSize();
  // Matches "<P>/learn/source". The length test must come before the indexing: n is unsigned, so n
  // - 2 would wrap round for a shorter path.
  if (processor && n >= 2 && param[n - 2] == kLearnWord && param[n - 1] == kSourceWord)
  {
    // Whatever its flags: the processor's controller map follows the store.
    // A preset's echo brings back what the store holds; handing the store
    // to the audio thread again for each of those would dominate the frame.
    const Value source(message.value.getFloatValue());
    if (processor->params.getRealValueAtPath(param) != source)
    {
      if (fromProcessor)
        processor->setParameter(param, source);
      else
        processor->setParameterFromEditor(param, source);
    }
    // Raised after the store has been changed, and with release order, so a thread that reads the
    // flag with acquire order also sees the writes made before it. It is raised even when the
    // value was already the same.
    processor->rebuildMIDIMappings.store(true, std::memory_order_release);
    return false;
  }
  return true;
}

void OrvatSynthView::applyTheme(const Value& theme)
{
  applyOrvatTheme(drawingProperties_, themeNumber(theme));
  rootView_->setDirty(true);
}

// Gives the versioned name with the format and architecture in brackets, as in "(VST3, x86_64)". A
// format number outside 1 to 4 reads as CLAP.
TextFragment OrvatSynthView::versionText() const
{
  const char* format = "CLAP";
  switch (pluginFormat)
  {
    case 1: format = "AU"; break;
    case 2: format = "AUv3"; break;
    case 3: format = "VST3"; break;
    case 4: format = "AAX"; break;
    default: break;
  }
  return TextFragment(TextFragment(kVersionedName, " (", format), ", x86_64)");
}

void OrvatSynthView::showMessage(const TextFragment& text, const char* colorKey)
{
  // Shown already: the new text replaces the old (asked for again, the
  // popup would close instead).
  if (popups.activePopup == widget::messagePopup)
  {
    // If the popup counts as active but its widget cannot be found, control falls through to the
    // request below.
    if (bl::Widget* shown = getWidgets().find(widget::messagePopup).get())
    {
      shown->handleMessage(Message(Path("set_prop/text_color"), Value(colorKey)), nullptr);
      shown->handleMessage(Message(kSetMessage, Value(text)), nullptr);
      return;
    }
  }
  popups.setPopupWidget(widget::messagePopup);
  // The popup opens beside the file widget, or beside the centre target: 4.75 + 0.5 / 2 = 5 and
  // 3.25 + 0.5 / 2 = 3.5, the middle of the editor. Bounds, colour and text are gathered first;
  // the request at the end opens the popup with them.
  const bl::Widget* file = getWidgets().find(widget::file).get();
  popups.bufferPopupProp(Symbol("target_bounds"),
                         file ? file->getBounds().toValue()
                              : Value({kCentreTarget[0], kCentreTarget[1], kCentreTarget[2], kCentreTarget[3]}));
  popups.bufferPopupProp(Symbol("text_color"), Value(colorKey));
  popups.queueWidgetMessage(Message(kSetMessage, Value(text)));
  popups.handleRequestForPopup(getRootView(), processorOrNone_(), true);
}

// ------------------------------------------------------------ key actions

int OrvatSynthView::doKeyAction(Symbol action)
{
  // Undo, redo and delete act at once and return 0. Moves and number keys go to the open popup,
  // and what it returns is handed back to the caller.
  switch (action.getHash())
  {
    case hash("undo"):
      if (controllerFunction_) controllerFunction_(Message(kUndoGesture));
      return 0;
    case hash("redo"):
      if (controllerFunction_) controllerFunction_(Message(kRedoGesture));
      return 0;
    case hash("delete"):
      if (bl::Widget* patcher = getWidgets().find(widget::patcher).get())
        patcher->handleMessage(Message(kDeleteSelected), nullptr);
      return 0;
    case hash("move_left"): return sendKeyActionToActivePopup(Message(kMovePrevious));
    case hash("move_right"): return sendKeyActionToActivePopup(Message(kMoveNext));
    case hash("move_out"): return sendKeyActionToActivePopup(Message(kMoveOut));
    default: break;
  }
  // A symbol never registered reads "?", so it is never a number key.
  const TextFragment& text = action.getTextFragment();
  static constexpr const char* kNumberPrefix = "num_";
  if (!startsWith(text, kNumberPrefix)) return 0;
  // The 4 is the length of kNumberPrefix and must change with it. "num_7" leaves "7" and is sent
  // as "do/key/7".
  const std::string key(text.getText() + 4, text.lengthInBytes() - 4);
  Path address = kKey;
  address.push_back(Symbol(key.c_str()));
  return sendKeyActionToActivePopup(Message(address));
}

int OrvatSynthView::sendKeyActionToActivePopup(Message message)
{
  bl::Widget* popup = popups.findActivePopup(getRootView());
  if (!popup) return 0;
  return sendKeyActionMessage(*popup, std::move(message));
}

void OrvatSynthView::moveActivePopup(int direction)
{
  bl::Widget* popup = popups.findActivePopup(getRootView());
  if (!popup) return;
  const Symbol category =
      popup->hasProperty(key::moveCategory) ? Symbol(popup->getTextProperty(key::moveCategory)) : Symbol("any");
  // Learning stops before the popup leaves its parameter, so a controller moved meanwhile is not
  // tied to the old one. The "popup_moved" verb starts it again on the new target.
  if (category == kLearnableCategory && processor) processor->stopLearn();
  popups.movePopup(getRootView(), processorOrNone_(), direction, category);
}

// -------------------------------------------------------------- MTS-ESP note

TextFragment OrvatSynthView::mtsPopupText() const
{
  if (!processor) return TextFragment();
  if (!processor->mtsSourceConnected()) return TextFragment("MTS-ESP is on. Waiting for a server.");
  return TextFragment("MTS-ESP is active. Current scale: ", processor->mtsScaleName().c_str(), ".");
}

// The scale chooser sends "do/scale_popup" when it asks for its popup. With MTS-ESP on, the
// buffered request is turned from the scale tree to the message popup; otherwise it is left alone.
// Nothing is opened here.
void OrvatSynthView::prepareMTSPopup_()
{
  if (!processor || processor->params.getRealValueAtPath(kMtsEspParam).getFloatValue() <= 0.5f) return;
  popups.requestBuffer.popupPath = widget::messagePopup;
  // An empty value takes the place of the size the chooser gives for its scale tree, which would
  // not suit a short note.
  popups.bufferPopupProp(Symbol("popup_size"), Value());
  popups.bufferPopupProp(Symbol("text_color"), Value("ink"));
  popups.bufferPopupProp(Symbol("modal_param"), Value("scale_file"));
  popups.queueWidgetMessage(Message(kSetMessage, Value(mtsPopupText())));
}

void OrvatSynthView::updateMTSPopup()
{
  // The message popup also carries the texts of showMessage. The target parameter tells the scale
  // note apart, so a failure message on show is not overwritten.
  if (!processor || popups.activePopup != widget::messagePopup || popups.targetParam != kScaleFileParam) return;
  bl::Widget* note = getWidgets().find(widget::messagePopup).get();
  if (!note) return;
  const Symbol state(note->getTextProperty(key::state));
  // A note that is closing or closed keeps its text; it is refreshed only while on its way open or
  // open.
  if (state != Symbol("pre_open") && state != Symbol("opening") && state != Symbol("open")) return;
  note->handleMessage(Message(kSetMessage, Value(mtsPopupText())), nullptr);
}
}  // namespace orvat
