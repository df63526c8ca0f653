#include "BLMenuSeparator.h"

#include "BLTextLabel.h"

namespace bl
{
MenuSeparator::Look MenuSeparator::readLook() const
{
  static const Path kItems("items");
  static const Path kHoriz("horiz");
  static const Path kBottomThird("bottomthird");
  Look look;
  look.items = getIntProperty(kItems);
  look.horizontal = getBoolProperty(kHoriz);
  look.bottomThird = getBoolProperty(kBottomThird);
  look.opacity = readCommonLook(*this).opacity;
  return look;
}
}  // namespace bl
