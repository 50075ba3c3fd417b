// The XM loader: file header, packed patterns, instruments with envelopes and
// sample maps, and delta-coded 8/16-bit sample data decoded to 16-bit frames.
// Its writer is music/xm_writer.cpp; what both know of the layout's bits is
// in music/xm_format.h.
// Every value that sizes an allocation or a skip is checked first; a refused
// file leaves its reason in song_error().
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "music/file_reader.h"
#include "music/song.h"
#include "music/xm_format.h"

namespace {

// Loader state for the one file being read.
FileReader* xm_file;  // the file's bytes, held by the caller
const char* xm_path;
int64_t xm_missing_frames;  // sample frames announced but not in the file
int64_t xm_cells;           // pattern cells allocated so far

// Order entries are bytes: patterns numbered from 256 up can never be played.
const int32_t playable_patterns = 256;
// The cells 256 patterns of 256 rows of 32 channels hold, the most the tracker
// that writes XM files makes: about 21 MB.
const int64_t max_pattern_cells = int64_t{256} * 256 * 32;

int32_t refuse_truncated(const char* where, int32_t number) {
  set_song_error(xm_path, "file ends inside %s %d", where, number);
  return -1;
}

int32_t read_xm_pattern(int32_t number, Song* song) {
  uint32_t header_length = read_u32le(xm_file);
  read_u8(xm_file);  // packing type, not used
  int32_t row_count = read_u16le(xm_file);
  uint32_t packed_size = read_u16le(xm_file);
  if (xm_file->overrun) return refuse_truncated("the header of pattern", number);
  if (header_length < 9) {
    set_song_error(xm_path, "pattern %d: header length %u is below 9", number, header_length);
    return -1;
  }
  if (row_count < 1) {
    set_song_error(xm_path, "pattern %d: row count 0", number);
    return -1;
  }
  skip_bytes(xm_file, header_length - 9);
  if (xm_file->overrun) return refuse_truncated("the header of pattern", number);
  if (packed_size > bytes_left(xm_file)) return refuse_truncated("the cell data of pattern", number);
  // Deviation: patterns numbered 256 and up are read past, not kept: no order
  // entry can name them. (tests/music/loader_xm_test.cpp: LongPatternsAndManyPatterns)
  if (number >= playable_patterns) {
    skip_bytes(xm_file, packed_size);
    return 0;
  }
  // Deviation: patterns of any row count up to 65535 load, but a file whose
  // patterns together need more cells than 256 patterns of 256 rows of 32
  // channels is refused: a 9-byte pattern header could otherwise ask for 21 MB,
  // and 256 of them for gigabytes. (tests/music/loader_xm_test.cpp: LongPatternsAndManyPatterns)
  xm_cells += static_cast<int64_t>(row_count) * song->channel_count;
  if (xm_cells > max_pattern_cells) {
    set_song_error(xm_path, "pattern %d: the patterns need more than %lld cells", number,
                   static_cast<long long>(max_pattern_cells));
    return -1;
  }

  Pattern& pattern = song->patterns[number];
  pattern.row_count = row_count;
  for (int32_t channel = 0; channel < song->channel_count; channel++) {
    PatternCell* column = static_cast<PatternCell*>(std::calloc(row_count, sizeof(PatternCell)));
    if (column == nullptr) {
      set_song_error(xm_path, "out of memory");
      return -1;
    }
    for (int32_t row = 0; row < row_count; row++) column[row].note = -1;
    pattern.channel_cells[channel] = column;
  }

  // Unpack within the S bytes of packed data; the reader cannot leave them.
  size_t end = xm_file->pos + packed_size;
  int32_t row = 0;
  int32_t channel = 0;
  while (xm_file->pos < end && row < row_count) {
    PatternCell& cell = pattern.channel_cells[channel][row];
    uint8_t b = read_u8(xm_file);
    // A plain cell is a mask with every field present, its first byte the note.
    uint8_t mask = (b & xm_packed) ? b : xm_packed_all;
    if (!(b & xm_packed)) cell.note = b;
    else if ((mask & xm_packed_note) && xm_file->pos < end) cell.note = read_u8(xm_file);
    if ((mask & xm_packed_instrument) && xm_file->pos < end) cell.instrument = read_u8(xm_file);
    if ((mask & xm_packed_volume) && xm_file->pos < end) cell.volume_column = read_u8(xm_file);
    if ((mask & xm_packed_effect) && xm_file->pos < end) cell.effect = read_u8(xm_file);
    if ((mask & xm_packed_param) && xm_file->pos < end) cell.effect_param = read_u8(xm_file);
    if (++channel == song->channel_count) {
      channel = 0;
      row++;
    }
  }
  // Surplus cells past the last row are passed over.
  xm_file->pos = end;
  return 0;
}

// Reads one sample header into sample; *odd_bytes tells whether a 16-bit
// sample's byte length was odd. Returns -1 for a sample too long to hold.
int32_t read_xm_sample_header(Sample* sample, uint32_t header_size, bool* odd_bytes) {
  uint32_t length = read_u32le(xm_file);
  uint32_t loop_start = read_u32le(xm_file);
  uint32_t loop_length = read_u32le(xm_file);
  sample->volume = read_u8(xm_file);
  sample->finetune = static_cast<int8_t>(read_u8(xm_file));
  uint8_t type = read_u8(xm_file);
  sample->panning = read_u8(xm_file);
  sample->relative_note = static_cast<int8_t>(read_u8(xm_file));
  skip_bytes(xm_file, 1 + 22);  // reserved byte and name
  skip_bytes(xm_file, header_size - 40);
  sample->is_16bit = (type & xm_sample_16bit) ? 1 : 0;
  *odd_bytes = sample->is_16bit && (length & 1);
  if (sample->is_16bit) {
    // Kept on purpose: 16-bit lengths and loop points halve, rounding down.
    // (tests/music/loader_xm_test.cpp: SampleHeaderFields, OddLength16BitSampleKeepsAlignment)
    length /= 2;
    loop_start /= 2;
    loop_length /= 2;
  }
  sample->loop_type = (type & xm_loop_forward) ? 1 : (type & xm_loop_pingpong) ? 2 : 0;
  // Deviation: samples beyond 2^24 frames are refused (single-precision positions).
  // (tests/music/loader_xm_test.cpp: HeaderLimitsAreRefused)
  if (length > max_sample_frames) return -1;
  sample->length = static_cast<int32_t>(length);
  // Deviation: a loop reaching past the end of the sample is clamped to it, and
  // a loop of length 0 (also after clamping) plays as no loop; the voice
  // renderer relies on loops of positive length inside the data.
  // (tests/music/loader_xm_test.cpp: SampleLoopsAreMadeSafe;
  // tests/music/voice_test.cpp: BadLoopsStayInsideTheSample)
  if (loop_start > length) loop_start = length;
  if (loop_length > length - loop_start) loop_length = length - loop_start;
  sample->loop_start = static_cast<int32_t>(loop_start);
  sample->loop_length = static_cast<int32_t>(loop_length);
  if (loop_length == 0) sample->loop_type = 0;
  return 0;
}

int32_t read_xm_sample_data(Sample* sample, bool odd_byte_length) {
  if (sample->length == 0) {
    // A 16-bit sample of one byte still occupies that byte.
    if (odd_byte_length) skip_bytes(xm_file, 1);
    return 0;
  }
  int64_t frame_bytes = sample->is_16bit ? 2 : 1;
  int64_t present = static_cast<int64_t>(bytes_left(xm_file)) / frame_bytes;
  if (present > sample->length) present = sample->length;
  // Deviation: data cut short by the end of the file loads with the missing
  // frames as 0, up to a bound, instead of reading undefined bytes.
  // (tests/music/loader_xm_test.cpp: TruncatedSampleDataIsZeroFilled)
  xm_missing_frames += sample->length - present;
  if (xm_missing_frames > max_missing_frames) {
    set_song_error(xm_path, "file ends %lld sample frames before its sample data does",
                   static_cast<long long>(xm_missing_frames));
    return -1;
  }
  sample->data = static_cast<int16_t*>(std::calloc(sample->length, sizeof(int16_t)));
  if (sample->data == nullptr) {
    set_song_error(xm_path, "out of memory");
    return -1;
  }
  if (sample->is_16bit) {
    uint16_t sum = 0;
    for (int64_t i = 0; i < present; i++) {
      sum = static_cast<uint16_t>(sum + read_u16le(xm_file));
      sample->data[i] = static_cast<int16_t>(sum);
    }
  } else {
    uint8_t sum = 0;
    for (int64_t i = 0; i < present; i++) {
      sum = static_cast<uint8_t>(sum + read_u8(xm_file));
      sample->data[i] = static_cast<int16_t>(static_cast<int8_t>(sum) * 256);
    }
  }
  // Deviation: a 16-bit sample of an odd byte length occupies that last byte
  // too; it is passed over so the next data block starts where the file puts it.
  // (tests/music/loader_xm_test.cpp: OddLength16BitSampleKeepsAlignment)
  if (odd_byte_length) skip_bytes(xm_file, 1);
  // Whatever is missing ran into the end of the file.
  if (present < sample->length) xm_file->pos = xm_file->size;
  return 0;
}

void read_envelope_points(Envelope* envelope) {
  for (EnvelopePoint& point : envelope->points) {
    point.x = read_u16le(xm_file);
    point.y = static_cast<int16_t>(read_u16le(xm_file));
  }
}

// What read_xm_instrument found besides a whole instrument or a refusal.
const int32_t instrument_cut = 1;  // the file ends before or inside the header, no sample in sight

// Reads instrument `number`: 0 when read, -1 when refused, instrument_cut when
// the file ends before the header or inside it with no sample counted so far.
int32_t read_xm_instrument(int32_t number, Song* song) {
  Instrument& ins = song->instruments[number];
  if (bytes_left(xm_file) == 0) return instrument_cut;
  uint32_t header_size = read_u32le(xm_file);
  read_bytes(xm_file, song->names[number], 22);
  skip_bytes(xm_file, 1);  // type
  uint32_t sample_count = read_u16le(xm_file);
  // The sample count's bytes that are missing read as 0.
  if (xm_file->overrun) {
    return sample_count == 0 ? instrument_cut : refuse_truncated("the header of instrument", number);
  }
  if (header_size < 29) {
    set_song_error(xm_path, "instrument %d: header size %u is below 29", number, header_size);
    return -1;
  }
  if (sample_count == 0) {
    ins.sample_count = 0;
    skip_bytes(xm_file, header_size - 29);
    // A short tail of an empty last instrument is harmless: nothing after it is read.
    xm_file->overrun = 0;
    return 0;
  }
  if (header_size < 243) {
    set_song_error(xm_path, "instrument %d: header size %u is below 243 for an instrument with samples",
                   number, header_size);
    return -1;
  }
  uint32_t sample_header_size = read_u32le(xm_file);
  for (int32_t n = 0; n < 96; n++) ins.sample_map[n] = read_u8(xm_file);
  read_envelope_points(&ins.volume_envelope);
  read_envelope_points(&ins.panning_envelope);
  read_u8(xm_file);  // number of volume points, not used
  read_u8(xm_file);  // number of panning points, not used
  ins.volume_envelope.sustain_point = read_u8(xm_file);
  ins.volume_envelope.loop_start = read_u8(xm_file);
  ins.volume_envelope.loop_end = read_u8(xm_file);
  ins.panning_envelope.sustain_point = read_u8(xm_file);
  ins.panning_envelope.loop_start = read_u8(xm_file);
  ins.panning_envelope.loop_end = read_u8(xm_file);
  ins.volume_envelope.type = read_u8(xm_file);
  ins.panning_envelope.type = read_u8(xm_file);
  skip_bytes(xm_file, 4);  // vibrato type, sweep, depth, rate
  ins.fadeout = read_u16le(xm_file);
  skip_bytes(xm_file, 2);  // reserved
  skip_bytes(xm_file, header_size - 243);
  if (xm_file->overrun) return refuse_truncated("the header of instrument", number);
  if (sample_header_size < 40) {
    set_song_error(xm_path, "instrument %d: sample header size %u is below 40", number,
                   sample_header_size);
    return -1;
  }
  if (static_cast<uint64_t>(sample_count) * sample_header_size > bytes_left(xm_file)) {
    return refuse_truncated("the sample headers of instrument", number);
  }

  ins.samples = static_cast<Sample*>(std::calloc(sample_count, sizeof(Sample)));
  if (ins.samples == nullptr) {
    set_song_error(xm_path, "out of memory");
    return -1;
  }
  ins.sample_count = static_cast<int32_t>(sample_count);
  // Which 16-bit samples have an odd byte length, for the data pass.
  std::vector<bool> odd_bytes(sample_count);
  for (uint32_t s = 0; s < sample_count; s++) {
    bool odd = false;
    if (read_xm_sample_header(&ins.samples[s], sample_header_size, &odd) != 0) {
      set_song_error(xm_path, "instrument %d sample %u: length is above %lld frames", number, s + 1,
                     static_cast<long long>(max_sample_frames));
      return -1;
    }
    odd_bytes[s] = odd;
  }
  for (uint32_t s = 0; s < sample_count; s++) {
    if (read_xm_sample_data(&ins.samples[s], odd_bytes[s]) != 0) return -1;
  }
  return 0;
}

}  // namespace

int32_t read_xm_file(FileReader* reader, const char* path, Song* song) {
  xm_file = reader;
  xm_path = path;
  xm_missing_frames = 0;
  xm_cells = 0;
  song->is_xm = 1;
  skip_bytes(xm_file, 17);  // ID
  read_bytes(xm_file, song->title, 20);
  skip_bytes(xm_file, 1 + 20 + 2 + 4);  // 0x1A, tracker, version, header size
  uint32_t song_length = read_u16le(xm_file);
  read_u16le(xm_file);  // restart position, not used
  uint32_t channel_count = read_u16le(xm_file);
  uint32_t pattern_count = read_u16le(xm_file);
  uint32_t instrument_count = read_u16le(xm_file);
  read_u16le(xm_file);  // flags: bit 0 asks for linear frequencies; every XM Song plays with Amiga periods
  song->default_speed = read_u16le(xm_file);
  song->default_bpm = read_u16le(xm_file);
  for (int32_t& order : song->order_table) order = read_u8(xm_file);

  int32_t result = -1;
  if (xm_file->overrun) {
    set_song_error(path, "file ends inside the XM header (%zu bytes, 336 needed)", xm_file->size);
  } else if (channel_count < 1 || channel_count > 32) {
    // Deviation: a file without channels, or with more than the 32 the player
    // has ChannelStates for, is refused. (tests/music/loader_xm_test.cpp: HeaderLimitsAreRefused)
    set_song_error(path, "channel count %u is outside 1..32", channel_count);
  } else if (instrument_count > 128) {
    set_song_error(path, "instrument count %u is above 128", instrument_count);
  } else if (song_length > 256) {
    // Deviation: the order table holds 256 entries; a longer song could not be played.
    // (tests/music/loader_xm_test.cpp: HeaderLimitsAreRefused)
    set_song_error(path, "song length %u is above 256", song_length);
  } else {
    result = 0;
  }
  if (result == 0) {
    song->song_length = static_cast<int32_t>(song_length);
    song->channel_count = static_cast<int32_t>(channel_count);
    if (pattern_count > 0) {
      uint32_t kept = pattern_count < playable_patterns ? pattern_count : playable_patterns;
      song->patterns = static_cast<Pattern*>(std::calloc(kept, sizeof(Pattern)));
      if (song->patterns == nullptr) {
        set_song_error(path, "out of memory");
        result = -1;
      }
    }
  }
  if (result == 0) {
    song->pattern_count = static_cast<int32_t>(pattern_count < playable_patterns ? pattern_count : playable_patterns);
    for (int32_t p = 0; p < static_cast<int32_t>(pattern_count) && result == 0; p++) result = read_xm_pattern(p, song);
  }
  if (result == 0) {
    song->instrument_count = static_cast<int32_t>(instrument_count);
    for (int32_t i = 1; i <= song->instrument_count && result == 0; i++) {
      result = read_xm_instrument(i, song);
      if (result != instrument_cut) continue;
      // Deviation: a file that ends before or inside the header of an
      // instrument, with all of its patterns and every sample before, loads
      // with that instrument and the rest empty, as a download cut short in
      // its trailing empty instruments plays in other players; an end inside
      // sample data before it is still refused there.
      // (tests/music/loader_xm_test.cpp: CutInTrailingInstruments)
      if (xm_missing_frames > 0) {
        result = refuse_truncated("the header of instrument", i);
        break;
      }
      int32_t assumed = song->instrument_count - i + 1;
      const char* where = xm_file->pos == xm_file->size && xm_file->overrun == 0 ? "before" : "inside the header of";
      std::snprintf(song->load_note, sizeof song->load_note,
                    "the file ends %s instrument %d; %d empty instrument%s assumed", where, i, assumed,
                    assumed == 1 ? "" : "s");
      result = 0;
      break;
    }
  }
  if (result == 0 && xm_missing_frames > 0 && song->load_note[0] == '\0') {
    std::snprintf(song->load_note, sizeof song->load_note,
                  "the file ends %lld sample frames before its sample data does; they play as silence",
                  static_cast<long long>(xm_missing_frames));
  }
  xm_file = nullptr;
  return result;
}
