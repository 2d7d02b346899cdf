// A FuzzEnv whose files live in memory: the screenshot store, the logs and
// the pages can run their whole course without touching the machine, and a
// target can look at every path written.

#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "support/fuzz_env.h"

namespace deriredi::fuzz {

class MemoryFilesEnv : public FuzzEnv {
 public:
  bool FileExists(const std::string& path) override { return files.count(path) != 0; }
  bool DirectoryExists(const std::string& path) override { return directories.count(path) != 0; }
  bool CreateDir(const std::string& path) override { return directories.insert(path).second; }
  bool AppendToFile(const std::string& path, std::string_view data) override;
  bool WriteFile(const std::string& path, std::string_view data) override;
  bool CreateFileExclusive(const std::string& path) override;
  bool ReadFile(const std::string& path, std::string* data) override;
  std::unique_ptr<SequentialFile> OpenSequentialFile(const std::string& path) override;
  bool RenameFile(const std::string& from, const std::string& to) override;
  bool RemoveFile(const std::string& path) override { return files.erase(path) != 0; }

  std::map<std::string, std::string> files;
  std::set<std::string> directories;
};

}  // namespace deriredi::fuzz
