/*
 * Builds the byte streams a test client sends and reads what the service answers. The Client*Bytes
 * functions compose the stream in three parts, each scrambled line and the image encrypted from
 * the same start key, and ClientBytes concatenates them for a client that does not wait. RunClient
 * sends the same parts over a real connection, waiting for the key, the reply and the captions
 * between them. ParseServiceBytes reads recorded service bytes with the same AnswerReader through
 * an in-memory connection.
 */
#include "testutil/quelvar_client.h"

#include <algorithm>
#include <random>

#include "client/cipher.h"
#include "client/streamcrc.h"
#include "client/wire.h"
#include "core/text.h"
#include "platform/env.h"

namespace deriredi::testing {
namespace {

// Long enough for any step of a test conversation over loopback.
constexpr int kClientTimeoutMs = 10000;

// Reads a whole answer from a connection: the key, the reply line and,
// after "PIC", the two captions, then whether the service closes.
class AnswerReader {
 public:
  explicit AnswerReader(TcpConnection& connection) : reader_(connection) {}

  bool ReadKey(ServiceAnswer* answer) {
    int32_t key = 0;
    if (!reader_.ReadInt32(&key)) return false;
    answer->key_received = true;
    // The key arrives as a signed 32-bit field and is kept as its unsigned bit pattern.
    answer->key = static_cast<uint32_t>(key);
    return true;
  }
  bool ReadReply(ServiceAnswer* answer) { return reader_.ReadPlainLine(&answer->reply); }
  bool ReadCaptions(ServiceAnswer* answer) {
    for (int i = 0; i < 2; ++i) {
      std::string caption;
      if (!reader_.ReadScrambledLine(answer->key, &caption)) return false;
      answer->captions.push_back(caption);
    }
    return true;
  }
  void ReadEnd(ServiceAnswer* answer) {
    std::string rest;
    // Closed only when no further byte could be read: a byte that arrives, or a failed read that
    // still yielded bytes, leaves closed false.
    answer->closed = !reader_.ReadBytes(1, &rest) && rest.empty();
  }

 private:
  WireReader reader_;
};

// Plays the service's bytes back as a connection, for ParseServiceBytes.
class BytesConnection : public TcpConnection {
 public:
  explicit BytesConnection(const std::string& bytes) : bytes_(bytes) {}
  long Read(char* buffer, size_t n) override {
    // At the end count is 0 and Read returns 0, which the reader takes as the peer closing.
    const size_t count = std::min(n, bytes_.size() - position_);
    std::copy_n(bytes_.data() + position_, count, buffer);
    position_ += count;
    return static_cast<long>(count);
  }
  bool Write(std::string_view) override { return true; }
  void SetTimeoutMs(int) override {}
  bool Close(std::string*) override { return true; }
  void Shutdown() override {}
  std::string PeerAddress() const override { return "127.0.0.1"; }

 private:
  // Holds a reference: the string passed in must outlive the connection, as in ParseServiceBytes
  // where both live within one call.
  const std::string& bytes_;
  size_t position_ = 0;
};

}  // namespace

std::string ImageChecksum(const std::string& image) { return Hex8(ShotChecksum(image)); }

void AttachPicture(ClientScript* script, const std::string& image) {
  script->picture = true;
  script->image = image;
  script->checksum_line = ImageChecksum(image);
  script->lengths = {static_cast<int32_t>(image.size())};
}

std::string TestImage(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  // At least 4 bytes so the two-byte start and end markers never overlap; a requested size of 2
  // gives exactly FF D8 FF D9.
  std::string image(std::max<size_t>(size, 4), '\0');
  for (char& c : image) c = static_cast<char>(random() & 0xFF);
  image[0] = '\xFF';
  image[1] = '\xD8';
  image[image.size() - 2] = '\xFF';
  image[image.size() - 1] = '\xD9';
  return image;
}

std::string ClientBytesBeforeReply(const ClientScript& script, uint32_t start_key) {
  return script.greeting + script.plain_line_end + ScrambledLine(script.version_line, start_key) + script.token +
         script.plain_line_end + ScrambledLine(script.access_code, start_key) +
         (script.send_spare_line ? ScrambledLine(script.spare_line, start_key) : std::string());
}

std::string ClientInfoBytes(const ClientScript& script, uint32_t start_key) {
  return ScrambledLine(script.info_line, start_key);
}

std::string ClientUploadBytes(const ClientScript& script, uint32_t start_key) {
  std::string bytes = script.checksum_line + script.plain_line_end;
  for (const int32_t length : script.lengths) bytes += BigEndian32(static_cast<uint32_t>(length));
  const std::string scrambled = EncryptString(script.image, ClientCipherMultiplier, ClientCipherAddend, start_key);
  // The whole image is encrypted before cutting, so a cut upload is a prefix of the honest stream;
  // the default SIZE_MAX sends it all.
  bytes += scrambled.substr(0, std::min(script.image_bytes_sent, scrambled.size()));
  return bytes;
}

std::string ClientBytes(const ClientScript& script, uint32_t start_key) {
  std::string bytes = ClientBytesBeforeReply(script, start_key);
  if (script.picture) bytes += ClientInfoBytes(script, start_key) + ClientUploadBytes(script, start_key);
  return bytes;
}

ServiceAnswer ParseServiceBytes(const std::string& bytes) {
  BytesConnection connection(bytes);
  AnswerReader reader(connection);
  ServiceAnswer answer;
  // Captions are read only after a "PIC" reply; any other reply or a short stream leaves them
  // empty.
  if (reader.ReadKey(&answer) && reader.ReadReply(&answer) && answer.reply == "PIC") reader.ReadCaptions(&answer);
  return answer;
}

ServiceAnswer RunClient(uint16_t port, const ClientScript& script) {
  ServiceAnswer answer;
  std::string error;
  std::unique_ptr<TcpConnection> connection = DefaultEnv()->ConnectTcp("127.0.0.1", port, &error);
  if (!connection) return answer;
  connection->SetTimeoutMs(kClientTimeoutMs);
  AnswerReader reader(*connection);
  // Only the greeting goes first, because every later line is scrambled with the key the service
  // returns.
  if (!connection->Write(script.greeting + script.plain_line_end)) return answer;
  if (!reader.ReadKey(&answer)) {
    reader.ReadEnd(&answer);
    return answer;
  }
  // The greeting went already; the rest of the lines before the reply.
  const std::string before = ClientBytesBeforeReply(script, answer.key);
  // The prefix length strips the greeting and line end already sent; with "Quelvar" and "\r\n" the
  // first 9 bytes are dropped.
  connection->Write(before.substr(script.greeting.size() + script.plain_line_end.size()));
  // Info and upload are sent only when the service asked with "PIC" and the script has a picture;
  // the upload also waits for both captions.
  if (reader.ReadReply(&answer) && answer.reply == "PIC" && script.picture) {
    connection->Write(ClientInfoBytes(script, answer.key));
    if (reader.ReadCaptions(&answer)) connection->Write(ClientUploadBytes(script, answer.key));
  }
  // Every path that got a key ends by checking whether the service closed.
  reader.ReadEnd(&answer);
  return answer;
}

}  // namespace deriredi::testing
