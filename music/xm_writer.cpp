// The XM writer: the file of an XmDesc header by header, and a composed
// XmModule turned into one (cells packed, sample frames delta-coded, sizes in
// bytes).
#include "music/xm_writer.h"

#include "music/xm_format.h"

void put_u8(std::vector<uint8_t>& out, uint32_t v) { out.push_back(static_cast<uint8_t>(v)); }

// Least significant byte first, the order read_u16le takes in the loader; bits above the low 16
// are dropped.
void put_u16le(std::vector<uint8_t>& out, uint32_t v) {
  put_u8(out, v & 0xFF);
  put_u8(out, (v >> 8) & 0xFF);
}

void put_u32le(std::vector<uint8_t>& out, uint32_t v) {
  put_u16le(out, v & 0xFFFF);
  put_u16le(out, v >> 16);
}

// Writes a field of exactly `size` bytes: longer text is cut, shorter text is filled with zeros.
// Text that fills the field gets no terminating zero.
void put_text(std::vector<uint8_t>& out, const std::string& text, size_t size) {
  for (size_t i = 0; i < size; ++i) put_u8(out, i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
}

void put_bytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) {
  out.insert(out.end(), more.begin(), more.end());
}

// Pads the header that began at `start` with zeros to `size` bytes.
static void pad_header(std::vector<uint8_t>& out, size_t start, uint32_t size) {
  // Only ever grows the output: a `size` below what is already written leaves those bytes as they
  // are.
  if (out.size() - start < size) out.resize(start + size, 0);
}

// Layout: header, padding, all sample headers, then all sample data. The order of the fields must
// match read_xm_instrument, which reads them by position alone.
static void put_instrument(std::vector<uint8_t>& b, const XmInstrumentDesc& ins) {
  size_t start = b.size();
  put_u32le(b, ins.header_size);
  put_text(b, ins.name, 22);
  put_u8(b, 0);  // type
  // 0xFFFF means no override. An override changes only the count in the file; the sample headers
  // and data below still follow ins.samples.
  uint16_t n = ins.sample_count_override != 0xFFFF ? ins.sample_count_override
                                                   : static_cast<uint16_t>(ins.samples.size());
  put_u16le(b, n);
  // With a count of 0 the header stops after its first 29 bytes (4 + 22 + 1 + 2), and the padding
  // supplies the rest of header_size.
  if (n > 0) {
    put_u32le(b, ins.sample_header_size);
    for (uint8_t m : ins.map) put_u8(b, m);
    for (const XmEnvelopeDesc* env : {&ins.volume, &ins.panning}) {
      for (const auto& point : env->points) {
        put_u16le(b, point[0]);
        put_u16le(b, point[1]);
      }
    }
    put_u8(b, ins.volume.point_count);
    put_u8(b, ins.panning.point_count);
    for (const XmEnvelopeDesc* env : {&ins.volume, &ins.panning}) {
      put_u8(b, env->sustain);
      put_u8(b, env->loop_start);
      put_u8(b, env->loop_end);
    }
    put_u8(b, ins.volume.type);
    put_u8(b, ins.panning.type);
    put_u32le(b, 0);  // no auto-vibrato: type, sweep, depth, rate
    put_u16le(b, ins.fadeout);
  }
  // The fields above end at byte 241 when there are samples; the padding also provides the two
  // reserved bytes that bring the loader to 243.
  pad_header(b, start, ins.header_size);
  for (const XmSampleDesc& s : ins.samples) {
    size_t sample_start = b.size();
    // Written as given, in bytes, and not derived from s.data, so a description can announce more
    // or less data than it carries.
    put_u32le(b, s.length);
    put_u32le(b, s.loop_start);
    put_u32le(b, s.loop_length);
    put_u8(b, s.volume);
    put_u8(b, static_cast<uint8_t>(s.finetune));
    put_u8(b, s.type);
    put_u8(b, s.panning);
    put_u8(b, static_cast<uint8_t>(s.relative_note));
    put_u8(b, 0);  // reserved
    put_text(b, s.name, 22);
    pad_header(b, sample_start, ins.sample_header_size);
  }
  // A second pass, because the loader reads every sample header of the instrument before the first
  // data byte.
  for (const XmSampleDesc& s : ins.samples) put_bytes(b, s.data);
}

std::vector<uint8_t> xm_bytes(const XmDesc& desc) {
  std::vector<uint8_t> b;
  put_text(b, desc.id, 17);
  put_text(b, desc.title, 20);
  put_u8(b, 0x1A);
  put_text(b, desc.tracker, 20);
  put_u16le(b, 0x0104);
  // 276 = 4 for this field + 8 two-byte fields + 256 order entries. With the 60 bytes before it
  // the whole header is 336 bytes.
  put_u32le(b, 276);  // header size, from here to the end of the order table
  put_u16le(b, desc.song_length);
  put_u16le(b, 0);  // restart position
  put_u16le(b, desc.channels);
  put_u16le(b, desc.pattern_count_override != 0xFFFF ? desc.pattern_count_override
                                                       : static_cast<uint16_t>(desc.patterns.size()));
  put_u16le(b, desc.instrument_count_override != 0xFFFF ? desc.instrument_count_override
                                                          : static_cast<uint16_t>(desc.instruments.size()));
  put_u16le(b, desc.flags);
  put_u16le(b, desc.speed);
  put_u16le(b, desc.bpm);
  // The table has a fixed 256 entries: unused ones are 0 and orders past the 256th are left out.
  for (size_t i = 0; i < 256; ++i) put_u8(b, i < desc.orders.size() ? desc.orders[i] : 0);
  for (const XmPatternDesc& p : desc.patterns) {
    size_t start = b.size();
    put_u32le(b, p.header_length);
    put_u8(b, 0);  // packing type
    put_u16le(b, p.rows);
    // The size field has 16 bits, so a pattern's packed data must stay within 65535 bytes.
    put_u16le(b, static_cast<uint32_t>(p.packed.size()));
    pad_header(b, start, p.header_length);
    put_bytes(b, p.packed);
  }
  for (const XmInstrumentDesc& ins : desc.instruments) put_instrument(b, ins);
  return b;
}

// A field of value 0 is left out, which the loader's zeroed cells make up for. Note 49 with
// instrument 1 packs to 0x83, 49, 1; an empty cell to the single byte 0x80.
std::vector<uint8_t> pack_xm_cells(const std::vector<XmCell>& cells) {
  static const uint8_t field_bits[5] = {xm_packed_note, xm_packed_instrument, xm_packed_volume, xm_packed_effect,
                                        xm_packed_param};
  std::vector<uint8_t> packed;
  for (const XmCell& c : cells) {
    const uint8_t fields[5] = {c.note, c.instrument, c.volume, c.effect, c.param};
    uint8_t mask = xm_packed;
    for (int k = 0; k < 5; ++k) {
      if (fields[k]) mask |= field_bits[k];
    }
    // With all five fields set the mask is dropped, saving a byte. The note then comes first, so
    // it must be below 0x80 or a reader would take it for a mask.
    if (mask == (xm_packed | xm_packed_all)) {
      packed.insert(packed.end(), fields, fields + 5);
      continue;
    }
    packed.push_back(mask);
    for (int k = 0; k < 5; ++k) {
      if (fields[k]) packed.push_back(fields[k]);
    }
  }
  return packed;
}

// Stores each frame as the difference from the one before, starting from 0; the loader's running
// sum undoes it. Differences wrap: 32767 to -32768 is stored as 1, and adding 1 wraps back.
std::vector<uint8_t> xm_sample_bytes(const std::vector<int16_t>& frames, bool is_16bit) {
  std::vector<uint8_t> out;
  int32_t previous = 0;
  for (int16_t frame : frames) {
    if (is_16bit) {
      put_u16le(out, static_cast<uint16_t>(frame - previous));
      previous = frame;
    } else {
      // Keeps the high byte only. `previous` holds this reduced value, not the full frame, so the
      // lost low bits never add up: frames 256, 768, 512 become 1, 3, 2 and are stored as 1, 2,
      // 0xFF.
      int32_t v = frame >> 8;
      put_u8(out, static_cast<uint8_t>(v - previous));
      previous = v;
    }
  }
  return out;
}

static XmEnvelopeDesc envelope_desc(const XmEnvelopeDef& e) {
  XmEnvelopeDesc d;
  for (size_t i = 0; i < 12 && i < e.points.size(); ++i) {
    d.points[i][0] = e.points[i].first;
    // A negative value keeps its bit pattern, and the loader's cast to int16_t restores it: -1 is
    // stored as 65535.
    d.points[i][1] = static_cast<uint16_t>(e.points[i].second);
  }
  d.point_count = static_cast<uint8_t>(e.points.size());
  d.sustain = static_cast<uint8_t>(e.sustain_point);
  d.loop_start = static_cast<uint8_t>(e.loop_start);
  d.loop_end = static_cast<uint8_t>(e.loop_end);
  d.type = static_cast<uint8_t>(e.type);
  return d;
}

// Makes an instrument of exactly one sample. The sample map, header sizes and count override keep
// the defaults of XmInstrumentDesc.
static XmInstrumentDesc instrument_desc(const XmInstrumentDef& ins) {
  XmInstrumentDesc d;
  d.name = ins.name;
  d.volume = envelope_desc(ins.volume_envelope);
  d.panning = envelope_desc(ins.panning_envelope);
  d.fadeout = static_cast<uint16_t>(ins.fadeout);
  // Lengths and loop points in bytes.
  uint32_t frame_bytes = ins.is_16bit ? 2 : 1;
  XmSampleDesc s;
  // 1000 frames of 16 bits give a length of 2000, which the loader halves again; loop points scale
  // the same way.
  s.length = static_cast<uint32_t>(ins.data.size()) * frame_bytes;
  s.loop_start = static_cast<uint32_t>(ins.loop_start) * frame_bytes;
  s.loop_length = static_cast<uint32_t>(ins.loop_length) * frame_bytes;
  s.volume = static_cast<uint8_t>(ins.volume);
  s.finetune = static_cast<int8_t>(ins.finetune);
  s.type = static_cast<uint8_t>(ins.loop_type | (ins.is_16bit ? xm_sample_16bit : 0));
  s.panning = static_cast<uint8_t>(ins.panning);
  s.relative_note = static_cast<int8_t>(ins.relative_note);
  s.name = ins.name;
  s.data = xm_sample_bytes(ins.data, ins.is_16bit);
  d.samples.push_back(s);
  return d;
}

std::vector<uint8_t> write_xm(const XmModule& module) {
  XmDesc desc;
  desc.title = module.name;
  desc.tracker = module.tracker;
  desc.song_length = static_cast<uint16_t>(module.orders.size());
  desc.channels = static_cast<uint16_t>(module.channels);
  desc.flags = 0;  // Amiga frequency table
  desc.speed = static_cast<uint16_t>(module.speed);
  desc.bpm = static_cast<uint16_t>(module.bpm);
  desc.orders = module.orders;
  for (const XmPatternDef& p : module.patterns) {
    XmPatternDesc pattern;
    pattern.rows = static_cast<uint16_t>(p.rows);
    // Takes the first rows x channels cells, so p.cells must hold at least that many. They have to
    // run row by row, channel by channel, as the loader fills them.
    std::vector<XmCell> cells(p.cells.begin(), p.cells.begin() + static_cast<long>(p.rows) * module.channels);
    pattern.packed = pack_xm_cells(cells);
    desc.patterns.push_back(pattern);
  }
  // Order matters: the first instrument here is number 1 in the cells, since the loader counts
  // from 1.
  for (const XmInstrumentDef& ins : module.instruments) desc.instruments.push_back(instrument_desc(ins));
  return xm_bytes(desc);
}
