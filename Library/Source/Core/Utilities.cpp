/*
 * Path, case, splitting and divisor helpers that each work on their arguments alone, keeping no
 * state between calls.
 */
#include "Core/Utilities.h"

namespace keltexture
{

std::string GetFileExtension(const std::string& path, const std::string& defaultExtension)
{
    // Only the last full stop counts, so "archive.tar.gz" gives "gz".
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot + 1 == path.size())
        return defaultExtension;
    return path.substr(dot + 1);
}

std::string ToLowerCase(const std::string& text)
{
    std::string lower = text;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return lower;
}

std::string GetFileName(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> SplitString(const std::string& text, const std::string& delimiters)
{
    std::vector<std::string> tokens;
    size_t start = 0;
    for (;;)
    {
        const size_t end = text.find_first_of(delimiters, start);
        if (end == std::string::npos)
            break;
        tokens.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // The text after the last delimiter is always added, so empty text gives one empty token and
    // "a," gives "a" and "".
    tokens.push_back(text.substr(start));
    return tokens;
}

uint32_t ComputeGreatestCommonDivisor(uint32_t a, uint32_t b)
{
    // Each pass replaces (a, b) with (b mod a, a): 12 and 18 go to (6, 12), then (0, 6), returning
    // 6.
    while (a != 0)
    {
        const uint32_t remainder = b % a;
        b = a;
        a = remainder;
    }
    return b;
}

} // namespace keltexture
