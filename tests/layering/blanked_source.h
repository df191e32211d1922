// SPDX-License-Identifier: MIT
// A C++ source with its comments and literals blanked to spaces, each line
// kept where it was, so a probe that looks for names finds only code.
#pragma once

#include <string>

namespace layering {

bool IsNamePart(char c);
std::string Blanked(const std::string& text);

}  // namespace layering
