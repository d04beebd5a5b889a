#pragma once

#include <string>

// File names on Linux are bytes, not text; JSON strings must be UTF-8. These
// keep the batch tool's reports valid JSON for any name, and lossless.

namespace qarn::offline::batch
{

/** [any thread] Whether `bytes` is well-formed UTF-8 (no overlong forms, no
    surrogates, nothing above U+10FFFF). Allocates nothing. */
bool isValidUtf8 (const std::string& bytes) noexcept;

/** [any thread] `bytes` unchanged when it is valid UTF-8. Otherwise every byte
    outside a valid sequence becomes the four characters \xHH (lowercase hex)
    and every backslash is doubled, so the escaping can be undone; `escaped`
    tells which happened. Allocates the result. */
std::string escapedText (const std::string& bytes, bool& escaped);

} // namespace qarn::offline::batch
