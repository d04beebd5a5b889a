/*
 * Builds a drawable from SVG text. It returns empty for null text, a non-positive size, text that
 * is not XML, or a document JUCE cannot draw. loadEmbeddedLogo feeds it the SVG compiled into the
 * program.
 */
#include "Logo.h"

#include <OrvalinResources.h>

namespace qarn::offline
{

std::unique_ptr<juce::Drawable> parseLogo (const char* svgText, int size)
{
    if (svgText == nullptr || size <= 0)
        return {};
    const auto xml = juce::parseXML (juce::String::fromUTF8 (svgText, size));
    if (xml == nullptr)
        return {};
    return juce::Drawable::createFromSVG (*xml);
}

std::unique_ptr<juce::Drawable> loadEmbeddedLogo()
{
    return parseLogo (OrvalinResources::orvalin_logo_svg, OrvalinResources::orvalin_logo_svgSize);
}

} // namespace qarn::offline
