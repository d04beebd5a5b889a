// PLACEHOLDER: replaced by the real click detector.
#include "ClickDetection.h"

namespace qarn::offline
{
std::vector<ClickRecord> detectClicks (const float*, int, double, const ClickSettings&) { return {}; }
} // namespace qarn::offline
