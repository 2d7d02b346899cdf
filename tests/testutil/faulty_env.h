// An Env wrapper that makes chosen file operations fail, to show what the
// service does on each failure path without faking the file system.
//
// Each kind of operation is counted from the wrapper's creation (or the
// last Reset); FailNth(op, n) makes the nth call of that kind fail once,
// FailFrom(op, n) the nth and every later one. A failing read opens the
// file but fails on its first Read, as a disk error would. Everything else
// goes to the wrapped Env. Safe on several threads.

#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/env.h"

namespace deriredi::testing {

class FaultyEnv : public EnvWrapper {
 public:
  enum class Op { kCreateExclusive, kWrite, kAppend, kRead, kRename, kRemove };

  explicit FaultyEnv(Env* target) : EnvWrapper(target) {}

  void FailNth(Op op, int n);
  void FailFrom(Op op, int n);
  void Reset();
  // Calls of this kind so far, failed ones included.
  int Calls(Op op) const;
  // The paths of the calls of this kind, in order (a rename: its target).
  std::vector<std::string> Paths(Op op) const;

  bool CreateFileExclusive(const std::string& path) override;
  bool WriteFile(const std::string& path, std::string_view data) override;
  bool AppendToFile(const std::string& path, std::string_view data) override;
  bool ReadFile(const std::string& path, std::string* data) override;
  std::unique_ptr<SequentialFile> OpenSequentialFile(const std::string& path) override;
  bool RenameFile(const std::string& from, const std::string& to) override;
  bool RemoveFile(const std::string& path) override;

 private:
  struct Rule {
    int first = 0;       // 0: never fails
    bool onward = false;  // also every call after the first
  };
  // Counts the call; true when it is to fail.
  bool Fails(Op op, const std::string& path);

  mutable std::mutex mutex_;
  std::map<Op, Rule> rules_;
  std::map<Op, std::vector<std::string>> paths_;
};

}  // namespace deriredi::testing
