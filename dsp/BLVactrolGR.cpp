#include "BLVactrolGR.h"

namespace bl
{
template class VactrolGRT<float>;
}  // namespace bl
