// Builders of PES packets and containers, memory sources and sinks, and a
// strict reader of the packs vux2mpeg writes, shared by its tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver.h"
#include "../memory_io.h"
#include "writer.h"

using Bytes = std::string;

Bytes bytes(std::initializer_list<int> list);
Bytes be16(uint32_t v);
Bytes be32(uint32_t v);

// A long-form PES packet: prefix, id, PES_packet_length (the true one, or 0
// with length0), 0x80, `flags`, header data, payload.
Bytes pes(uint8_t id, const Bytes &header_data, const Bytes &payload, uint8_t flags = 0,
          bool length0 = false);
// A short-form packet: prefix, id, PES_packet_length, payload.
Bytes short_pes(uint8_t id, const Bytes &payload, bool length0 = false);
// n bytes of a recognisable pattern without any 00 00 01 in it.
Bytes pattern(size_t n, uint8_t seed = 0);

// What one container block holds: the bytes of its two areas and the
// header fields (block_format, the two size fields, by default the areas'
// lengths) in a block of `size` bytes.
struct block_contents {
  Bytes video, audio;
  uint16_t format = 0;
  int64_t video_field = -1, audio_field = -1;  // -1: the area's length
  uint32_t size = vux::BLOCK_SIZE_SHORT;
};
// The block `b` describes, the bytes outside its header and areas `filler`.
Bytes container_block(const block_contents &b, uint8_t filler = 0xA5);

// The memory source and sink shared with the fuzz targets, under the names
// these tests use.
using mem_source = MemorySource;
using mem_sink = MemorySink;

struct conversion {
  int status;
  Bytes out;
};
// Runs the whole conversion over memory.
conversion convert_memory(mem_source src, mem_sink dst = {});

// One PES packet inside a pack, as read back.
struct pes_read {
  uint8_t id;
  uint16_t length;
  Bytes header_data;  // long form only
  Bytes payload;
};
// Reads `out` as packs; adds a failure to the current test and returns what
// it got so far when a pack is not exactly a pack header and PES packets
// filling 2034 bytes.
std::vector<std::vector<pes_read>> read_packs(const Bytes &out);
// The payload of every packet of stream `id`, concatenated.
Bytes stream_payload(const Bytes &out, uint8_t id);

// Success when the converter's output `got` is `want` byte for byte; else a
// failure that says where they part: the first differing pack, the byte
// within it (and so the field), both bytes, and both lengths. A plain ==
// inside EXPECT_TRUE reports only "false".
::testing::AssertionResult same_packs(const Bytes &got, const Bytes &want);
