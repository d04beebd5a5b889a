/*
 * writeFloatWav writes a 44-byte RIFF header followed by the raw samples. keepSignalsIfFailed
 * builds a folder from an environment variable and the current test's name, then writes each
 * signal there. It does nothing when the test has not failed or when either value is missing.
 */
#include "FailureArtifacts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace qarn::offline::test
{
namespace
{
// Both helpers write the least significant byte first, as RIFF fields are little-endian.
void put16 (std::ofstream& out, std::uint16_t v) { out.put ((char) (v & 0xff)).put ((char) (v >> 8)); }
void put32 (std::ofstream& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.put ((char) ((v >> (8 * i)) & 0xff));
}
} // namespace

bool writeFloatWav (const std::string& path, const std::vector<float>& samples, double sampleRate)
{
    std::ofstream out (path, std::ios::binary);
    if (! out)
        return false;

    const auto dataBytes = (std::uint32_t) (samples.size() * sizeof (float));
    out.write ("RIFF", 4);
    // The RIFF size counts everything after this field: 4 bytes of WAVE, 24 of the fmt chunk and 8
    // of the data chunk header, then the samples.
    put32 (out, 36 + dataBytes);
    out.write ("WAVEfmt ", 8);
    put32 (out, 16);
    put16 (out, 3); // IEEE float
    put16 (out, 1);
    put32 (out, (std::uint32_t) sampleRate);
    // Byte rate and block align assume one channel of 4-byte floats, so 48000 Hz gives 192000
    // bytes a second.
    put32 (out, (std::uint32_t) sampleRate * 4);
    put16 (out, 4);
    put16 (out, 32);
    out.write ("data", 4);
    put32 (out, dataBytes);
    out.write (reinterpret_cast<const char*> (samples.data()), (std::streamsize) dataBytes);
    // False if any write failed; a partial file may remain.
    return (bool) out;
}

void keepSignalsIfFailed (const std::vector<NamedSignal>& signals, double sampleRate)
{
    if (! ::testing::Test::HasFailure())
        return;

    const char* root = std::getenv ("ORVALIN_TEST_ARTIFACTS");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (root == nullptr || info == nullptr)
        return;

    std::string testName = std::string (info->test_suite_name()) + "." + info->name();
    // Parameterized test names contain '/', which would otherwise create subfolders.
    for (auto& c : testName)
        if (c == '/')
            c = '_';

    const auto folder = std::filesystem::path (root) / testName;
    std::error_code error;
    // An error here is ignored; writeFloatWav then cannot open its file and nothing is printed.
    std::filesystem::create_directories (folder, error);
    // Null signal pointers are skipped.
    for (const auto& [name, signal] : signals)
        if (signal != nullptr && writeFloatWav ((folder / (name + ".wav")).string(), *signal, sampleRate))
            std::cerr << "kept " << (folder / (name + ".wav")).string() << '\n';
}

} // namespace qarn::offline::test
