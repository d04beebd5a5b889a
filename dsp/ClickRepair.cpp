// PLACEHOLDER: replaced by the real click repair.
#include "ClickRepair.h"

namespace qarn::offline
{
int repairClicks (float*, int, const std::vector<ClickRecord>&, double, const ClickSettings&) { return 0; }
bool interpolateGap (float*, int, int, int, double, const ClickSettings&) { return false; }
} // namespace qarn::offline
