/*
 * Serves the anti-cheat service's side of the client handshake on a loopback port, one connection
 * at a time on its own thread. Serve accepts connections and hands each to Converse, which reads
 * and checks each step in order and stops at the first failure. It stores a Report of whatever
 * arrived up to that point and notifies waiters. Tests script it through SetCaptions and
 * QueueAnswers and watch it through Reports, WaitForReports and WaitForUploads, all under mutex_.
 */
#include "testutil/fake_qv_service.h"

#include <chrono>

#include "client/cipher.h"
#include "client/streamcrc.h"
#include "core/text.h"
#include "testutil/loopback.h"
#include "qvclient/timed_reader.h"

namespace deriredi::testing {
namespace {

using qvclient::ReadStatus;
using qvclient::TimedReader;

// kMaxLine caps every line read and kMaxUpload caps the accepted upload length at 8 MiB.
constexpr size_t kMaxLine = 16384;
constexpr int32_t kMaxUpload = 8 * 1024 * 1024;

std::string Scramble(std::string_view text, uint32_t key) {
  // The "<EOL>" marker goes after the scrambled text, and ReadScrambledLine splits on the same
  // marker.
  return EncryptString(text, ClientCipherMultiplier, ClientCipherAddend, key) + "<EOL>";
}

bool ReadPlainLine(TimedReader& reader, std::string* line) {
  if (reader.ReadUntil("\n", kMaxLine, line) != ReadStatus::kOk) return false;
  // A trailing carriage return is dropped, so CRLF and LF line ends read the same.
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

bool ReadScrambledLine(TimedReader& reader, uint32_t key, std::string* line) {
  std::string scrambled;
  if (reader.ReadUntil("<EOL>", kMaxLine, &scrambled) != ReadStatus::kOk) return false;
  *line = DecryptString(scrambled, ClientCipherMultiplier, ClientCipherAddend, key);
  return true;
}

}  // namespace

FakeQvService::FakeQvService(Env& env, std::set<std::string> tokens, int read_timeout_ms)
    : env_(env), tokens_(std::move(tokens)), read_timeout_ms_(read_timeout_ms) {
  listener_ = ListenOnFreePort(&env_, &port_);
  captions_[0] = "[12/12/26 12:00:00]   WONID: 1284734   \"Nitro\"";
  captions_[1] = "\"de_dust2\" on 127.0.0.1:27015 \"DERiredi Test Server\"";
  // The serving thread starts only when listening succeeded; without it the destructor has nothing
  // to join.
  if (listener_) thread_ = std::thread([this] { Serve(); });
}

FakeQvService::~FakeQvService() {
  if (!listener_) return;
  // Serve stops when Accept yields no connection; the listener is closed first so that can happen
  // and join can return.
  listener_->Close();
  thread_.join();
}

void FakeQvService::SetCaptions(std::string first, std::string second) {
  std::lock_guard<std::mutex> guard(mutex_);
  captions_[0] = std::move(first);
  captions_[1] = std::move(second);
}

void FakeQvService::QueueAnswers(std::vector<Answer> answers) {
  std::lock_guard<std::mutex> guard(mutex_);
  answers_.insert(answers_.end(), answers.begin(), answers.end());
}

std::vector<FakeQvService::Report> FakeQvService::Reports() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return reports_;
}

bool FakeQvService::WaitForReports(size_t n, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // wait_for with a predicate returns the predicate's last value, so it is true at once when
  // enough reports already exist.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return reports_.size() >= n; });
}

bool FakeQvService::WaitForUploads(size_t n, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return uploads_begun_ >= n; });
}

void FakeQvService::Serve() {
  for (;;) {
    std::string error;
    std::unique_ptr<TcpConnection> connection = listener_->Accept(&error);
    if (!connection) return;
    Report report = Converse(*connection);
    connection->Close(&error);
    {
      std::lock_guard<std::mutex> guard(mutex_);
      reports_.push_back(std::move(report));
    }
    changed_.notify_all();
  }
}

FakeQvService::Report FakeQvService::Converse(TcpConnection& connection) {
  Report report;
  TimedReader reader(connection, read_timeout_ms_);
  std::string line;
  if (!ReadPlainLine(reader, &line) || line != "Quelvar") return report;
  report.greeting_ok = true;
  report.start_key = env_.Random32() % 0xFFFFFFFFu;
  const uint32_t key = report.start_key;
  // The start key goes out as four bytes, high byte first: key 0x01020304 is sent as 01 02 03 04.
  if (!connection.Write(std::string{static_cast<char>(key >> 24), static_cast<char>(key >> 16),
                                    static_cast<char>(key >> 8), static_cast<char>(key)})) {
    return report;
  }
  if (!ReadScrambledLine(reader, key, &report.version_line)) return report;
  // Characters 11 to 17 of the version line; a line of 10 characters or fewer gives an empty
  // version, which then fails the version check.
  report.version = report.version_line.size() > 10 ? report.version_line.substr(10, 7) : "";
  if (!ReadPlainLine(reader, &report.token)) return report;
  // The token is checked before the version, so a report shows at most one refusal.
  if (!tokens_.empty() && tokens_.count(report.token) == 0) {
    report.refusal = "unknown token";
    return report;
  }
  if (report.version != "1.3.040") {
    report.refusal = "old version";
    return report;
  }
  if (!ReadScrambledLine(reader, key, &report.access_code) || !ReadScrambledLine(reader, key, &report.extra_line)) {
    return report;
  }
  if (report.access_code != "58204719") {
    report.refusal = "wrong access code";
    return report;
  }
  Answer answer;
  std::string captions[2];
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!answers_.empty()) {
      answer = answers_.front();
      answers_.pop_front();
    } else {
      // Without a queued answer, a token's first accepted conversation gets NOP and later ones
      // PIC; the token is recorded even when a queued answer was used.
      answer = seen_tokens_.count(report.token) ? Answer::kPic : Answer::kNop;
    }
    seen_tokens_.insert(report.token);
    // The captions are copied under the lock, so SetCaptions during a conversation does not change
    // what that conversation sends.
    captions[0] = captions_[0];
    captions[1] = captions_[1];
  }
  switch (answer) {
    case Answer::kSilent:
      // The silent answer sends nothing and holds the connection until the client closes it.
      reader.WaitForClose(kMaxLine);
      return report;
    case Answer::kOdd:
      report.answer = "HUH";
      connection.Write("HUH\r\n");
      return report;
    case Answer::kNop:
      report.answer = "NOP";
      connection.Write("NOP\r\n");
      return report;
    case Answer::kPic:
      break;
  }
  report.answer = "PIC";
  if (!connection.Write("PIC\r\n") || !ReadScrambledLine(reader, key, &report.info_line)) return report;
  if (!connection.Write(Scramble(captions[0], key) + Scramble(captions[1], key))) return report;
  std::string length;
  if (!ReadPlainLine(reader, &report.checksum_line) || reader.ReadExact(4, &length) != ReadStatus::kOk) return report;
  // The length is four bytes, high byte first: 00 00 10 00 gives 4096.
  report.length = static_cast<int32_t>((static_cast<uint32_t>(static_cast<unsigned char>(length[0])) << 24) |
                                       (static_cast<uint32_t>(static_cast<unsigned char>(length[1])) << 16) |
                                       (static_cast<uint32_t>(static_cast<unsigned char>(length[2])) << 8) |
                                       static_cast<unsigned char>(length[3]));
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // The upload counts as begun once its length arrives, even if that length is then rejected
    // below.
    ++uploads_begun_;
  }
  changed_.notify_all();
  if (report.length <= 0 || report.length > kMaxUpload) return report;
  std::string scrambled;
  if (reader.ReadExact(static_cast<size_t>(report.length), &scrambled) != ReadStatus::kOk) return report;
  DecryptStream(scrambled, report.upload, ClientCipherMultiplier, ClientCipherAddend, key);
  report.upload_complete = true;
  // The checksum line is compared as text with the eight-digit hex form of the descrambled
  // upload's checksum.
  report.checksum_ok = Hex8(ShotChecksum(report.upload)) == report.checksum_line;
  return report;
}

}  // namespace deriredi::testing
