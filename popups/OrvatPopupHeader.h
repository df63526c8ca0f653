#pragma once

#include "BLPath.h"
#include "BLPopup.h"
#include "BLSymbol.h"
#include "KTMath2D.h"
#include "KTView.h"

// The settings popup of the editor's header, and the module-popup core that
// it shares with the input and output popups.
//
// Main thread only: made by the editor view, sent messages, stepped and
// drawn inside its frame step and message handling.

namespace bl
{
// The popup core as the settings, input and output popups carry it: a 2 × 2
// hold square, the target put in place of "*" in the children's messages,
// children laid out again in pixels only when the editor's size changed, a
// shadow under the panel. A close asked of a popup that is closed (or whose
// wait was cancelled) is ignored, as in every popup: it would replay the
// closing and report "do/popup_closed" a second time, and the editor clears
// a MIDI learn in progress on each report.
//
// Messages: "do/close" (then "closing", answered "ack"), "do/back" (one page
// back), "do/move_out" (the Escape key: one page back, or closing on the
// home page, as in every popup; "busy" while the popup cannot serve it),
// "do/update_paths" (the page-button rule), the core's "set_prop" names; only
// the second word of a "do" or "set_prop" address counts. "set_param" and
// messages with a head word other than "do" or "set_prop" are passed up
// unchanged.
class ModulePopup : public Popup
{
 public:
  // The texts of list choosers and of the captions under controls, grid units.
  static constexpr float kChooserTextSize = 0.28305f;
  static constexpr float kCaptionTextSize = 0.17f;

  ModulePopup(Collection widgets, const WidgetProperties& properties, Rect contentSize);
  ~ModulePopup() override;

  // For every widget whose "param" reads "change_menu/menu/…": enabled when
  // the page it names holds a widget with a "param" that is not disabled.
  void updatePageButtons();

  // A 1 × 0.25 caption strip resting on the bottom edge of r, centred on it.
  static Rect captionUnder(Rect r);

  // Set by every layout, read and cleared by the next frame step, main thread.
  bool layoutPending{false};
  Vec2 lastViewSize;  // pixels, at the last resize of the children

 protected:
  void handlePopupMessage_(const Message& message, MessageList* replies) override;
  void beginFrame_(int elapsedMs, const DrawContext& dc) override;
  void filterChildMessages_(MessageList& messages) override { _insertTargetParameter(messages); }

  // A list chooser for the parameter, then its caption.
  void addChooser_(const char* path, const char* param, const char* caption);
  // A caption, placed by the layout.
  void addCaption_(const char* path, const char* text);
  void place_(const Path& path, Rect bounds);
  // "menu" and each page the whole content, from the origin; that rectangle.
  Rect placeMenu_(Rect content);
  // The caption of the control at path (its path followed by "_label").
  void placeCaptionOf_(const char* controlPath);
  // The title bar for a content width, then the layout flag.
  void finishLayout_(float width);
};

// The settings popup ("header_popup", opened from the header's "more"
// button): the page "GUI" (choosers for dial numbers, dial scroll, the
// animation level and the theme, and "save as defaults", which flashes and
// sends "do/save_gui_defaults" up while the popup stays open) and the page
// "system" (voice nap, and the dots of the voices awake, fed from the
// processor's "voice_awake" signal). The choosers' "set_param" messages go
// up to the editor view, which applies the display settings and passes them
// to the processor.
class OrvatPopupHeader : public ModulePopup
{
 public:
  static constexpr Rect kPopupMenuSize{0, 0, 2.25f, 2.875f};

  OrvatPopupHeader(Collection widgets, const WidgetProperties& properties);
  ~OrvatPopupHeader() override;

  // Every child placed for the content's size (its position is not used).
  void resizeSubviews(Rect content) override;

 protected:
  void handleDoMessage_(const Message& message, MessageList* replies) override;
};
}  // namespace bl
