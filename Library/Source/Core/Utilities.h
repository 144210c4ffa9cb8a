// Small path and string helpers shared by the load and save dispatchers and
// the container writers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace keltexture
{

// The text after the last full stop of the whole path (which may lie in a
// folder name); `defaultExtension` when there is none or the path ends in one.
std::string GetFileExtension(const std::string& path, const std::string& defaultExtension = "");
// ASCII A-Z mapped to a-z; every other byte unchanged.
std::string ToLowerCase(const std::string& text);
// The part after the last forward or backward slash (the whole path when
// there is none, empty when the path ends with a slash).
std::string GetFileName(const std::string& path);
// Splits at every character found in `delimiters`. Each delimiter ends a
// token, so neighbouring delimiters give empty tokens, and the text after the
// last delimiter (possibly empty) is always the last token.
std::vector<std::string> SplitString(const std::string& text, const std::string& delimiters);
// Euclid's algorithm; gcd(0, b) = b.
uint32_t ComputeGreatestCommonDivisor(uint32_t a, uint32_t b);

} // namespace keltexture
