#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

// Points ALSA at a configuration of the test's own, so that playback can be
// tested on a machine without a sound card: the "null" plugin accepts any
// format and discards the sound (real device callbacks), and a card that does
// not exist gives the failure case.

namespace qarn::offline::test
{

/** Points ALSA at a configuration file holding `text` for the object's life.
    Create it before the first device is opened: ALSA reads its configuration
    when a device is opened. */
class AlsaConfiguration
{
public:
    explicit AlsaConfiguration (const char* text)
    {
        file.getFile().replaceWithText (text);
        setenv ("ALSA_CONFIG_PATH", file.getFile().getFullPathName().toRawUTF8(), 1);
    }
    ~AlsaConfiguration() { unsetenv ("ALSA_CONFIG_PATH"); }

    AlsaConfiguration (const AlsaConfiguration&) = delete;
    AlsaConfiguration& operator= (const AlsaConfiguration&) = delete;

    static constexpr const char* nullDevice = "pcm.!default { type null }\n";
    static constexpr const char* missingCard = "pcm.!default { type hw card 31 }\n";

private:
    juce::TemporaryFile file { ".conf" };
};

} // namespace qarn::offline::test
