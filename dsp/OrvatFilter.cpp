#include "OrvatFilter.h"

namespace orvat
{
template class OrvatFilterT<float>;
}  // namespace orvat
