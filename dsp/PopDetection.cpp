// PLACEHOLDER: replaced by the real pop detector.
#include "PopDetection.h"

namespace qarn::offline
{
PopConfig validatePopSettings (const float*, int, double, const PopSettings&, bool) { return {}; }
std::vector<PopRecord> detectPops (const float*, int, double, const PopSettings&) { return {}; }
} // namespace qarn::offline
