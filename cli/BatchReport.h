#pragma once

#include "BatchRun.h"

#include <nlohmann/json.hpp>

#include <string>

namespace qarn::offline::batch
{

/** [any thread] The JSON report of one input (see the tool's --help). */
nlohmann::json jsonReport (const FileOutcome& outcome);

/** [any thread] One human-readable line about a restored file. */
std::string summaryLine (const FileOutcome& outcome);

} // namespace qarn::offline::batch
