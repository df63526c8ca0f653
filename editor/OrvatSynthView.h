#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <numbers>
#include <span>
#include <utility>
#include <vector>

#include "BLPath.h"
#include "BLText.h"
#include "BLTextUtils.h"
#include "BLValue.h"
#include "BXPopupUtils.h"
#include "KTCLAPView.h"
#include "KTFiles.h"
#include "KTMath2D.h"
#include "KTView.h"
#include "OrvatPatchBay.h"
#include "OrvatSynth.h"
#include "VG.h"

namespace orvat
{
// Bytes the program carries, loaded into the drawing resources under a key.
struct EmbeddedResource
{
  const char* key;
  const unsigned char* bytes;  // zero-terminated after size bytes (EmbedResources.cmake)
  std::size_t size;
};

// Widens a widget placed by a panel 0.08 grid units to the right while its
// drawn dial stays put: "bounds" width + 0.08, "center_adjust" x − 0.04
// (from (0, 0) when it has none).
void growRightEdge(bl::Widget& widget);

// Where "save as" starts, from the current preset's path relative to the
// presets folder ("current_patch"): its folder and its file name without the
// extension; for no preset, or a name that is only an extension, the empty
// folder and "new_preset".
std::pair<bl::TextPath, bl::TextFragment> presetSaveStart(const bl::TextFragment& currentPreset);

// The plug-in's editor: a 10 x 7 grid of 80-point units (40 to 240), fixed
// ratio, so 800 x 560 at display scale 1. It loads the embedded fonts,
// pictures and icons, applies a colour theme, builds the header, the
// patch-cord strip, the popups and the resizer and binds them to the
// processor's parameters and signals. Every frame it offers the parameter
// popup the controller MIDI learn captured, switches number-entry keys on
// while the open popup enters a number, and hands the published signals to
// their widgets (CLAPView).
//
// Main thread only. From the audio thread it reads the captured controller
// (OrvatSynth::learnedController, taken by an atomic exchange with 0) and
// the published-signal rings (CLAPView).
class OrvatSynthView : public bl::CLAPView<OrvatSynth>
{
 public:
  // Layout constants, grid units. Of a Rect only width and height count.
  static constexpr bl::Rect moduleOutputRect{0, 0, 0.27f, 0.27f};
  static constexpr float moduleOutputSize = 0.12f;
  static constexpr bl::Rect patcherInputRect{0, 0, 0.17f, 0.17f};
  static constexpr bl::Rect moreButtonRect{0, 0, 0.375f, 0.375f};
  static constexpr bl::Rect trigOutputRect{0, 0, 0.1f, 0.1f};
  static constexpr float arrowheadWidth = 0.05f;
  static constexpr float arrowheadSize = 0.075f;
  static constexpr float menuTextSize = 0.17f;
  static constexpr float separatorWidth = 1.0f / 48.0f;
  static constexpr float lightLineWidth = 1.0f / 96.0f;
  static constexpr bl::Rect controlLabelRect{0, 0, 0.5f, 0.125f};
  static constexpr float controlLabelTextSize = 0.125f;
  static constexpr bl::Vec2 controlLabelOffset{0, 0.06f};
  static constexpr float smallLabelTextSize = 0.09f;
  static constexpr float sectionLabelHeight = 0.25f;
  static constexpr float sectionLabelInset = 0.07f;
  static constexpr float labelClearance = 0.038f;
  static constexpr float labelArrowAdjust = -0.0025f;
  static constexpr float dialTextSize = 0.5f;
  static constexpr bl::Rect menuRect{0, 0, 0.46f, 0.424f};
  static constexpr bl::Rect xSmallDialRect{0, 0, 0.46f, 0.424f};
  static constexpr float xSmallDialSize = 0.15f;
  static constexpr float xSmallDialTextSize = 0.5f;
  static constexpr bl::Rect smallDialRect{0, 0, 0.46f, 0.484f};
  static constexpr float smallDialSize = 0.185f;
  static constexpr float smallDialDrop = 0.03f;
  static constexpr float smallDialMargin = 0.0f;
  static constexpr bl::Vec2 smallDialCenterAdjust{0, 0.01f};
  static constexpr float labelArrowGap = 0.03125f;
  static constexpr float stripLineGap = 1.0f / 24.0f;
  static constexpr float stripLineInset = 1.0f / 32.0f;
  static constexpr float levelLineOffset = 0.09375f;
  static constexpr bl::Rect mediumDialRect{0, 0, 0.5f, 0.549f};
  static constexpr float mediumDialSize = 0.25f;
  static constexpr bl::Vec2 mediumDialCenterAdjust{0, 0.02f};
  static constexpr bl::Rect largeDialRect{0, 0, 0.625f, 0.674f};
  static constexpr float largeDialSize = 0.33f;
  static constexpr bl::Vec2 largeDialCenterAdjust{0, 0.04f};
  static constexpr bl::Rect xLargeDialRect{0, 0, 0.875f, 0.924f};
  static constexpr float xLargeDialSize = 0.475f;
  static constexpr bl::Vec2 xLargeDialCenterAdjust{0, 0.04f};
  static constexpr float dialLineRadius = 0.75f;
  static constexpr float dialLineGap = 0.05f;
  static constexpr float outputRowHeight = 0.375f;
  static constexpr float wetDryLabelGap = 0.08f;
  static constexpr float filterRowY = 1.75f;
  static constexpr bl::Rect toggleButtonRect{0, 0, 0.46f, 0.424f};
  static constexpr float toggleButtonSize = 0.125f;
  static constexpr float menuMargin = 0.075f;
  static constexpr float menuItemHeight = 0.140625f;
  static constexpr float seqRow1Y = 1.7f;
  static constexpr float seqRow2Y = 1.42f;
  static constexpr float seqRow3Y = 1.2f;
  static constexpr float displayTop = 0.375f;
  static constexpr float seqDisplayGap = 0.1f;
  static constexpr float displayBottom = 1.2703124f;
  static constexpr float envDisplayExtra = 0.0625f;
  static constexpr bl::Vec2 menuOffset{0, 0.04f};

  // Module areas of the grid.
  static constexpr bl::Rect kHeaderRect{0, 0, 10, 0.5f};
  static constexpr bl::Rect kInputRect{0, 0.5f, 1, 2.5f};
  static constexpr bl::Rect kSeqRect{1, 0.5f, 3, 2.5f};
  static constexpr bl::Rect kLfoRect{4, 0.5f, 1, 2.5f};
  static constexpr bl::Rect kEnv1Rect{5, 0.5f, 2.5f, 2.5f};
  static constexpr bl::Rect kEnv2Rect{7.5f, 0.5f, 2.5f, 2.5f};
  static constexpr bl::Rect kPatcherRect{0, 3, 10, 1.5f};
  static constexpr bl::Rect kOscRect{0, 4.5f, 3, 2.5f};
  static constexpr bl::Rect kGateRect{3, 4.5f, 1, 2.5f};
  static constexpr bl::Rect kDelayRect{4, 4.5f, 3, 2.5f};
  static constexpr bl::Rect kFilterRect{7, 4.5f, 1.5f, 2.5f};
  static constexpr bl::Rect kOutputRect{8.5f, 4.5f, 1.5f, 2.5f};

  // The widgets' own names for the popups and the resizer.
  static constexpr const char* kParamPopup = "param_popup";
  static constexpr const char* kResizer = "resizer";

  // What the editor embeds, by resource key.
  static const std::vector<EmbeddedResource>& embeddedFonts();
  static const std::vector<EmbeddedResource>& embeddedPictures();
  static const std::vector<EmbeddedResource>& embeddedIcons();

  // The parameter popup's order of parameters, 88 paths.
  static const std::vector<bl::Path>& popupNavigationOrder();

  // processor: not owned; may be null (then no learn capture, no signals,
  // no parameter lists).
  explicit OrvatSynthView(OrvatSynth* processor);
  ~OrvatSynthView() override;

  // ---- Resources and drawing defaults

  // With a null context nothing. Otherwise all animations on, the classic
  // theme, the drawing defaults, then the fonts (all under the face name
  // "KT_sans", told apart by their handles), the pictures and the icons,
  // each replacing the record of the same key.
  void initializeResources(NVGcontext* vg) override;
  // "anim_lfos" (level > 0), "anim_signals" (≥ 2) and "bounce_popups" (≥ 3),
  // each an int 0 or 1; the levels of "gui/animation".
  void setAnimationLevel(int level);
  // One record per key; a font that does not load keeps handle −1, a picture
  // handle 0 and size −1 x −1, an icon no image and size 0 x 0. The rest
  // loads all the same.
  void loadFonts(NVGcontext* vg, std::span<const EmbeddedResource> fonts);
  void loadPictures(NVGcontext* vg, std::span<const EmbeddedResource> pictures);
  void loadIcons(NVGcontext* vg, std::span<const EmbeddedResource> icons);

  // ---- Layout and binding

  void makeWidgets() override;
  void makeHeaderWidgets(const bl::Rect& area);
  void makePatcherWidgets(const bl::Rect& area);
  // The module panels (OrvatSynthViewPanels.cpp), each placed at offsets
  // from its module rectangle.
  void makeInputWidgets(const bl::Rect& area);
  void makeSeqWidgets(const bl::Rect& area);
  void makeLfoWidgets(const bl::Rect& area);
  void makeEnv1Widgets(const bl::Rect& area);
  void makeEnv2Widgets(const bl::Rect& area);
  void makeOscWidgets(const bl::Rect& area);
  void makeGateWidgets(const bl::Rect& area);
  void makeDelayWidgets(const bl::Rect& area);
  void makeFilterWidgets(const bl::Rect& area);
  void makeOutputWidgets(const bl::Rect& area);
  // Shows the sequencer's ratio dial and label (hostSync) or its rate dial
  // and label, each pair with its popup trigger; nothing before the panel
  // exists.
  void setSeqClockDial(bool hostSync);
  // The arrows from the repeat, decay and release inputs up to their dials
  // (the decay line broken between the lower-row dials); the functions give
  // stage i's dial centre and input point.
  void addEnvTopRowArrows(const std::function<bl::Vec2(int)>& dialPoint,
                          const std::function<bl::Vec2(int)>& outputPoint);
  // The oscillator panel's seven guide lines, relative to the module's
  // corner, for a module of height h.
  static std::vector<std::vector<bl::Vec2>> oscLines(float h);
  // Joins the jacks to their patch-cord widget by number and gives each
  // widget of a parameter with a popup its trigger, the side its popup
  // floats on, and the names of its meter and scope signals.
  void setupWidgets();

  // ---- Frame

  // Offers the parameter popup a controller captured by MIDI learn, sets the
  // number-entry mode from the active popup, then CLAPView's frame.
  void animate(NVGcontext* vg) override;
  // A press closes the open popup when it falls outside it.
  void onGUIEvent(const bl::GUIEvent& event) override;

  // ---- Message hub, key actions and popup moves (OrvatSynthViewHub.cpp)

  // Every message of a frame: the editor's own vocabulary ("view/…",
  // "do/<verb>", "patcher/…", the "set_param" messages that need more than a
  // widget update); everything else goes on to CLAPView.
  void onMessage(bl::Message message) override;
  // Undo and redo to the processor, delete to the patch-cord strip, arrows,
  // escape and number keys to the open popup; 1 when that popup is busy.
  int doKeyAction(bl::Symbol action) override;
  int sendKeyActionToActivePopup(bl::Message message);
  // Moves the open parameter popup to the next (+1) or previous (−1)
  // parameter of its category, ending MIDI learn for a learn page.
  void moveActivePopup(int direction);
  // The theme number of a value (an int as it is, a float rounded half away
  // from zero), applied to the drawing properties; everything redrawn.
  void applyTheme(const bl::Value& theme);
  // The name and version, the plug-in format and the processor, as
  // "Orvat 2.0.3 (CLAP, x86_64)".
  bl::TextFragment versionText() const;
  // The MTS-ESP note: whether a source is connected and its scale.
  bl::TextFragment mtsPopupText() const;
  // Refreshes the note while it is shown.
  void updateMTSPopup();
  // Opens the message popup with a text in a theme colour ("ink", "error").
  void showMessage(const bl::TextFragment& text, const char* colorKey);

  // ---- Collections, display settings and saving as (OrvatSynthViewFiles.cpp)

  // Shows every widget, scans the preset and scale folders for the browsers
  // and applies the processor's display settings.
  void prepareToDraw() override;
  static bl::TextPath presetsFolder();
  static bl::TextPath scalesFolder();

  // The save dialog: start folder, proposed name, filter; the chosen file or
  // the empty path. Runs on the dialog's own thread, so it may only use what
  // it is given. Empty: bl::FileDialog::getFilePathForSave.
  using SaveDialog = std::function<bl::TextPath(const bl::TextPath& folder, const bl::TextFragment& name,
                                                const bl::TextFragment& filter)>;
  SaveDialog saveDialog;

  // ---- Panel-building helpers (grid units)

  // A theme colour key "…_color" as the key of its cord colour
  // "…_cord_color"; the undefined value for anything else.
  static bl::Value cordColorKey(const bl::Value& colorKey);

  // Decorations, in the background collection under generated names.
  void addSeparator(bl::Vec2 a, bl::Vec2 b);
  void addSeparatorLight(bl::Vec2 a, bl::Vec2 b);
  void addLineLight(const std::vector<bl::Vec2>& points, bool arrowheadAtEnd);
  void addArrowDownToLabel(bl::Vec2 p, float labelY);
  void addSectionLabel(const bl::TextFragment& title, const bl::Rect& module, bool atBottom);
  // Named by name, or generated when name is empty. Returns the label's slot.
  const std::unique_ptr<bl::Widget>& addControlLabel(const bl::TextFragment& text, bl::Vec2 p,
                                                     const bl::TextFragment& name = bl::TextFragment());
  void addSmallLabel(const bl::TextFragment& text, bl::Vec2 p);

  // Dials of five sizes centred on p (the small one 0.03 below it), in the
  // widget collection under name.
  void addXSmallDial(const bl::TextFragment& name, const bl::TextFragment& param, bl::Vec2 p, const bl::Value& color,
                     const bl::Value& indicator, int ticks);
  void addSmallDial(const bl::TextFragment& name, const bl::TextFragment& param, bl::Vec2 p, const bl::Value& color,
                    const bl::Value& indicator, int ticks);
  void addMediumDial(const bl::TextFragment& name, const bl::TextFragment& param, bl::Vec2 p, const bl::Value& color,
                     const bl::Value& indicator, int ticks);
  void addLargeDial(const bl::TextFragment& name, const bl::TextFragment& param, bl::Vec2 p, const bl::Value& color,
                    const bl::Value& indicator, int ticks);
  void addXLargeDial(const bl::TextFragment& name, const bl::TextFragment& param, bl::Vec2 p, const bl::Value& color,
                     const bl::Value& indicator, int ticks);

  // Jacks and bipolar dials, named by the parameter path with "/" → "-".
  void addPatcherInput(const bl::TextFragment& name, int jack, bl::Vec2 p, bl::Vec2 offset, const bl::Value& color,
                       const bl::Value& indicator);
  void addPatcherTrigOutput(const bl::TextFragment& param, bl::Vec2 p, const bl::Value& color, int jack);
  void addAttenuverter(const bl::TextFragment& param, bl::Vec2 c, const bl::Value& color, const bl::Value& indicator);
  void addModuleSignalOutput(const bl::TextFragment& param, bl::Vec2 c, const bl::Value& color,
                             const bl::Value& indicator);
  void addPatcherDialOutput(const bl::TextFragment& param, bl::Vec2 c, const bl::Value& color,
                            const bl::Value& indicator, int jack);
  // The same, placed by destination: the dial's amount path and the jack come
  // from the patch bay's row. A trigger jack is named "<module>/trig_p" after
  // its destination's module; a dial's destination must have an amount.
  void addPatcherTrigOutput(PatchDestination destination, bl::Vec2 p, const bl::Value& color);
  void addPatcherDialOutput(PatchDestination destination, bl::Vec2 c, const bl::Value& color,
                            const bl::Value& indicator);

  // ---- Members

  bl::PopupsLayer popups;
  // Names the decorations added without a name: "A", "B", … "Z", "BA", …
  bl::textUtils::NameMaker widgetNames;

 private:
  struct DialSize;
  void addDial_(const DialSize& size, const bl::TextFragment& name, const bl::TextFragment& param, bl::Vec2 p,
                const bl::Value& color, const bl::Value& indicator, int ticks);
  bl::Widget* addBipolarDial_(const bl::TextFragment& param, bl::Vec2 c, const bl::Value& color,
                              const bl::Value& indicator, bool attenuverter);
  bl::Path nextDecorationName_();

  bool handleAction_(const bl::Message& message);
  bool handleParam_(bl::Message& message);
  void prepareMTSPopup_();
  void startSaveAs_();
  const bl::SignalProcessor& processorOrNone_() const;

  // Stands in for a missing processor where the popup layer needs one.
  bl::SignalProcessor noProcessor_;
  bl::Widget& panelWidget_(const char* name) const;
  void setWidgetProperty_(const char* name, const char* key, const bl::Value& value) const;
  void addModuleMenuButton_(const char* name, bl::Vec2 center, const char* popup);
  void addToggle_(const char* name, const char* param, bl::Vec2 center, const bl::Value& color,
                  const bl::Value& indicator);
  void addChooser_(const char* name, const char* param, const bl::Rect& bounds, float itemWidth, float textSize);
  void makeEnvelopeWidgets_(const bl::Rect& area, int which);
};
}  // namespace orvat
