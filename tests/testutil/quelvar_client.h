// The anti-cheat client's side of a report, for tests: the bytes a client
// sends (for a ScriptedConnection) and a client that talks to a real port.
//
// A ClientScript holds every line the client sends; the parts after "PIC"
// are sent only when `picture` is set. Lines, lengths and the upload can be
// set to anything, to play broken or hostile clients as well as honest ones.

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace deriredi::testing {

// A version line whose characters 11 to 17 are the accepted version.
inline constexpr const char kGoodVersionLine[] = "QV-Client 1.3.040 linux";

struct ClientScript {
  std::string greeting = "Quelvar";
  std::string plain_line_end = "\r\n";
  std::string version_line = kGoodVersionLine;
  std::string token;
  std::string access_code = "58204719";
  std::string spare_line = "-";
  bool send_spare_line = true;
  // After "PIC".
  bool picture = false;
  std::string info_line = "1024x768";
  std::string checksum_line;
  std::vector<int32_t> lengths;  // the length field: one value, or -1 and the length
  std::string image;             // plain; sent scrambled from the start key
  size_t image_bytes_sent = SIZE_MAX;  // fewer for a cut upload
};

// The upper-case ShotChecksum digits of an image.
std::string ImageChecksum(const std::string& image);
// An honest picture part: the right checksum, the length, the image.
void AttachPicture(ClientScript* script, const std::string& image);
// Bytes that look like a JPEG (start and end markers), size at least 4.
std::string TestImage(size_t size, uint32_t seed);

// Everything the client sends, up to the spare line / after "PIC".
std::string ClientBytesBeforeReply(const ClientScript& script, uint32_t start_key);
std::string ClientInfoBytes(const ClientScript& script, uint32_t start_key);
std::string ClientUploadBytes(const ClientScript& script, uint32_t start_key);
// The whole stream, as a client that does not wait for the replies sends it.
std::string ClientBytes(const ClientScript& script, uint32_t start_key);

// What a client saw.
struct ServiceAnswer {
  bool key_received = false;
  uint32_t key = 0;
  std::string reply;                  // "NOP", "PIC" or "" when none came
  std::vector<std::string> captions;  // descrambled
  bool closed = false;                // the service closed the connection
};

// Reads the service's bytes as a client does.
ServiceAnswer ParseServiceBytes(const std::string& bytes);

// Runs the script against a service on 127.0.0.1:port, waiting for each
// reply before sending what follows it, as the client program does.
ServiceAnswer RunClient(uint16_t port, const ClientScript& script);

}  // namespace deriredi::testing
