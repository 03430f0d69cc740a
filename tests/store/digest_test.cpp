/*
 * Checks that Ripemd256Hex, MessageDigest on a file, and the streaming TDigestStream and
 * Ripemd256Stream all give the same uppercase hex digest for the same bytes, however those bytes
 * are fed in.
 */
#include "store/digest.h"

#include <gtest/gtest.h>

#include <fstream>

#include "store/message_store.h"
#include "tests/support/temp_folder.h"

namespace {

TEST(DigestTest, KnownValues) {
  // Fixed expected values for the empty text and "abc" pin both the digest and its uppercase hex
  // form.
  EXPECT_EQ(Ripemd256Hex(""), "02BA4C4E5F8ECD1877FC52D64D30E37A2D9774FB1E5D026380AE0168E3C5522D");
  EXPECT_EQ(Ripemd256Hex("abc"),
            "AFBD6E228B9D8CBBCEF5CA2D03E6DBA10AC0BC7DCBE4680E1E42D2E975459B65");
}

TEST(DigestTest, FileDigestIsTheDigestOfItsBytes) {
  TempFolder dir;
  const std::string path = dir / "message.txt";
  std::string content;
  for (int i = 0; i < 20000; ++i) content += "line " + std::to_string(i) + "\r\n";
  // A NUL and a 0xff byte at the end check that the file is read as raw bytes. A missing file
  // gives an empty string.
  content += std::string("\0\xff", 2);
  std::ofstream(path, std::ios::binary) << content;
  EXPECT_EQ(MessageDigest(path), Ripemd256Hex(content));
  EXPECT_EQ(MessageDigest(dir / "missing.txt"), "");
}

TEST(DigestTest, StreamDigestIsTheDigestOfWhatWasWritten) {
  // Single characters, short pieces and pieces longer than the stream's buffer, mixed.
  std::string content;
  TDigestStream stream;
  for (int i = 0; i < 3000; ++i) {
    const std::string piece =
        i % 500 == 0 ? std::string(40000, static_cast<char>('a' + i % 26)) : std::to_string(i);
    stream << piece;
    stream.put('\n');
    content += piece + "\n";
  }
  EXPECT_EQ(stream.Hex(), Ripemd256Hex(content));
  // Then a fresh digest.
  stream << "abc";
  EXPECT_EQ(stream.Hex(), Ripemd256Hex("abc"));
  EXPECT_EQ(TDigestStream().Hex(), Ripemd256Hex(""));
}

}  // namespace

TEST(DigestTest, AStreamInPiecesGivesTheDigestOfTheWhole) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\r\n";
  // The text is 53890 bytes. Pieces of 1 byte and 63 bytes cross the 64-byte block bounds
  // unevenly, and a 65536-byte piece feeds the whole text in one Update.
  for (std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{65536}}) {
    Ripemd256Stream stream;
    for (std::size_t at = 0; at < text.size(); at += piece)
      stream.Update(std::string_view(text).substr(at, piece));
    EXPECT_EQ(stream.FinalHex(), Ripemd256Hex(text)) << piece;
  }
  Ripemd256Stream empty;
  EXPECT_EQ(empty.FinalHex(), Ripemd256Hex(""));
}
