/*
 * Fills the shared popup core with one page of four choosers, each tied to an input parameter, and
 * lays them out on a grid. Messages and frame steps are left to ModulePopup.
 */
#include "OrvatPopupInput.h"

#include "BLMenuSeparator.h"

namespace bl
{
namespace
{
// The index is the grid cell, so the order here sets the positions; the paths must match those
// added in the constructor.
constexpr const char* kChoosers[] = {"menu/home/protocol", "menu/home/mpe_bend_range", "menu/home/mts_esp",
                                     "menu/home/bend_units"};
}  // namespace

OrvatPopupInput::OrvatPopupInput(Collection widgets, const WidgetProperties& properties)
    : ModulePopup(std::move(widgets), properties, kPopupMenuSize)
{
  addMenuFrame_();
  addChooser_("menu/home/protocol", "input/protocol", "protocol");
  addChooser_("menu/home/mpe_bend_range", "input/mpe_bend_range", "MPE bend");
  addChooser_("menu/home/mts_esp", "input/mts_esp", "MTS-ESP");
  addChooser_("menu/home/bend_units", "input/bend_units", "bend units");
  widgets_.add_unique<MenuSeparator>(Path("menu/home/separator"), {{"items", 4}, {"horiz", 1}, {"visible", 1}});
}

OrvatPopupInput::~OrvatPopupInput() = default;

void OrvatPopupInput::resizeSubviews(Rect content)
{
  // A content of 2.25 × 2.25 leaves (0.125, 0.125, 2, 2).
  const Rect items = shrink(placeMenu_(content), 0.125f);
  for (int i = 0; i < 4; ++i) place_(Path(kChoosers[i]), popupUtils::positionMenuItem(i, 4, items, popupUtils::kHoriz));
  place_(Path("menu/home/separator"), items);
  for (const char* chooser : kChoosers) placeCaptionOf_(chooser);
  finishLayout_(content.width());
}
}  // namespace bl
