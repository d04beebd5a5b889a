#pragma once

#include <string>
#include <utility>
#include <vector>

// When an audio test fails, the signals it compared are worth hearing and
// plotting. keepSignalsIfFailed writes each named signal as a 32-bit float WAV
// file into <build>/test-artifacts/<suite>.<test>/ -- only when the current
// test has failed, so passing runs leave nothing behind.

namespace qarn::offline::test
{

using NamedSignal = std::pair<std::string, const std::vector<float>*>;

void keepSignalsIfFailed (const std::vector<NamedSignal>& signals, double sampleRate);

/** Writes one mono 32-bit float WAV file; returns false when it cannot. */
bool writeFloatWav (const std::string& path, const std::vector<float>& samples, double sampleRate);

} // namespace qarn::offline::test
