// PLACEHOLDER: replaced by the real de-esser.
#include "DeEsser.h"

namespace qarn::offline
{
DeEssPlan planDeEss (int, double, const DeEssSettings&) { return {}; }
void deEss (float*, int, double, const DeEssSettings&) {}
} // namespace qarn::offline
