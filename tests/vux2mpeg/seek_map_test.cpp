// The pieces of seek maps that the whole-program test (seek_test.py) cannot
// single out: the pack count a map adds up against the writer's output for
// every rung of its ladder, and the map header's encoding, cut at every
// length and refused when it belongs to another file or rule set.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures.h"
#include "seek_map.h"
#include "writer.h"

namespace {

// The packs the writer writes for one packet.
int32_t written_packs(const Bytes &packet) {
  mem_sink sink;
  static vux::PsOutput out;
  vux::init_output(&out, sink.sink());
  vux::_write_pes_packet(&out, reinterpret_cast<const uint8_t *>(packet.data()),
                         int32_t(packet.size()));
  vux::flush_output(&out);
  return int32_t(sink.data.size() / vux::PACK_SIZE);
}

TEST(PackCount, MatchesTheWriterOnEveryRung) {
  // Lengths around every boundary of the ladder, header data from none to
  // the most, long and short forms, and packets shorter than their header.
  struct Form {
    uint8_t id;
    size_t header_data;
  } forms[] = {{0xE0, 0}, {0xE0, 5}, {0xC0, 200}, {0xE0, 255}, {0xBE, 0}, {0xBF, 0}};
  for (const Form &f : forms) {
    for (size_t n = 0; n < 7000; n += (n > 1700 && n < 4200) || n < 20 ? 1 : 37) {
      SCOPED_TRACE(std::to_string(f.id) + "/" + std::to_string(f.header_data) + "/" +
                   std::to_string(n));
      Bytes packet = vux::is_short_form_id(f.id)
                         ? short_pes(f.id, pattern(n > 6 ? n - 6 : 0))
                         : pes(f.id, Bytes(f.header_data, '\xff'),
                               pattern(n > 9 + f.header_data ? n - 9 - f.header_data : 0));
      packet.resize(n);  // also cut inside its own header
      EXPECT_EQ(vux::pes_packet_packs(reinterpret_cast<const uint8_t *>(packet.data()),
                                      int32_t(n)),
                written_packs(packet));
    }
  }
}

seekmap::Header sample_header() {
  return {seekmap::MAP_FORMAT, seekmap::OUTPUT_RULES,
          {0x0102030405060708ull, 0x1112131415161718ull, 5ull << 30, -3, 999999999},
          0xE800, 4096ull << 20, 3, seekmap::MAP_SPACING_BLOCKS};
}

TEST(MapHeader, ReadsBackWhatWasWrittenAndNothingCutOrForeign) {
  const seekmap::Header h = sample_header();
  uint8_t raw[seekmap::MAP_HEADER_SIZE];
  seekmap::put_header(raw, h);
  seekmap::Header back;
  ASSERT_TRUE(seekmap::read_header(raw, sizeof raw, &back));
  EXPECT_TRUE(seekmap::same_identity(back.file, h.file));
  EXPECT_EQ(back.length, h.length);
  EXPECT_EQ(back.block_size, h.block_size);
  EXPECT_EQ(back.entries, 3u);
  const uint64_t map_size = seekmap::MAP_HEADER_SIZE + 3 * seekmap::MAP_ENTRY_SIZE;
  EXPECT_TRUE(seekmap::header_fits(back, h.file, map_size));
  for (size_t len = 0; len < sizeof raw; len++)
    EXPECT_FALSE(seekmap::read_header(raw, len, &back)) << len;

  // Another file, the same file changed, a map cut or grown.
  struct Case {
    const char *what;
    void (*change)(seekmap::Identity &);
    uint64_t size;
  } cases[] = {
      {"other inode", [](seekmap::Identity &f) { f.ino++; }, map_size},
      {"other device", [](seekmap::Identity &f) { f.dev++; }, map_size},
      {"grown", [](seekmap::Identity &f) { f.size += 49152; }, map_size},
      {"touched", [](seekmap::Identity &f) { f.mtime_nsec--; }, map_size},
      {"touched a second later", [](seekmap::Identity &f) { f.mtime_sec++; }, map_size},
      {"map cut", [](seekmap::Identity &) {}, map_size - 1},
      {"map grown", [](seekmap::Identity &) {}, map_size + seekmap::MAP_ENTRY_SIZE},
  };
  for (const Case &c : cases) {
    seekmap::Identity file = h.file;
    c.change(file);
    EXPECT_FALSE(seekmap::header_fits(back, file, c.size)) << c.what;
  }
  // Fields a map of this converter never has.
  struct Field {
    const char *what;
    size_t at;
    uint8_t value;
  } fields[] = {{"magic", 0, 'X'},         {"format", 11, 2},  {"output rules", 15, 0},
                {"block size", 54, 0x10},  {"no entry", 67, 0}, {"length not whole packs", 63, 1}};
  for (const Field &f : fields) {
    uint8_t bad[sizeof raw];
    memcpy(bad, raw, sizeof raw);
    bad[f.at] = f.value;
    EXPECT_FALSE(seekmap::read_header(bad, sizeof bad, &back)) << f.what;
  }
}

TEST(MapEntry, ReadsBackWhatWasWritten) {
  const seekmap::Entry e{0xF00000001000ull, 77, {70, 36863, 524304}, {76, 11775, 1}};
  uint8_t raw[seekmap::MAP_ENTRY_SIZE];
  seekmap::put_entry(raw, e);
  const seekmap::Entry back = seekmap::read_entry(raw);
  EXPECT_EQ(back.out, e.out);
  EXPECT_EQ(back.block, e.block);
  EXPECT_EQ(std::make_tuple(back.video.block, back.video.offset, back.video.fill),
            std::make_tuple(70u, 36863u, 524304u));
  EXPECT_EQ(std::make_tuple(back.audio.block, back.audio.offset, back.audio.fill),
            std::make_tuple(76u, 11775u, 1u));
  char name[seekmap::MAP_NAME_MAX];
  seekmap::map_name(sample_header().file, name);
  EXPECT_STREQ(name, "0102030405060708-1112131415161718.map");
}

}  // namespace
