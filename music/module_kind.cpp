// Telling module formats apart by their bytes: the XM signature, the MOD
// signatures and the structure of a 31-sample MOD header, the signatures of the
// other trackers' formats, and the 15-sample Soundtracker layout.
#include "music/module_kind.h"

#include <cstring>

namespace {

const size_t mod_header_bytes = 1084;          // 31 sample headers, song length, orders, signature
const size_t soundtracker_header_bytes = 600;  // the same with 15 sample headers and no signature
const size_t mod_first_sample_end = 20 + 30;   // the title and the first sample's header

bool has_text(const uint8_t* bytes, size_t size, size_t offset, const char* text, size_t length) {
  return offset + length <= size && std::memcmp(bytes + offset, text, length) == 0;
}

// Signatures at fixed offsets of the other trackers' formats. A MOD's title and
// sample names fill the offsets these use, so they are only asked once the MOD
// signature at 1080 has said the file is not a MOD.
struct ForeignSignature {
  size_t offset;
  const char* text;
  size_t length;
  const char* name;
};
const ForeignSignature foreign_signatures[] = {
    {44, "SCRM", 4, "an S3M module"},
    {0, "IMPM", 4, "an IT module"},
    {0, "MTM", 3, "an MTM module"},
    {0, "MAS_UTrack_V00", 14, "a ULT module"},
    {0, "FAR\xFE", 4, "a FAR module"},
    {0, "OKTASONG", 8, "an OKT module"},
    {0, "MMD0", 4, "a MED module"},
    {0, "MMD1", 4, "a MED module"},
    {0, "MMD2", 4, "a MED module"},
    {0, "MMD3", 4, "a MED module"},
    {0, "MMDC", 4, "a MED module"},
    {0, "MED\x02", 4, "a MED module"},
    {0, "MED\x03", 4, "a MED module"},
    {0, "MED\x04", 4, "a MED module"},
    {44, "PTMF", 4, "a PTM module"},
    {0, "DBM0", 4, "a DBM module"},
    {0, "DIGI Booster module", 19, "a DIGI Booster module"},
    {0, "MO3", 3, "an MO3 module"},
    {0, "ASYLUM Music Format", 19, "an AMF module"},
    {0, "AMF", 3, "an AMF module"},
    {0, "DMDL", 4, "an MDL module"},
    {0, "GDM\xFE", 4, "a GDM module"},
    {60, "IM10", 4, "an IMF module"},
    {0, "PSM ", 4, "a PSM module"},
    {0, "PSM\xFE", 4, "a PSM module"},
    {0, "DSM\x10", 4, "a DSM module"},
    {8, "DSMF", 4, "a DSM module"},
    {0, "MT20", 4, "an MT2 module"},
    {0, "DDMF", 4, "a DMF module"},
    {0, "AMShdr\x1A", 7, "an AMS module"},
    {0, "Extreme", 7, "an AMS module"},
    {0, "\xC1\x83\x2A\x9E", 4, "an Unreal music package (UMX)"},
};

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// The signature's channel count, or 0 when it is none of the MOD signatures.
int32_t known_mod_channels(const uint8_t* s) {
  static const struct {
    const char* text;
    int32_t channels;
  } fixed[] = {{"M.K.", 4}, {"M!K!", 4}, {"M&K!", 4}, {"N.T.", 4}, {"FLT4", 4},
               {"FLT8", 8}, {"CD81", 8}, {"OCTA", 8}, {"OKTA", 8}};
  for (const auto& f : fixed) {
    if (std::memcmp(s, f.text, 4) == 0) return f.channels;
  }
  // xCHN, xxCH, xxCN and TDZx.
  if (is_digit(s[0]) && std::memcmp(s + 1, "CHN", 3) == 0) return s[0] - '0';
  if (is_digit(s[0]) && is_digit(s[1]) && s[2] == 'C' && (s[3] == 'H' || s[3] == 'N')) {
    return (s[0] - '0') * 10 + (s[1] - '0');
  }
  if (std::memcmp(s, "TDZ", 3) == 0 && is_digit(s[3])) return s[3] - '0';
  return 0;
}

// Whether the sample headers, song length and order entries of a MOD-like
// layout with sample_count samples hold values a tracker writes (finetune
// 0..15, volume 0..64, a song of 1..128 entries of patterns 0..127), as far as
// the file holds them; *expected gets the size the layout gives the file with
// `channels` channels, or 0 when the file does not hold the order table.
bool plausible_mod_layout(const uint8_t* bytes, size_t size, int32_t sample_count, int32_t channels, size_t* expected) {
  *expected = 0;
  size_t samples_end = 20 + 30 * static_cast<size_t>(sample_count);
  size_t sample_bytes = 0;
  for (int32_t s = 0; s < sample_count; s++) {
    size_t at = 20 + 30 * static_cast<size_t>(s);
    if (at + 30 > size) return true;
    if (bytes[at + 24] > 15 || bytes[at + 25] > 64) return false;
    sample_bytes += 2 * static_cast<size_t>(bytes[at + 22] << 8 | bytes[at + 23]);
  }
  if (samples_end + 2 + 128 > size)
    return samples_end >= size || (bytes[samples_end] >= 1 && bytes[samples_end] <= 128);
  int32_t song_length = bytes[samples_end];
  if (song_length < 1 || song_length > 128) return false;
  int32_t patterns = 0;
  for (int32_t i = 0; i < song_length; i++) {
    int32_t entry = bytes[samples_end + 2 + i];
    if (entry > 127) return false;
    if (entry + 1 > patterns) patterns = entry + 1;
  }
  size_t header = sample_count == 31 ? mod_header_bytes : soundtracker_header_bytes;
  size_t pattern_bytes = static_cast<size_t>(patterns) * 64 * 4 * channels;
  *expected = header + pattern_bytes + sample_bytes;
  // A file cut inside the header is taken as far as it goes.
  return size < header || header + pattern_bytes <= size;
}

size_t distance(size_t a, size_t b) { return a > b ? a - b : b - a; }

// Composer 669 and its extended form: the signature, then sample, pattern and
// loop-order counts in their ranges.
bool is_669(const uint8_t* bytes, size_t size) {
  if (!has_text(bytes, size, 0, "if", 2) && !has_text(bytes, size, 0, "JN", 2)) return false;
  return size >= 497 && bytes[110] <= 64 && bytes[111] <= 128 && bytes[112] < 128;
}

// Scream Tracker 2: an eight-character tracker name, 0x1A, file type 2 (module)
// and major version 2.
bool is_stm(const uint8_t* bytes, size_t size) {
  if (size < 48 || bytes[28] != 0x1A || bytes[29] != 2 || bytes[30] != 2) return false;
  for (size_t i = 20; i < 28; i++) {
    if (bytes[i] < 0x20 || bytes[i] > 0x7E) return false;
  }
  return true;
}

ModuleKind foreign(const char* name) { return ModuleKind{kind_foreign, name, 0}; }

}  // namespace

int32_t mod_signature_channels(const uint8_t signature[4]) {
  int32_t channels = known_mod_channels(signature);
  // Decided: FLT8 keeps the first-byte count; its patterns are laid out in
  // halves, so identify_module refuses it by name. (tests/music/module_kind_test.cpp: ForeignFormatsAreRefused)
  if (channels != 0 && std::memcmp(signature, "FLT8", 4) != 0) return channels;
  return signature[0] == '8' ? 8 : signature[0] == '6' ? 6 : 4;
}

ModuleKind identify_module(const uint8_t* bytes, size_t size) {
  if (has_text(bytes, size, 0, "Extended M", 10)) return ModuleKind{kind_xm, "an XM module", 0};
  if (size >= mod_header_bytes) {
    const uint8_t* signature = bytes + 1080;
    if (std::memcmp(signature, "FLT8", 4) == 0) return foreign("an 8-channel Startrekker module (FLT8)");
    // Digital Tracker's MODs put four more bytes after the signature, so the
    // patterns would be read four bytes off.
    if (std::memcmp(signature, "FA0", 3) == 0 && (signature[3] == '4' || signature[3] == '6' || signature[3] == '8'))
      return foreign("a Digital Tracker module");
    if (known_mod_channels(signature) != 0) {
      int32_t channels = mod_signature_channels(signature);
      if (channels == 4 || channels == 6 || channels == 8) return ModuleKind{kind_mod, "a MOD module", channels};
      return ModuleKind{kind_mod_channels, "a MOD module", channels};
    }
  }
  for (const ForeignSignature& f : foreign_signatures) {
    if (has_text(bytes, size, f.offset, f.text, f.length)) return foreign(f.name);
  }
  if (is_669(bytes, size)) return foreign("a 669 module");
  if (is_stm(bytes, size)) return foreign("an STM module");

  // No MOD signature: a 31-sample MOD of a tracker that writes none (or one of
  // its own), a 15-sample Soundtracker module, or no module. The channel count
  // of an unknown signature is its first byte's, as the MOD loader reads it.
  int32_t channels = size >= mod_header_bytes ? mod_signature_channels(bytes + 1080) : 4;
  size_t mod_size = 0, soundtracker_size = 0;
  bool mod = plausible_mod_layout(bytes, size, 31, channels, &mod_size);
  // A file cut inside the MOD header is taken for a MOD only once it holds the
  // title and the first sample's header, so that a few bytes of anything are
  // no module rather than a MOD that ends early.
  if (size < mod_header_bytes) {
    return mod && size >= mod_first_sample_end ? ModuleKind{kind_mod, "a MOD module", 4}
                                               : ModuleKind{kind_unknown, "", 0};
  }
  bool soundtracker = plausible_mod_layout(bytes, size, 15, 4, &soundtracker_size);
  // Where both layouts fit, the one whose patterns and samples add up to the
  // file's size more closely wins.
  if (mod && soundtracker) {
    mod = distance(mod_size, size) <= distance(soundtracker_size, size);
    soundtracker = !mod;
  }
  if (mod) return ModuleKind{kind_mod, "a MOD module", channels};
  if (soundtracker) return foreign("a 15-sample Soundtracker module");
  return ModuleKind{kind_unknown, "", 0};
}
