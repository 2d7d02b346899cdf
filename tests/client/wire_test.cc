/*
 * Checks WireReader, which takes plain lines, scrambled lines, big-endian 32-bit numbers and raw
 * bytes from one connection, in the order they are asked for. ScriptedConnection plays back fixed
 * bytes in pieces of a chosen size and then ends. The tests pin the line bound kMaxLineBytes, how
 * much each read consumes, and what a short read leaves behind.
 */
#include "client/wire.h"

#include <gtest/gtest.h>

#include "testutil/scripted_connection.h"

namespace deriredi {
namespace {

using testing::ScriptedConnection;

constexpr uint32_t kKey = 0xBEEF;

TEST(WireReaderTest, LinesUpToTheBoundAreReadAndLongerOnesFail) {
  const struct {
    const char* what;
    bool scrambled;
    std::string content;
    std::string end;
    bool read;
    std::string expected;
  } rows[] = {
      {"longest plain line with CR LF", false, std::string(kMaxLineBytes, 'a'), "\r\n", true, ""},
      {"longest plain line with LF", false, std::string(kMaxLineBytes, 'a'), "\n", true, ""},
      {"plain line one over", false, std::string(kMaxLineBytes + 1, 'a'), "\n", false, ""},
      {"plain line one over with CR LF", false, std::string(kMaxLineBytes + 1, 'a'), "\r\n", false, ""},
      {"only the CR before the LF goes", false, "a\rb\r\r", "\n", true, "a\rb\r"},
      {"longest scrambled line", true, std::string(kMaxLineBytes, 's'), "", true, ""},
      {"scrambled line one over", true, std::string(kMaxLineBytes + 1, 's'), "", false, ""},
      {"scrambled line holding LF and CR", true, "x\r\ny", "", true, "x\r\ny"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Plain rows are sent as content plus terminator. Scrambled rows go through ScrambledLine with
    // the same key the reader is given, and they carry their own framing.
    const std::string bytes = row.scrambled ? ScrambledLine(row.content, kKey) : row.content + row.end;
    // A trailing "next" line shows the stream is still usable. The connection hands out at most
    // 1000 bytes per read.
    ScriptedConnection connection(bytes + "next\n", ScriptedConnection::End::kClose, 1000);
    WireReader reader(connection);
    std::string line;
    const bool read = row.scrambled ? reader.ReadScrambledLine(kKey, &line) : reader.ReadPlainLine(&line);
    EXPECT_EQ(read, row.read);
    if (!read) continue;
    // An empty expected value means the line should read back exactly as its content.
    EXPECT_EQ(line, row.expected.empty() ? row.content : row.expected);
    // The terminator was consumed, nothing more.
    ASSERT_TRUE(reader.ReadPlainLine(&line));
    EXPECT_EQ(line, "next");
  }
}

TEST(WireReaderTest, ALineThatNeverEndsIsGivenUpAfterTheBound) {
  ScriptedConnection connection(std::string(1 << 20, 'A'));
  WireReader reader(connection);
  std::string line;
  EXPECT_FALSE(reader.ReadPlainLine(&line));
  // With no terminator anywhere in a megabyte, the reader gives up once past the bound. It pulls
  // less than two 4096-byte blocks beyond kMaxLineBytes from the connection.
  EXPECT_LT(connection.bytes_read(), kMaxLineBytes + 2 * 4096);
}

TEST(WireReaderTest, NumbersAndBytesFollowTheLinesInOneStream) {
  const std::string bytes = "line\n" + BigEndian32(0xFFFFFFFF) + BigEndian32(0x01020304) + "payload" + "rest";
  // Pieces of 1 and 3 bytes split the numbers and the payload across reads, while SIZE_MAX
  // delivers everything in one piece.
  for (const size_t piece : {size_t{1}, size_t{3}, SIZE_MAX}) {
    ScriptedConnection connection(bytes, ScriptedConnection::End::kClose, piece);
    WireReader reader(connection);
    std::string line;
    int32_t first = 0;
    int32_t second = 0;
    std::string payload = "kept:";
    ASSERT_TRUE(reader.ReadPlainLine(&line));
    ASSERT_TRUE(reader.ReadInt32(&first));
    ASSERT_TRUE(reader.ReadInt32(&second));
    // ReadBytes appends to what payload already holds.
    ASSERT_TRUE(reader.ReadBytes(7, &payload));
    // The bytes of 0xFFFFFFFF read back as -1, their two's-complement value.
    EXPECT_EQ(first, -1);
    EXPECT_EQ(second, 0x01020304);
    EXPECT_EQ(payload, "kept:payload");
    // Asking for more than is left fails, keeping what came.
    std::string tail;
    EXPECT_FALSE(reader.ReadBytes(10, &tail));
    EXPECT_EQ(tail, "rest");
  }
}

}  // namespace
}  // namespace deriredi
