// PLACEHOLDER: replaced by the real pop repair.
#include "PopRepair.h"

namespace qarn::offline
{
int repairPops (float*, int, double, const std::vector<PopRecord>&, const PopSettings&) { return 0; }
} // namespace qarn::offline
