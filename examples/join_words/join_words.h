// Joining words with spaces: once as the text grows, once with its room reserved first.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

std::string joinNaively(const std::vector<std::string>& words);
std::string joinReserved(const std::vector<std::string>& words);

// The length of the words joined, with room for a space after each: what joinReserved reserves.
std::size_t joinedLength(const std::vector<std::string>& words);
