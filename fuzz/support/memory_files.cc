/*
 * Keeps every file as a string in the map, keyed by path, so writes, appends, renames and removals
 * change that map directly. A sequential reader gets its own copy of the contents, taken when it
 * is opened, and a read cursor.
 */
#include "support/memory_files.h"

#include <algorithm>
#include <cstring>

namespace deriredi::fuzz {
namespace {

class MemoryFile : public SequentialFile {
 public:
  explicit MemoryFile(std::string data) : data_(std::move(data)) {}
  long Read(char* buffer, size_t n) override {
    // At most what is left after position_, so once all is read this gives 0, the end of file: 10
    // bytes with n = 4096 give 10, then 0.
    const size_t count = std::min(n, data_.size() - position_);
    std::memcpy(buffer, data_.data() + position_, count);
    position_ += count;
    return static_cast<long>(count);
  }

 private:
  const std::string data_;
  size_t position_ = 0;
};

}  // namespace

bool MemoryFilesEnv::AppendToFile(const std::string& path, std::string_view data) {
  files[path].append(data);
  return true;
}

bool MemoryFilesEnv::WriteFile(const std::string& path, std::string_view data) {
  files[path] = std::string(data);
  return true;
}

// emplace leaves an existing entry alone, so a second call on the same path returns false.
bool MemoryFilesEnv::CreateFileExclusive(const std::string& path) { return files.emplace(path, "").second; }

bool MemoryFilesEnv::ReadFile(const std::string& path, std::string* data) {
  const auto found = files.find(path);
  if (found == files.end()) return false;
  *data = found->second;
  return true;
}

std::unique_ptr<SequentialFile> MemoryFilesEnv::OpenSequentialFile(const std::string& path) {
  const auto found = files.find(path);
  if (found == files.end()) return nullptr;
  return std::make_unique<MemoryFile>(found->second);
}

bool MemoryFilesEnv::RenameFile(const std::string& from, const std::string& to) {
  const auto found = files.find(from);
  // An existing target, including from itself, makes the rename fail.
  if (found == files.end() || files.count(to) != 0) return false;
  files[to] = std::move(found->second);
  files.erase(from);
  return true;
}

}  // namespace deriredi::fuzz
