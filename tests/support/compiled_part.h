// SPDX-License-Identifier: MIT
// The real file of resources/damaged_parts.h made end to end: what two runs
// of marvek leave after storing "Hello" under "Doc" and "Hi" under "Txt".
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "support/cli_runner.h"

namespace marvek::testing {

inline std::string CompiledPart() {
  std::map<std::string, std::string> files;
  for (const auto& [key, text] : {std::pair{"Doc", "Hello"}, std::pair{"Txt", "Hi"}}) {
    files["in.txt"] = text;
    CliCase run;
    run.Args = {"in.txt", "real.res", key};
    run.Files = files;
    CliResult result = RunCli(run);
    EXPECT_EQ(result.ExitCode, 0) << result.Console;
    files = result.FilesAfter;
  }
  return files["real.res"];
}

}  // namespace marvek::testing
