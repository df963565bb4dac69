/*
 * Builds ZIP archives with the zip and 7zz tools, changes chosen header or data bytes in copies,
 * and checks the tree, error kind or error text that extraction gives back. The helpers turn an
 * entry name into byte offsets within the archive; the fixture applies an edit at such offsets and
 * writes the result under a new name. Edits replace bytes one for one, so an archive keeps its
 * length and offsets found before an edit still hold after it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <functional>

#include "postproc/unpack/archive_fixture.h"
#include "postproc/unpack/zip_crypto.h"

namespace wendloft::unpack {
namespace {

using namespace fixture;
namespace fs = std::filesystem;

// The low bytes of v, least significant first, as ZIP stores its numbers: le(12, 2) gives 0C 00.
std::string le(std::uint64_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// The central-directory header of the named entry.
size_t dirEntry(const std::string& zip, std::string_view name) {
  // A central header is 46 fixed bytes followed by the name, whose length is the 16-bit number at
  // offset 28. Each round goes on behind the signature just tested, so the search moves forward.
  for (size_t at = zip.find("PK\x01\x02", 0, 4); at != std::string::npos; at = zip.find("PK\x01\x02", at + 4, 4)) {
    if (zip.substr(at + 46, zip::Get16(zip.data() + at + 28)) == name) return at;
  }
  // The test is marked as failed but goes on with offset 0, because a fatal assertion cannot stand
  // in a function that returns a value.
  ADD_FAILURE() << "no entry " << name;
  return 0;
}

// Where the named entry's stored bytes begin (single-disk archives).
size_t dataOf(const std::string& zip, std::string_view name) {
  // Offset 42 of the central header holds the place of the local header. That one has 30 fixed
  // bytes and its own name and extra lengths, which may differ from the central ones. With a
  // 12-byte name and 28 extra bytes, the data begins 70 bytes after the local header starts. For
  // an encrypted entry this is where the encryption header begins.
  size_t local = zip::Get32(zip.data() + dirEntry(zip, name) + 42);
  return local + 30 + zip::Get16(zip.data() + local + 26) + zip::Get16(zip.data() + local + 28);
}

// The named entry's AES extra field in the central directory.
size_t aesFieldOf(const std::string& zip, std::string_view name) {
  size_t at = dirEntry(zip, name);
  // The field's id 0x9901 is stored low byte first. Callers add 4 to the returned offset to reach
  // the AE version and 8 to reach the key strength.
  size_t extra = zip.find("\x01\x99", at + 46 + name.size(), 2);
  EXPECT_NE(extra, std::string::npos);
  return extra;
}

std::uint32_t crcOf(const std::string& s) {
  return static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

struct ZipTest : ArchiveTest {
  std::string read(const std::string& name) { return *testing::ReadFile(out / name); }
  // Returns nothing because ASSERT_FALSE needs a void function. A failed write ends only this
  // function, and the caller goes on.
  void write(const std::string& name, const std::string& bytes) {
    ASSERT_FALSE(base::WriteFile((out / name).string(), bytes, 0644));
  }
  // A copy of the archive changed by edit.
  std::string patched(const std::string& from, const std::string& to,
                      const std::function<void(std::string&)>& edit) {
    // The edit changes a copy in memory, so the source archive can serve further cases.
    std::string bytes = read(from);
    edit(bytes);
    write(to, bytes);
    return to;
  }
};

TEST_F(ZipTest, SetsExtractToTheSameTree) {
  need("7zz");
  need("zip");
  // Random bytes hardly compress, so the archive grows past two pieces of 64 KiB (131072 bytes)
  // and the split sets need at least three volumes.
  tmp.WriteFile("src/top/big.bin", randomBytes(150000, 3));
  // Taken after big.bin is written, so that the expected tree holds it.
  want = treeOf(src / "top");
  run({"zip", "-qr", (out / "plain.zip").string(), "top"});
  // -fz forces ZIP64 records, which an archive this small would not need.
  run({"zip", "-qr", "-fz", (out / "zip64.zip").string(), "top"});
  run({"zip", "-qr", "-s", "64k", (out / "span.zip").string(), "top"});
  run({"zip", "-qr", "-fz", "-s", "64k", (out / "span64.zip").string(), "top"});
  // -v64k cuts the archive into pieces numbered .001, .002 and so on, while zip -s names them
  // .z01, .z02 and ends with .zip.
  run({"7zz", "a", "-bd", "-tzip", "-mx0", "-v64k", (out / "numbered.zip").string(), "top"});
  const char* plain[] = {"plain.zip", "zip64.zip", "span.", "span64.", "numbered.zip"};
  for (const char* name : plain) {
    SCOPED_TRACE(name);
    Set s = setOf(name);
    if (std::string(name).starts_with("span")) {
      EXPECT_EQ(s.layout, layoutZipSplit);
      EXPECT_GE(s.Volumes.size(), 3u);
    }
    if (std::string(name) == "numbered.zip") EXPECT_EQ(s.layout, layoutZipNumbered);
    expectExtracted(s);
  }

  run({"zip", "-qr", "-P", "zip pw", (out / "crypt.zip").string(), "top"});
  run({"zip", "-qr", "-P", "zip pw", "-s", "64k", (out / "cryptspan.zip").string(), "top"});
  run({"7zz", "a", "-bd", "-tzip", "-mem=ZipCrypto", "-pzip pw", (out / "zc.zip").string(), "top"});
  run({"7zz", "a", "-bd", "-tzip", "-mem=AES256", "-pzip pw", (out / "aes.zip").string(), "top"});
  run({"7zz", "a", "-bd", "-tzip", "-mem=AES128", "-pzip pw", (out / "aes128.zip").string(), "top"});
  run({"7zz", "a", "-bd", "-tzip", "-mem=AES256", "-pzip pw", "-v64k", (out / "aesnum.zip").string(), "top"});
  for (const char* name : {"crypt.zip", "cryptspan.", "zc.zip", "aes.zip", "aes128.zip", "aesnum.zip"}) {
    SCOPED_TRACE(name);
    Set s = setOf(name);
    // The two failing tries come before the good one, and the checks between them make sure that
    // neither leaves output which could pass for its result.
    expectFailure(s, ErrNeedPassword);
    EXPECT_FALSE(fs::exists(out / "top"));
    auto wrong = extract(s, "wrong");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().Text(), "unpack: wrong password");
    EXPECT_TRUE(leftovers(out).empty());
    expectExtracted(s, "zip pw");
  }
}

TEST_F(ZipTest, FlippedCiphertextIsAWrongPassword) {
  need("7zz");
  need("zip");
  run({"zip", "-qr", "-P", "zip pw", (out / "crypt.zip").string(), "top"});
  run({"7zz", "a", "-bd", "-tzip", "-mem=AES256", "-pzip pw", (out / "aes.zip").string(), "top"});
  // AE-1 keeps the CRC-32 beside the authentication code.
  patched("aes.zip", "ae1.zip", [&](std::string& z) {
    for (const char* name : {"top/text.txt", "top/noise.bin"}) {
      // Turns AE-2 into AE-1 and puts the plain file's CRC-32 at offset 16 of the central header,
      // so the copy is still a valid archive.
      z.replace(aesFieldOf(z, name) + 4, 2, le(1, 2));
      z.replace(dirEntry(z, name) + 16, 4, le(crcOf(*testing::ReadFile(src / name)), 4));
    }
  });
  for (const char* archive : {"crypt.zip", "aes.zip", "ae1.zip"}) {
    for (const char* name : {"top/text.txt", "top/noise.bin"}) {
      SCOPED_TRACE(std::string(archive) + " " + name);
      // Byte 40 lies behind the encryption header, which is 12 bytes for ZipCrypto and 16 of salt
      // plus 2 of password check for AES-256. The password check therefore still passes, and the
      // damage shows only in the content.
      std::string flipped = patched(archive, "flipped.zip", [&](std::string& z) { z[dataOf(z, name) + 40] ^= 0x20; });
      expectFailure(setOf(flipped), ErrWrongPassword, "zip pw");
      EXPECT_FALSE(fs::exists(out / "top"));
      fs::remove(out / flipped);
    }
  }
  // The unflipped AE-1 copy opens, so its failures above come from the flipped byte and not from
  // the version patch.
  expectExtracted(setOf("ae1.zip"), "zip pw");
}

TEST_F(ZipTest, AESVersionDecidesTheCRCTest) {
  need("7zz");
  run({"7zz", "a", "-bd", "-tzip", "-mem=AES256", "-pzip pw", (out / "aes.zip").string(), "top"});
  // 7-Zip writes AE-2 with no CRC-32: a wrong one is not looked at.
  std::string ae2 = patched("aes.zip", "ae2.zip", [&](std::string& z) {
    // If the tool wrote another version, the wrong CRC-32 below would be tested under the other
    // rule.
    EXPECT_EQ(zip::Get16(z.data() + aesFieldOf(z, "top/noise.bin") + 4), 2);
    z.replace(dirEntry(z, "top/noise.bin") + 16, 4, le(12345, 4));
  });
  expectExtracted(setOf(ae2), "zip pw");
  fs::remove(out / ae2);
  std::string ae1 = patched("aes.zip", "ae1.zip", [&](std::string& z) {
    z.replace(aesFieldOf(z, "top/noise.bin") + 4, 2, le(1, 2));
    // The content and its authentication code are intact, so only the CRC-32 can cause the failure
    // expected here.
    z.replace(dirEntry(z, "top/noise.bin") + 16, 4, le(12345, 4));
  });
  expectFailure(setOf(ae1), ErrWrongPassword, "zip pw");
}

TEST_F(ZipTest, ErrorMap) {
  need("7zz");
  need("zip");
  // -0 stores without compression, so a flipped data bit can show only in the checksum.
  run({"zip", "-qr", "-0", (out / "stored.zip").string(), "top"});
  run({"zip", "-qr", (out / "deflated.zip").string(), "top"});
  run({"zip", "-qr", "-P", "zip pw", (out / "crypt.zip").string(), "top"});
  run({"7zz", "a", "-bd", "-tzip", "-mem=AES256", "-pzip pw", (out / "aes.zip").string(), "top"});
  write("junk.zip", randomBytes(3000, 9));
  struct Case {
    const char* label;
    const char* from;
    std::function<void(std::string&)> edit;
    std::string password;
    base::Error kind;
    std::string text;
  };
  // In the central header, offset 8 holds the flags, 10 the method and 20 the compressed size.
  // Flag 0x40 marks strong encryption. Changing the AES field's first byte makes its id 0x9902, so
  // it is no longer found. Or-ing 0x06 into the first deflate byte sets both block type bits,
  // which is the reserved type 3. A size of 20 is too short for AES-256, which needs 16 + 2 + 10 =
  // 28 bytes of salt, check and code even without content.
  const Case cases[] = {
      {"strong encryption", "crypt.zip", [](std::string& z) { z[dirEntry(z, "top/a.txt") + 8] |= 0x40; }, "zip pw",
       ErrUnsupported, "unpack: not supported: strong encryption"},
      {"method 99 without its field", "aes.zip", [](std::string& z) { z[aesFieldOf(z, "top/a.txt")] = 0x02; },
       "zip pw", ErrDamaged, "unpack: the archive is damaged: AES field"},
      {"AES strength 4", "aes.zip", [](std::string& z) { z[aesFieldOf(z, "top/a.txt") + 8] = 4; }, "zip pw",
       ErrUnsupported, "unpack: not supported: AES strength 4"},
      {"encrypted method 12", "crypt.zip", [](std::string& z) { z.replace(dirEntry(z, "top/text.txt") + 10, 2, le(12, 2)); },
       "zip pw", ErrUnsupported, "unpack: not supported: compression method 12"},
      {"plain method 12", "deflated.zip", [](std::string& z) { z.replace(dirEntry(z, "top/text.txt") + 10, 2, le(12, 2)); },
       "", ErrUnsupported, "unpack: not supported: zip: unsupported compression algorithm"},
      {"stored CRC differs", "stored.zip", [](std::string& z) { z[dataOf(z, "top/noise.bin") + 7] ^= 1; }, "",
       ErrDamaged, "unpack: the archive is damaged: zip: checksum error"},
      {"corrupt deflate data", "deflated.zip", [](std::string& z) { z[dataOf(z, "top/text.txt")] |= 0x06; }, "",
       ErrDamaged, "unpack: the archive is damaged: zip: corrupt deflate data"},
      {"short AES entry", "aes.zip", [](std::string& z) { z.replace(dirEntry(z, "top/a.txt") + 20, 4, le(20, 4)); },
       "zip pw", ErrDamaged, "unpack: the archive is damaged: encrypted entry too short"},
      {"no zip", "junk.zip", [](std::string&) {}, "", ErrDamaged,
       "unpack: the archive is damaged: zip: not a valid zip file"},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string name = patched(c.from, "case" + std::to_string(i++) + ".zip", c.edit);
    auto r = extract(setOf(name), c.password);
    // Stops the test if a case extracts, since there is then no error to look at.
    ASSERT_FALSE(r);
    EXPECT_TRUE(base::Is(r.error(), c.kind)) << r.error().Text();
    EXPECT_EQ(r.error().Text(), c.text);
    EXPECT_TRUE(leftovers(out).empty());
    fs::remove(out / name);
  }
}

TEST_F(ZipTest, PasswordEdges) {
  need("zip");
  run({"zip", "-qr", (out / "plain.zip").string(), "top"});
  // Encrypted folders alone need no password.
  std::string dirs = patched("plain.zip", "dirs.zip", [](std::string& z) {
    // Bit 0 of the flags marks an entry as encrypted. Only the two folders get it, and they have
    // no data to decrypt.
    z[dirEntry(z, "top/") + 8] |= 1;
    z[dirEntry(z, "top/sub/") + 8] |= 1;
  });
  expectExtracted(setOf(dirs));
  fs::remove(out / dirs);

  // A wrong password whose check byte matches by chance fails later, in the
  // data, still as a wrong password.
  run({"zip", "-q", "-P", "zip pw", (out / "one.zip").string(), "top/text.txt"});
  const std::string one = read("one.zip");
  zip::BytesReader r(one);
  auto dir = zip::ReadDirectoryEnd(r, static_cast<std::int64_t>(one.size()));
  ASSERT_TRUE(dir);
  auto entries = zip::ReadEntries(r, *dir);
  ASSERT_TRUE(entries);
  const zip::Entry& e = entries->front();
  const size_t header = dataOf(one, "top/text.txt");
  std::string lucky;
  // A guess hits one of the two accepted bytes with a chance of about 2 in 256, so some 128 tries
  // are expected and 100000 are ample.
  for (int k = 0; k < 100000 && lucky.empty(); ++k) {
    std::string guess = "guess " + std::to_string(k);
    zipCrypto z(guess);
    std::uint8_t check = 0;
    // The cipher's state depends on the bytes before, so the whole header is decrypted in order,
    // and the last byte is the check byte.
    for (size_t b = 0; b < kCryptoHeader; ++b) check = z.decrypt(static_cast<std::uint8_t>(one[header + b]));
    // The check byte comes from the time or from the CRC-32, depending on how the entry was
    // written. Either match will do, because the error expected below is the same.
    if (check == static_cast<std::uint8_t>(e.ModifiedTime >> 8) || check == static_cast<std::uint8_t>(e.CRC32 >> 24)) {
      lucky = guess;
    }
  }
  ASSERT_FALSE(lucky.empty());
  auto wrong = extract(setOf("one.zip"), lucky);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Text(), "unpack: wrong password");
  EXPECT_TRUE(leftovers(out).empty());
}

TEST_F(ZipTest, DataDescriptorChecksAgainstTheTime) {
  need("zip");
  // zip encrypts with a data descriptor and takes the check byte from the time. The file
  // gets a fixed time whose high byte (hour × 8 + minute / 8) is not the CRC-32's.
  const std::uint32_t crc = crcOf(*testing::ReadFile(src / "top/text.txt"));
  // 10:00 gives the high byte 80 and 11:00 gives 88, so 11 is used only when the CRC-32 itself
  // begins with 80.
  const int hour = (crc >> 24) == 10 * 8 ? 11 : 10;
  // Must come before zip runs, because zip copies the file's time into the header.
  run({"touch", "-d", "2026-01-01 " + std::to_string(hour) + ":00:00", "top/text.txt"});
  run({"zip", "-q", "-P", "zip pw", (out / "one.zip").string(), "top/text.txt"});
  const std::string z = read("one.zip");
  const size_t at = dirEntry(z, "top/text.txt");
  EXPECT_NE(zip::Get16(z.data() + at + 8) & zip::kFlagDataDescriptor, 0);
  // Byte 19 ends the CRC-32 at offset 16, and byte 13 ends the time at offset 12. If they were
  // equal, the right password would pass whichever of them the reader compares.
  ASSERT_NE(z[at + 19], z[at + 13]) << "the CRC-32 and the time share their high byte";
  auto x = extract(setOf("one.zip"), "zip pw");
  ASSERT_TRUE(x) << x.error().Text();
  EXPECT_EQ(treeOf(x->Folder), (Tree{{"text.txt", want["text.txt"]}}));
}

TEST_F(ZipTest, LinksAndTheAnnouncedCount) {
  need("zip");
  fs::create_symlink("a.txt", src / "top" / "link");
  want = treeOf(src / "top");
  // -y stores the link itself instead of the file it points to.
  run({"zip", "-qry", (out / "links.zip").string(), "top"});
  expectExtracted(setOf("links.zip"));

  // A directory that announces more entries than may be written is refused
  // before it is read.
  std::string zeros(11 * 46, '\0');
  // The end record: two disk numbers as one 4-byte zero, 11 entries on this disk and 11 in all, a
  // directory of 506 bytes at offset 0, and no comment.
  write("many.zip", zeros + std::string("PK\x05\x06", 4) + le(0, 4) + le(11, 2) + le(11, 2) + le(zeros.size(), 4) +
                        le(0, 4) + le(0, 2));
  auto r = Extract(base::Background(), setOf("many.zip"), "", 0, 10, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "unpack: the archive holds too many files: 11 files");
  // The same file is merely damaged here, so the refusal above came from the count and not from
  // the headers.
  auto damaged = extract(setOf("many.zip"));
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(base::Is(damaged.error(), ErrDamaged)) << damaged.error().Text();
}

TEST_F(ZipTest, LegacyCodePageNames) {
  // A zip whose entry name is stored in GBK without the UTF-8 flag.
  std::string path = (out / "legacy.zip").string();
  // XXXX has four bytes, as many as the two GBK characters that replace it, so the lengths and
  // offsets in the headers stay right.
  writeArchive(path, true, {{"XXXX.txt", "gbk"}});
  std::string bytes = *testing::ReadFile(path);
  // The name stands in the local and in the central header, and both must change. Searching again
  // from the same place ends because the new bytes no longer match.
  for (size_t at = bytes.find("XXXX"); at != std::string::npos; at = bytes.find("XXXX", at)) {
    bytes.replace(at, 4, "\xD6\xD0\xCE\xC4");
  }
  // Clear the UTF-8 flag (general-purpose bit 11) in the local and central headers.
  for (const char* sig : {"PK\x03\x04", "PK\x01\x02"}) {
    size_t at = bytes.find(sig, 0, 4);
    ASSERT_NE(at, std::string::npos);
    // The flags begin at offset 6 in the local header and at 8 in the central one. Bit 11 lies in
    // their second byte, hence 7 and 9, where it has the value 0x08.
    size_t flags = at + (sig[2] == 3 ? 7 : 9);
    bytes[flags] = static_cast<char>(bytes[flags] & ~0x08);
  }
  ASSERT_FALSE(base::WriteFile(path, bytes, 0644));
  auto r = extract(Sets({path})[0]);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(treeOf(r->Folder), (Tree{{"中文.txt", "gbk"}}));
}

}  // namespace
}  // namespace wendloft::unpack
