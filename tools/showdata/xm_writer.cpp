// Serialises an XmModule: fixed-size headers with zero padding, cells packed
// with a mask byte whenever that is shorter, sample data delta-coded.
#include "xm_writer.h"

#include <algorithm>

// Turns a module held in memory into one byte vector, built strictly front to back: file header,
// order table, patterns, then the instruments. The small writers at the top append numbers low
// byte first, and everything else goes through them or appends to the same vector. Nothing is
// patched afterwards, so a size that precedes its data must be known in advance, which is why a
// pattern is packed into a side buffer first. No input is checked here; the caller must supply
// consistent records.
static void put_u8(std::vector<uint8_t>& out, uint32_t v) { out.push_back(static_cast<uint8_t>(v)); }
static void put_u16(std::vector<uint8_t>& out, uint32_t v) {
  put_u8(out, v & 0xFF);
  put_u8(out, (v >> 8) & 0xFF);
}
static void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  put_u16(out, v & 0xFFFF);
  put_u16(out, v >> 16);
}
// Text longer than the field is cut, and text that fills it gets no terminating zero.
static void put_text(std::vector<uint8_t>& out, const std::string& text, size_t size) {
  for (size_t i = 0; i < size; ++i) put_u8(out, i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
}

// The cells must hold at least rows x channels entries. An empty cell still costs one byte, 0x80,
// because a reader counts cells to find its place.
static void put_pattern(std::vector<uint8_t>& out, const XmPatternDef& pattern, int32_t channels) {
  std::vector<uint8_t> packed;
  for (int32_t i = 0; i < pattern.rows * channels; ++i) {
    const XmCell& c = pattern.cells[static_cast<size_t>(i)];
    uint8_t fields[5] = {c.note, c.instrument, c.volume, c.effect, c.param};
    uint8_t mask = 0x80;
    int present = 0;
    for (int k = 0; k < 5; ++k) {
      if (fields[k]) {
        mask |= static_cast<uint8_t>(1 << k);
        ++present;
      }
    }
    // With a mask this cell would take six bytes. Without one its first byte is the note, which
    // must stay below 0x80 so that a reader can tell it from a mask.
    if (present == 5) {
      packed.insert(packed.end(), fields, fields + 5);
      continue;
    }
    // A cell with only effect 0x8 and param 0xFF gives mask 0x98, then 08 FF.
    packed.push_back(mask);
    for (int k = 0; k < 5; ++k)
      if (fields[k]) packed.push_back(fields[k]);
  }
  // The header length counts itself: 4 + 1 + 2 + 2 bytes.
  put_u32(out, 9);
  put_u8(out, 0);
  put_u16(out, static_cast<uint32_t>(pattern.rows));
  put_u16(out, static_cast<uint32_t>(packed.size()));
  out.insert(out.end(), packed.begin(), packed.end());
}

// Unused slots are zero-filled, so each envelope takes 48 bytes and later fields keep their
// offsets.
static void put_envelope_points(std::vector<uint8_t>& out, const XmEnvelopeDef& e) {
  for (size_t i = 0; i < 12; ++i) {
    if (i < e.points.size()) {
      put_u16(out, e.points[i].first);
      put_u16(out, static_cast<uint16_t>(e.points[i].second));
    } else {
      put_u32(out, 0);
    }
  }
}

static void put_instrument(std::vector<uint8_t>& out, const XmInstrumentDef& ins) {
  // The fields below come to 241 bytes, and zeros fill the remaining 22.
  const uint32_t header_size = 263;
  size_t start = out.size();
  put_u32(out, header_size);
  put_text(out, ins.name, 22);
  put_u8(out, 0);
  put_u16(out, 1);   // one sample
  put_u32(out, 40);  // sample header size
  for (int i = 0; i < 96; ++i) put_u8(out, 0);  // every note plays sample 0
  put_envelope_points(out, ins.volume_envelope);
  put_envelope_points(out, ins.panning_envelope);
  put_u8(out, static_cast<uint32_t>(ins.volume_envelope.points.size()));
  put_u8(out, static_cast<uint32_t>(ins.panning_envelope.points.size()));
  put_u8(out, static_cast<uint32_t>(ins.volume_envelope.sustain_point));
  put_u8(out, static_cast<uint32_t>(ins.volume_envelope.loop_start));
  put_u8(out, static_cast<uint32_t>(ins.volume_envelope.loop_end));
  put_u8(out, static_cast<uint32_t>(ins.panning_envelope.sustain_point));
  put_u8(out, static_cast<uint32_t>(ins.panning_envelope.loop_start));
  put_u8(out, static_cast<uint32_t>(ins.panning_envelope.loop_end));
  put_u8(out, static_cast<uint32_t>(ins.volume_envelope.type));
  put_u8(out, static_cast<uint32_t>(ins.panning_envelope.type));
  put_u32(out, 0);  // no auto-vibrato
  put_u16(out, static_cast<uint32_t>(ins.fadeout));
  while (out.size() - start < header_size) put_u8(out, 0);

  // Lengths and loop points are held in frames but stored in bytes, so 1000 16-bit frames become
  // 2000.
  uint32_t bytes_per_frame = ins.is_16bit ? 2 : 1;
  put_u32(out, static_cast<uint32_t>(ins.data.size()) * bytes_per_frame);
  put_u32(out, static_cast<uint32_t>(ins.loop_start) * bytes_per_frame);
  put_u32(out, static_cast<uint32_t>(ins.loop_length) * bytes_per_frame);
  put_u8(out, static_cast<uint32_t>(ins.volume));
  put_u8(out, static_cast<uint8_t>(static_cast<int8_t>(ins.finetune)));
  put_u8(out, static_cast<uint32_t>(ins.loop_type) | (ins.is_16bit ? 0x10 : 0));
  put_u8(out, static_cast<uint32_t>(ins.panning));
  put_u8(out, static_cast<uint8_t>(static_cast<int8_t>(ins.relative_note)));
  put_u8(out, 0);
  put_text(out, ins.name, 22);

  // Starting from zero makes the first delta the sample itself. Deltas wrap: 30000 to -30000 is
  // stored as 5536, and 16-bit addition restores it.
  int32_t previous = 0;
  for (int16_t frame : ins.data) {
    if (ins.is_16bit) {
      put_u16(out, static_cast<uint16_t>(frame - previous));
      previous = frame;
    } else {
      // The delta is taken between reduced values, so rounding doesn't build up.
      int32_t v = frame >> 8;
      put_u8(out, static_cast<uint8_t>(v - previous));
      previous = v;
    }
  }
}

std::vector<uint8_t> write_xm(const XmModule& module) {
  std::vector<uint8_t> out;
  put_text(out, "Extended Module: ", 17);
  put_text(out, module.name, 20);
  put_u8(out, 0x1A);
  put_text(out, "quorvalen-showdata", 20);
  put_u16(out, 0x0104);
  // Header size counted from this field: 4 bytes, eight 16-bit fields and the 256-byte order
  // table.
  put_u32(out, 276);
  put_u16(out, static_cast<uint32_t>(module.orders.size()));
  put_u16(out, 0);  // restart position
  put_u16(out, static_cast<uint32_t>(module.channels));
  put_u16(out, static_cast<uint32_t>(module.patterns.size()));
  put_u16(out, static_cast<uint32_t>(module.instruments.size()));
  put_u16(out, 0);  // flags: Amiga frequency table
  put_u16(out, static_cast<uint32_t>(module.speed));
  put_u16(out, static_cast<uint32_t>(module.bpm));
  for (size_t i = 0; i < 256; ++i) put_u8(out, i < module.orders.size() ? module.orders[i] : 0);
  for (const XmPatternDef& p : module.patterns) put_pattern(out, p, module.channels);
  for (const XmInstrumentDef& ins : module.instruments) put_instrument(out, ins);
  return out;
}
