/*
 * Checks and escapes UTF-8 through one decoder, validSequenceLength, which both public functions
 * call at each step as they walk the bytes sequence by sequence. isValidUtf8 stops at the first
 * bad sequence. escapedText returns valid input unchanged; otherwise it rebuilds the string,
 * writing each bad byte as \xHH and doubling backslashes, so that the escaping can be undone.
 */
#include "Utf8Text.h"

#include <cstdio>

namespace qarn::offline::batch
{
namespace
{
/** Length of the valid UTF-8 sequence at `p` (at most `left` bytes), or 0:
    no overlong forms, no surrogates, nothing above U+10FFFF. */
size_t validSequenceLength (const unsigned char* p, size_t left) noexcept
{
    const unsigned char b = p[0];
    if (b < 0x80)
        return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xbf; // allowed range of the second byte
    // Lead bytes 0x80 to 0xc1 and 0xf5 to 0xff match no branch: continuation bytes, overlong
    // two-byte forms and bytes that would go past U+10FFFF give length 0.
    if (b >= 0xc2 && b <= 0xdf)
        length = 2;
    else if (b >= 0xe0 && b <= 0xef)
    {
        length = 3;
        // E0 needs a second byte of at least A0 to reject overlong forms; ED is capped at 9F to
        // exclude surrogates. F0 and F4 do the same for overlong forms and values above U+10FFFF.
        low = b == 0xe0 ? 0xa0 : 0x80;
        high = b == 0xed ? 0x9f : 0xbf;
    }
    else if (b >= 0xf0 && b <= 0xf4)
    {
        length = 4;
        low = b == 0xf0 ? 0x90 : 0x80;
        high = b == 0xf4 ? 0x8f : 0xbf;
    }
    // left < length is tested first, so a sequence cut short at the end is rejected before p[1] is
    // read.
    if (length == 0 || left < length || p[1] < low || p[1] > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (p[i] < 0x80 || p[i] > 0xbf)
            return 0;
    return length;
}

} // namespace

bool isValidUtf8 (const std::string& bytes) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*> (bytes.data());
    for (size_t i = 0, length = 0; i < bytes.size(); i += length)
        if ((length = validSequenceLength (p + i, bytes.size() - i)) == 0)
            return false;
    return true;
}

std::string escapedText (const std::string& bytes, bool& escaped)
{
    const auto* p = reinterpret_cast<const unsigned char*> (bytes.data());
    const size_t n = bytes.size();
    escaped = ! isValidUtf8 (bytes);
    if (! escaped)
        return bytes;

    std::string text;
    for (size_t i = 0; i < n;)
    {
        const size_t length = validSequenceLength (p + i, n - i);
        if (length == 0)
        {
            char hex[5];
            // Byte 0xff becomes the four characters \xff; the buffer holds those four plus the
            // terminating NUL.
            std::snprintf (hex, sizeof (hex), "\\x%02x", p[i]);
            text += hex;
            ++i;
            continue;
        }
        // Backslashes are doubled only in the escaped form, so a literal \x in the name cannot be
        // mistaken for an escape.
        if (p[i] == '\\')
            text += '\\';
        text.append (bytes, i, length);
        i += length;
    }
    return text;
}

} // namespace qarn::offline::batch
