// RCON reply datagrams of one collection, joined and split into lines; a
// reply cut into numbered fragments that arrive in any order; and the
// request framing of any password.
//
// Input (FuzzedDataProvider strings: a backslash followed by another byte
// ends a string, two backslashes stand for one): a password, a reply text,
// then any number of datagrams. The last bytes choose the fragment count
// and the arrival order.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rcon/rcon.h"
#include "rcon/rcon_wire.h"
#include "support/fuzz_check.h"

namespace deriredi::fuzz {
namespace {

// The longest datagram the RCON client receives.
constexpr size_t kMaxDatagram = 8192;

void CheckLines(const std::string& text, const std::vector<std::string>& lines) {
  size_t total = 0;
  for (const std::string& line : lines) {
    FUZZ_CHECK(!line.empty());
    FUZZ_CHECK(line.find_first_of(std::string("\n\0\x12", 3)) == std::string::npos);
    total += line.size();
  }
  FUZZ_CHECK(total <= text.size());
}

void CheckCollection(const std::vector<std::string>& datagrams) {
  const std::string text = JoinReplyDatagrams(datagrams);
  FUZZ_CHECK(text.size() <= datagrams.size() * kMaxDatagramText);
  CheckLines(text, SplitReplyLines(text));
  // A single datagram alone gives its text after the marker and type byte.
  for (const std::string& datagram : datagrams) {
    if (datagram.size() < 5 || datagram.compare(0, 4, "\xFF\xFF\xFF\xFF") != 0) continue;
    const std::string alone = JoinReplyDatagrams({datagram});
    FUZZ_CHECK(alone == datagram.substr(5, kMaxDatagramText));
  }
}

// Cuts text into count numbered fragments of one reply (the first with
// FF FF FF FF and a type byte after its split header), delivers them in an
// order chosen by the input, and expects the text back whole.
void CheckFragmentedReply(const std::string& text, FuzzedDataProvider& input) {
  const int count = input.ConsumeIntegralInRange(2, 15);
  const size_t piece = std::max<size_t>(1, (text.size() + count - 1) / count);
  if (piece > kMaxDatagramText) return;
  const uint32_t id = input.ConsumeIntegral<uint32_t>();
  std::vector<std::string> fragments;
  for (int index = 0; index < count; ++index) {
    std::string fragment("\xFE\xFF\xFF\xFF", 4);
    for (int shift = 0; shift < 32; shift += 8) fragment += static_cast<char>((id >> shift) & 0xFF);
    fragment += static_cast<char>(index << 4 | count);
    if (index == 0) fragment += std::string("\xFF\xFF\xFF\xFFl", 5);
    const size_t begin = std::min(text.size(), index * piece);
    fragment += text.substr(begin, piece);
    fragments.push_back(std::move(fragment));
  }
  for (size_t i = fragments.size(); i > 1; --i) {
    std::swap(fragments[i - 1], fragments[input.ConsumeIntegralInRange<size_t>(0, i - 1)]);
  }
  FUZZ_CHECK(JoinReplyDatagrams(fragments) == text);
}

void CheckPassword(const std::string& password) {
  const std::string word = RconPasswordWord(password);
  FUZZ_CHECK(word == password || word == "\"" + password + "\"");
  const bool splits = std::any_of(password.begin(), password.end(),
                                  [](char c) { return c != '\0' && static_cast<unsigned char>(c) <= ' '; });
  FUZZ_CHECK((word != password) == splits);
  const std::string datagram = BuildCommandDatagram("123", password, "status");
  FUZZ_CHECK(datagram == std::string("\xFF\xFF\xFF\xFFrcon 123 ", 13) + word + " status" + '\0');
}

}  // namespace
}  // namespace deriredi::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace deriredi;
  using namespace deriredi::fuzz;
  FuzzedDataProvider input(data, size);
  CheckPassword(input.ConsumeRandomLengthString(256));
  const std::string reply = input.ConsumeRandomLengthString(15 * kMaxDatagramText);
  std::vector<std::string> datagrams;
  while (input.remaining_bytes() > 8 && datagrams.size() < static_cast<size_t>(RconClient::kMaxCollectDatagrams)) {
    datagrams.push_back(input.ConsumeRandomLengthString(kMaxDatagram));
  }
  CheckCollection(datagrams);
  CheckFragmentedReply(reply, input);
  return 0;
}
