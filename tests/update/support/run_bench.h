// Test scaffolding for whole update runs: a game folder, an update host on loopback and an
// engine pointed at it, with what a run ended with and what the folder holds afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "update/support/engine_host.h"
#include "update/update_engine.h"

namespace duskmere::test {

struct RunEnd {
  std::int32_t state = 0;
  std::string message;
  std::string detail;
};

class RunBench {
 public:
  std::filesystem::path folder() const { return game_.path() / "Duskmere"; }

  // The folder holds `files` and a version file with `versionFile`.
  void installFiles(const GameFiles& files, const std::string& versionFile);
  // One run on this thread.
  RunEnd run(bool repair = false);
  // "state|message|detail" of the engine's last state, for a report from a child process.
  std::string endText();

  // Every regular file below the folder (links and other entries as "<link>", "<other>"),
  // relative path -> contents.
  std::map<std::string, std::string> folderContents() const;
  // The folder holds exactly `files` and the run's own records, and nothing else.
  void expectFolderIsExactly(const GameFiles& files) const;

  EngineHost host;
  UpdateEngine engine{host.host()};

 private:
  TempFolder game_;
};

}  // namespace duskmere::test
