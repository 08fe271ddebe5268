// Joining words with spaces: once as the text grows, once with its room reserved first.
#pragma once

#include <string>
#include <vector>

std::string joinNaively(const std::vector<std::string>& words);
std::string joinReserved(const std::vector<std::string>& words);
