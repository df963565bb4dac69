/*
 * Feeds short hand-made byte strings to demuxerOf and compares the name it answers. sniffed serves
 * a string through a read callback, id3 builds tags to put in front of the media bytes, and one
 * table covers each format that is accepted together with near misses that must give an empty
 * answer.
 */
#include "engine/stream/sniff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace wendloft::stream {
namespace {

std::string_view sniffed(const std::string& bytes) {
  return demuxerOf(static_cast<std::int64_t>(bytes.size()), [&](std::int64_t off, std::span<std::uint8_t> buf) {
    if (off < 0 || static_cast<std::size_t>(off) >= bytes.size()) return std::size_t{0};
    std::size_t n = std::min(buf.size(), bytes.size() - static_cast<std::size_t>(off));
    std::memcpy(buf.data(), bytes.data() + off, n);
    return n;
  });
}

// The size is written as four 7-bit bytes, highest first: a body of 200 gives 00 00 01 48, since
// 200 is 1 * 128 + 72. A footer sets flag 0x10 and adds 10 bytes that the size does not count.
std::string id3(std::size_t body, bool footer = false) {
  std::string t = std::string("ID3\x04\x00", 5) + static_cast<char>(footer ? 0x10 : 0);
  for (int shift = 21; shift >= 0; shift -= 7) t.push_back(static_cast<char>((body >> shift) & 0x7F));
  return t + std::string(body + (footer ? 10 : 0), 'x');
}

TEST(SniffTest, FormatsFromTheFirstBytes) {
  // The length is passed because the literal holds a zero byte, where a plain conversion to
  // std::string would stop.
  const std::string packet = std::string("\x47\x40\x00\x10", 4) + std::string(184, '\xff');
  const std::string adts("\xff\xf1\x50\x80\x02\x1f\xfc", 7);
  struct Case {
    const char* name;
    std::string bytes;
    std::string_view want;
  };
  const Case cases[] = {
      {"transport stream", packet + packet, "mpegts"},
      {"one packet", packet, "mpegts"},
      {"a G that is no sync", "G" + std::string(187, 'a') + "b", ""},
      {"ADTS", adts, "aac"},
      {"MPEG audio layer 3 is not ADTS", "\xff\xfb\x90\x64", ""},
      {"ID3 then ADTS", id3(20) + adts, "aac"},
      {"two ID3 tags then a transport stream", id3(3) + id3(0, true) + packet + packet, "mpegts"},
      {"ID3 with a size byte above 127", std::string("ID3\x04\x00\x00\x00\x80\x00\x00", 10) + adts, ""},
      {"ID3 larger than the file", std::string("ID3\x04\x00\x00\x7f\x7f\x7f\x7f", 10), ""},
      {"WebM", std::string("\x1a\x45\xdf\xa3\x9f\x42\x86\x81", 8), "matroska"},
      {"MP4 file", std::string("\x00\x00\x00\x18", 4) + "ftypiso5", "mp4"},
      {"MP4 segment", std::string("\x00\x00\x00\x18", 4) + "styp", "mp4"},
      {"fragment", std::string("\x00\x00\x01\x00", 4) + "moof", "mp4"},
      {"a playlist", "#EXTM3U\n#EXTINF:4,\n/etc/passwd\n", ""},
      {"a list of files", "ffconcat version 1.0\nfile /etc/passwd\n", ""},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sniffed(c.bytes), c.want) << c.name;
}

}  // namespace
}  // namespace wendloft::stream
