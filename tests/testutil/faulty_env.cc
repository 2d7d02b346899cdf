/*
 * Wraps an Env so that chosen file operations fail on a chosen call. Every overridden operation
 * first goes through Fails, which under one lock records the path in that kind's call list and
 * checks the kind's rule. A failing call returns false without reaching the wrapped Env, so
 * nothing changes on disk, while a passing call is forwarded. FailNth and FailFrom set rules
 * relative to the calls already made, and Reset drops rules and counts together.
 */
#include "testutil/faulty_env.h"

namespace deriredi::testing {
namespace {

class FailingFile : public SequentialFile {
 public:
  long Read(char*, size_t) override { return -1; }
};

}  // namespace

void FaultyEnv::FailNth(Op op, int n) {
  std::lock_guard<std::mutex> guard(mutex_);
  // n counts from the next call: with 3 calls of this kind made, FailNth(op, 2) sets first to 5,
  // so the fifth call overall fails.
  rules_[op] = Rule{static_cast<int>(paths_[op].size()) + n, false};
}

void FaultyEnv::FailFrom(Op op, int n) {
  std::lock_guard<std::mutex> guard(mutex_);
  rules_[op] = Rule{static_cast<int>(paths_[op].size()) + n, true};
}

void FaultyEnv::Reset() {
  std::lock_guard<std::mutex> guard(mutex_);
  rules_.clear();
  paths_.clear();
}

int FaultyEnv::Calls(Op op) const {
  std::lock_guard<std::mutex> guard(mutex_);
  const auto it = paths_.find(op);
  return it == paths_.end() ? 0 : static_cast<int>(it->second.size());
}

std::vector<std::string> FaultyEnv::Paths(Op op) const {
  std::lock_guard<std::mutex> guard(mutex_);
  const auto it = paths_.find(op);
  return it == paths_.end() ? std::vector<std::string>{} : it->second;
}

bool FaultyEnv::Fails(Op op, const std::string& path) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Indexing with [] adds an empty list here and, below, a default Rule whose first of 0 never
  // fails.
  std::vector<std::string>& paths = paths_[op];
  paths.push_back(path);
  const int call = static_cast<int>(paths.size());
  const Rule& rule = rules_[op];
  return rule.first > 0 && (call == rule.first || (rule.onward && call > rule.first));
}

bool FaultyEnv::CreateFileExclusive(const std::string& path) {
  return !Fails(Op::kCreateExclusive, path) && EnvWrapper::CreateFileExclusive(path);
}

bool FaultyEnv::WriteFile(const std::string& path, std::string_view data) {
  return !Fails(Op::kWrite, path) && EnvWrapper::WriteFile(path, data);
}

bool FaultyEnv::AppendToFile(const std::string& path, std::string_view data) {
  return !Fails(Op::kAppend, path) && EnvWrapper::AppendToFile(path, data);
}

bool FaultyEnv::ReadFile(const std::string& path, std::string* data) {
  return !Fails(Op::kRead, path) && EnvWrapper::ReadFile(path, data);
}

std::unique_ptr<SequentialFile> FaultyEnv::OpenSequentialFile(const std::string& path) {
  // The call is counted before opening; when the wrapped open itself yields null that result
  // stands, and only a file that did open is swapped for one whose reads fail.
  const bool fail = Fails(Op::kRead, path);
  std::unique_ptr<SequentialFile> file = EnvWrapper::OpenSequentialFile(path);
  if (!file || !fail) return file;
  return std::make_unique<FailingFile>();
}

bool FaultyEnv::RenameFile(const std::string& from, const std::string& to) {
  // A rename is counted and matched under its target path, not its source.
  return !Fails(Op::kRename, to) && EnvWrapper::RenameFile(from, to);
}

bool FaultyEnv::RemoveFile(const std::string& path) {
  return !Fails(Op::kRemove, path) && EnvWrapper::RemoveFile(path);
}

}  // namespace deriredi::testing
