// The resource-file format: a file laid out by hand is read as laid out, what is written reads
// back the same, and damaged files fail without reading past their end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resources/ResourceFilePrivate.h"

using namespace tessivane::platform;

namespace {

void put(std::string& b, std::size_t at, std::size_t width, std::uint64_t v) {
  for (std::size_t i = 0; i < width; ++i) b[at + i] = char(v >> (8 * (width - 1 - i)));
}

// A small file laid out by hand, not by the writer: data area right after the header (offset
// 16, not the usual 256), two types, three resources, two names.
//   data  @16: STR# 128 (10 bytes) @0, Pref 1 "abcd" @14, Pref 2 empty @22; 26 bytes
//   map   @42: type list @28 (2 types), refs @46, @58, @70, names @82; 105 bytes
constexpr std::size_t kData = 16, kMap = 42;
constexpr std::size_t kTypeList = kMap + 28, kRefA = kMap + 46, kRefB = kMap + 58,
                      kRefC = kMap + 70;
constexpr std::size_t kNames = kMap + 82;

std::string handMadeFile() {
  std::string b(kMap + 105, '\0');
  put(b, 0, 4, kData);
  put(b, 4, 4, kMap);
  put(b, 8, 4, 26);
  put(b, 12, 4, 105);
  const std::string list("\x00\x02\x03One\x03Two", 10);
  put(b, kData, 4, 10);
  b.replace(kData + 4, 10, list);
  put(b, kData + 14, 4, 4);
  b.replace(kData + 18, 4, "abcd");
  put(b, kData + 22, 4, 0);
  put(b, kMap + 24, 2, 28);  // type list
  put(b, kMap + 26, 2, 82);  // name list
  put(b, kTypeList, 2, 1);   // two types
  b.replace(kTypeList + 2, 4, "STR#");
  put(b, kTypeList + 6, 2, 0);
  put(b, kTypeList + 8, 2, 18);
  b.replace(kTypeList + 10, 4, "Pref");
  put(b, kTypeList + 14, 2, 1);
  put(b, kTypeList + 16, 2, 30);
  put(b, kRefA, 2, 128);
  put(b, kRefA + 2, 2, 0);
  put(b, kRefA + 5, 3, 0);
  put(b, kRefB, 2, 1);
  put(b, kRefB + 2, 2, 7);
  b[kRefB + 4] = 0x22;  // purgeable, and a stray resChanged that must not stick
  put(b, kRefB + 5, 3, 14);
  put(b, kRefC, 2, 2);
  put(b, kRefC + 2, 2, 0xFFFF);
  put(b, kRefC + 5, 3, 22);
  b.replace(kNames, 7, "\x06Labels");
  b.replace(kNames + 7, 16,
            "\x0F"
            "Config Settings");
  return b;
}

// Parses from a buffer of exactly the file's size, so any read past the end is caught.
OSErr parse(const std::string& bytes, ResourceFork& fork) {
  std::vector<char> exact(bytes.begin(), bytes.end());
  return parseResourceFork(exact.data(), exact.size(), fork);
}

TEST(ResourceFile, ReadsAFileLaidOutByHand) {
  ResourceFork fork;
  ASSERT_EQ(parse(handMadeFile(), fork), noErr);
  ASSERT_EQ(fork.entries.size(), 3u);
  const ResourceEntry& a = fork.entries[0];
  EXPECT_EQ(a.type, FOUR_CHAR_CODE("STR#"));
  EXPECT_EQ(a.id, 128);
  EXPECT_TRUE(a.hasName);
  EXPECT_EQ(a.name, "Labels");
  EXPECT_EQ(a.data, std::string("\x00\x02\x03One\x03Two", 10));
  const ResourceEntry& b = fork.entries[1];
  EXPECT_EQ(b.type, FOUR_CHAR_CODE("Pref"));
  EXPECT_EQ(b.id, 1);
  EXPECT_EQ(b.name, "Config Settings");
  EXPECT_EQ(b.attributes, 0x20);
  EXPECT_EQ(b.data, "abcd");
  const ResourceEntry& c = fork.entries[2];
  EXPECT_EQ(c.id, 2);
  EXPECT_FALSE(c.hasName);
  EXPECT_TRUE(c.data.empty());
}

TEST(ResourceFile, WrittenFilesReadBackTheSame) {
  ResourceFork fork;
  ASSERT_EQ(parse(handMadeFile(), fork), noErr);
  fork.entries.push_back({FOUR_CHAR_CODE("STR#"), -5, false, "", 0, std::string(300, 'x')});
  std::string bytes;
  ASSERT_EQ(serializeResourceFork(fork, bytes), noErr);
  ResourceFork again;
  ASSERT_EQ(parse(bytes, again), noErr);
  // Written grouped by type: both STR# first, then both Pref.
  ASSERT_EQ(again.entries.size(), 4u);
  const int order[] = {0, 3, 1, 2};
  for (std::size_t i = 0; i < 4; ++i) {
    const ResourceEntry& want = fork.entries[std::size_t(order[i])];
    const ResourceEntry& got = again.entries[i];
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.hasName, want.hasName);
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.attributes, want.attributes);
    EXPECT_EQ(got.data, want.data);
  }
  // The classic layout: data at 256, the map right behind it, header copied into the map.
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x00\x00\x01\x00", 4));
  const std::size_t mapAt = std::size_t(std::uint8_t(bytes[4])) << 24 |
                            std::size_t(std::uint8_t(bytes[5])) << 16 |
                            std::size_t(std::uint8_t(bytes[6])) << 8 | std::uint8_t(bytes[7]);
  EXPECT_EQ(bytes.substr(mapAt, 16), bytes.substr(0, 16));
}

TEST(ResourceFile, EmptyForkIsTheSmallestFile) {
  std::string bytes;
  ASSERT_EQ(serializeResourceFork(ResourceFork{}, bytes), noErr);
  EXPECT_EQ(bytes.size(), kEmptyResourceFileSize);
  ResourceFork fork;
  EXPECT_EQ(parse(bytes, fork), noErr);
  EXPECT_TRUE(fork.entries.empty());
}

struct Damage {
  const char* what;
  std::size_t at;
  std::size_t width;
  std::uint64_t value;
};

// Each field that says where something is or how many there are, made to lie.
const Damage kDamages[] = {
    {"data offset past the end", 0, 4, 200},
    {"data offset into the header", 0, 4, 8},
    {"map offset past the end", 4, 4, 100},
    {"data length past the end", 8, 4, 27 + 105},
    {"map length past the end", 12, 4, 106},
    {"map length too short for its header", 12, 4, 20},
    {"data length overlapping the map", 8, 4, 30},
    {"type list offset past the map", kMap + 24, 2, 104},
    {"type list offset inside the map header", kMap + 24, 2, 10},
    {"name list offset past the map", kMap + 26, 2, 106},
    {"type count too large", kTypeList, 2, 9},
    {"resource count too large", kTypeList + 14, 2, 5},
    {"reference list past the map", kTypeList + 16, 2, 90},
    {"reference lists overlapping", kTypeList + 16, 2, 18},
    {"reference list overlapping the type list", kTypeList + 8, 2, 6},
    {"reference list overlapping the name list", kTypeList + 16, 2, 40},
    {"resource data offset past the data area", kRefB + 5, 3, 30},
    {"resource length past the data area", kData + 14, 4, 9},
    {"two resources sharing bytes", kRefC + 5, 3, 14},
    {"name offset outside the name list", kRefB + 2, 2, 23},
    {"name running past the map", kRefB + 2, 2, 22},
    {"name length past the map", kNames + 7, 1, 17},
};

TEST(ResourceFile, DamagedFilesFailWithMapReadErr) {
  for (const Damage& d : kDamages) {
    std::string bytes = handMadeFile();
    put(bytes, d.at, d.width, d.value);
    ResourceFork fork;
    EXPECT_EQ(parse(bytes, fork), mapReadErr) << d.what;
    EXPECT_TRUE(fork.entries.empty()) << d.what;
  }
}

TEST(ResourceFile, EveryTruncationFails) {
  const std::string whole = handMadeFile();
  for (std::size_t n = 0; n < whole.size(); ++n) {
    ResourceFork fork;
    EXPECT_EQ(parse(whole.substr(0, n), fork), n == 0 ? eofErr : mapReadErr) << n << " bytes";
  }
}

TEST(ResourceFile, TooMuchForTheFormatIsRefusedOnWrite) {
  ResourceFork fork;
  // Data offsets have 24 bits: a second resource behind 16 MB of data cannot be addressed.
  fork.entries.push_back({FOUR_CHAR_CODE("BIG "), 1, false, "", 0, std::string(0x1000000, '\0')});
  fork.entries.push_back({FOUR_CHAR_CODE("BIG "), 2, false, "", 0, "x"});
  std::string bytes;
  EXPECT_EQ(serializeResourceFork(fork, bytes), mFulErr);
}

}  // namespace
