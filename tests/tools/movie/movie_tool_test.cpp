// quorvalen-movie end to end: pack (codestreams and pictures), info, render (PNG
// and PPM) and sheet on clips made here, options before or after the operands,
// the one-line failures with exit status 1 and the usage errors with 2.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>

#include "tests/show/fixtures.h"
#include "tests/tool_run.h"
#include "show/decode.h"
#include "show/movie.h"
#include "show/render.h"
#include "shell/display.h"

namespace {

// Runs the built quorvalen-movie program through the shell and checks its exit status, its text
// and the files it writes. The fixture first packs a three-frame clip, and the tests then run
// subcommands on files under test_path. Expected results come from doing the same work in this
// process: movie_bytes builds the bytes of a movie, while load_movie followed by render_frame or
// decode_frame gives the pixels. The loaded clip and the display are shared state of the process,
// so a test frees one clip before it loads the next.
const std::string tool = std::string(QV_BINARY_DIR) + "/bin/quorvalen-movie";

// Runs the tool with arguments (already quoted where needed, paths from the
// project's root).
ToolRun run_tool(const std::string& arguments) {
  // The shell truncates both files on each call, so their text is read into the result before
  // another run can replace it.
  std::string out = test_path("stdout.txt"), err = test_path("stderr.txt");
  int status = std::system((tool + " " + arguments + " >" + out + " 2>" + err).c_str());
  // std::system gives a wait status, not the exit code: on Linux exit 1 arrives as 256. A tool
  // killed by a signal comes out as -1, or as 128 plus the signal's number when the shell reports
  // it, so a crash cannot pass for the expected 0, 1 or 2.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(out), read_text(err)};
}

// The 0x00RRGGBB words of a written PPM or PNG picture (empty when unreadable).
std::vector<uint32_t> read_picture(const std::string& path, int32_t* width, int32_t* height) {
  std::vector<uint8_t> rgb;
  if (path.size() > 4 && path.substr(path.size() - 4) == ".png") {
    png_image image;
    // libpng's simplified interface wants the struct zeroed and its version set before the first
    // call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    // A PNG that cannot be opened leaves width and height untouched. Callers start them at 0, so
    // the failure also shows as a wrong size.
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    // The format has to be set between the two reads: it makes libpng convert the pixels to 8-bit
    // RGB, and PNG_IMAGE_SIZE depends on it. A 640x480 picture then takes 921600 bytes.
    image.format = PNG_FORMAT_RGB;
    rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
    *width = int32_t(image.width);
    *height = int32_t(image.height);
  } else {
    std::vector<uint8_t> bytes = read_file(path);
    // 15 bytes are exactly the header "P6\n640 480\n255\n" (3 + 8 + 4). The min keeps a shorter
    // file from being read past its end.
    std::string header(bytes.begin(), bytes.begin() + long(std::min<size_t>(bytes.size(), 15)));
    int32_t maxval = 0;
    // White space in the format matches any run of white space, but a comment line in the header
    // stops the match, so this reads the tool's pictures and not those of write_test_picture.
    if (std::sscanf(header.c_str(), "P6\n%d %d\n%d\n", width, height, &maxval) != 3 || maxval != 255) return {};
    // Counting back from the end finds the pixels without knowing the header's length. The long
    // factor comes first, so the whole product is computed in long.
    rgb.assign(bytes.end() - long(*width) * *height * 3, bytes.end());
  }
  std::vector<uint32_t> words(rgb.size() / 3);
  for (size_t j = 0; j < words.size(); j++)
    words[j] = uint32_t(rgb[j * 3]) << 16 | uint32_t(rgb[j * 3 + 1]) << 8 | rgb[j * 3 + 2];
  return words;
}

// Gives each test a fresh clip.movie. payloads[i] holds the exact bytes expected in frame i, and
// the frame files stay on disk for tests that pack them again.
struct ToolTest : testing::Test {
  std::vector<std::vector<uint8_t>> payloads;
  std::string movie;
  void SetUp() override {
    reset_movie();
    payloads.push_back(encode_codestream(random_picture(3, 2, 3, 1), true));
    payloads.push_back(encode_codestream(random_picture(50, 37, 4, 2), true));
    // Three stray bytes ahead of the codestream check that the tool finds a codestream that does
    // not start its file, and that it packs the file whole, stray bytes included.
    std::vector<uint8_t> prefixed = {1, 2, 3};
    std::vector<uint8_t> grey = encode_codestream(random_picture(9, 11, 1, 3), false);
    prefixed.insert(prefixed.end(), grey.begin(), grey.end());
    payloads.push_back(prefixed);
    // A run of FF bytes never contains the marker FF 4F FF 51, so frame3.j2k is the input that
    // pack has to refuse.
    payloads.push_back(std::vector<uint8_t>(40, 0xFF));
    std::string frames;
    for (size_t i = 0; i < payloads.size(); i++) {
      std::string path = test_path("frame" + std::to_string(i) + ".j2k");
      write_file(path, payloads[i]);
      frames += " " + path;
    }
    movie = test_path("clip.movie");
    // Each path in frames has a space before it, so cutting at the last space drops just
    // frame3.j2k. This counts on test paths without spaces, as do the unquoted commands.
    ToolRun packed = run_tool("pack " + movie + frames.substr(0, frames.rfind(' ')));  // the last is no codestream
    // A fatal failure here makes gtest skip the test's body, which could do nothing without the
    // clip; TearDown still runs.
    ASSERT_EQ(packed.status, 0) << packed.err;
    // After this, payloads matches the three frames of the movie.
    payloads.pop_back();
  }
  void TearDown() override { reset_movie(); }
};

TEST_F(ToolTest, PackAndInfo) {
  EXPECT_EQ(read_file(movie), movie_bytes(payloads));
  ToolRun info = run_tool("info " + movie);
  ASSERT_EQ(info.status, 0) << info.err;
  // Each line gives index, payload size, width x height and components. The size of frame 2 counts
  // its three stray bytes too.
  EXPECT_EQ(info.out, "frames: 3\n0 " + std::to_string(payloads[0].size()) + " 3x2 3\n1 " +
                          std::to_string(payloads[1].size()) + " 50x37 4\n2 " + std::to_string(payloads[2].size()) +
                          " 9x11 1\n");
  // The header claims 4 frames while 2 are present, and the second is nine zero bytes. info has to
  // list what is there and go on past the frame it cannot decode.
  std::vector<uint8_t> bad = movie_bytes({payloads[0], std::vector<uint8_t>(9, 0)}, 4);
  std::string bad_movie = test_path("bad.movie");
  write_file(bad_movie, bad);
  info = run_tool("info " + bad_movie);
  EXPECT_EQ(info.out, "frames: 2 (the header claims 4)\n0 " + std::to_string(payloads[0].size()) +
                          " 3x2 3\n1 9 undecodable\n");
}

// Draws each frame twice, once by the tool into a file and once here into screen, and wants the
// two equal word for word.
TEST_F(ToolTest, RenderWritesWhatTheShowDraws) {
  ASSERT_TRUE(load_movie(movie.c_str(), -1));
  std::vector<uint32_t> screen(640 * 480);
  // The display only borrows this memory, so screen has to outlive its use as the frame buffer.
  display.frame_buffer = screen.data();
  // One render run. The ending of name picks PNG or PPM, and brightness is what the drawing in
  // this process gets, so the cases without options also pin the tool's default to 256.
  struct Case {
    std::string options, name;
    int32_t index;
    bool transposed;
    int32_t brightness;
    bool options_first;  // the options before the operands instead of after them
  };
  const Case cases[] = {{"", "plain.ppm", 1, false, 256, false},
                        {"--transposed --brightness 100", "turned.png", 1, true, 100, false},
                        {"--transposed --brightness 100", "turned_first.png", 1, true, 100, true},
                        {"--brightness 0", "black.png", 0, false, 0, false},
                        {"--brightness=0", "black_first.png", 0, false, 0, true},
                        {"", "grey.png", 2, false, 256, false}};
  for (const Case& c : cases) {
    std::string out = test_path(c.name);
    std::string operands = movie + " " + std::to_string(c.index) + " " + out;
    // With empty options a spare space remains, which the shell drops.
    ToolRun render = run_tool("render " + (c.options_first ? c.options + " " + operands : operands + " " + c.options));
    ASSERT_EQ(render.status, 0) << render.err;
    if (c.transposed)
      render_frame_transposed(c.index, c.brightness);
    else
      render_frame(c.index, c.brightness);
    int32_t width = 0, height = 0;
    std::vector<uint32_t> written = read_picture(out, &width, &height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    // The full 32 bits are compared, so the top byte of the words on screen has to be 0. Comparing
    // as a bool keeps a failure down to the case's name instead of a dump of pixels.
    EXPECT_TRUE(written == screen) << c.name;
  }
  // Detached before screen goes out of scope, or the display would keep a pointer to freed memory.
  display.frame_buffer = nullptr;

  std::string sheet = test_path("sheet.png");
  ToolRun made = run_tool("sheet " + movie + " " + sheet);
  ASSERT_EQ(made.status, 0) << made.err;
  int32_t width = 0, height = 0;
  std::vector<uint32_t> plain = read_picture(sheet, &width, &height);
  EXPECT_FALSE(plain.empty());
  // The sheet is 1280 pixels wide though the clip has three frames, so its width does not shrink
  // with the frame count.
  EXPECT_EQ(width, 8 * 160);
  EXPECT_EQ(height, 134);
  // --transposed before the operands turns the thumbnails as after them.
  std::string turned = test_path("turned_sheet.png"), turned_first = test_path("turned_first_sheet.png");
  ASSERT_EQ(run_tool("sheet " + movie + " " + turned + " --transposed").status, 0);
  ASSERT_EQ(run_tool("sheet --transposed " + movie + " " + turned_first).status, 0);
  std::vector<uint32_t> sideways = read_picture(turned, &width, &height);
  // Shows that the option has an effect; without this, the next check would also hold if the tool
  // ignored --transposed in both places.
  EXPECT_FALSE(sideways == plain);
  EXPECT_TRUE(read_picture(turned_first, &width, &height) == sideways);
}

// Writes the picture's words as a binary PPM, or a PNG through libpng.
void write_test_picture(const std::string& path, const std::vector<uint32_t>& words, int32_t width, int32_t height) {
  std::vector<uint8_t> rgb;
  for (uint32_t w : words) rgb.insert(rgb.end(), {uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)});
  // The path needs at least four characters, since substr throws when its start lies past the end.
  // An ending other than .ppm gives a PNG.
  if (path.substr(path.size() - 4) == ".ppm") {
    // The comment line makes the tool's PPM reader cope with a header that is more than bare
    // numbers.
    std::string header = "P6\n# made by the test\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), rgb.begin(), rgb.end());
    write_file(path, bytes);
    return;
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(width);
  image.height = png_uint_32(height);
  image.format = PNG_FORMAT_RGB;
  // ASSERT_TRUE works only in a function returning void, and it leaves just this helper: the
  // calling test is marked failed but goes on.
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr));
}

// A smooth picture with some detail, so that lossy coding is near but not exact.
std::vector<uint32_t> test_picture(int32_t width, int32_t height, uint32_t seed) {
  std::vector<uint32_t> words;
  uint32_t noise = seed;
  for (int32_t y = 0; y < height; y++)
    for (int32_t x = 0; x < width; x++) {
      // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same picture on every machine.
      // With seed 1 the first noise is 1015568748, whose top byte is 60, so the first pixel is
      // 0x00009C (60 + 96 = 156).
      noise = noise * 1664525u + 1013904223u;
      // Red and green rise smoothly across and down and stay below 255: at width 48 the last
      // column gives 47 * 255 / 48 = 249. Blue ends up in 96..159, so no channel spills into its
      // neighbour.
      uint32_t r = uint32_t(x * 255 / width), g = uint32_t(y * 255 / height), b = (noise >> 24) & 0x3F;
      words.push_back(r << 16 | g << 8 | (b + 96));
    }
  return words;
}

// The 0x00RRGGBB words of frame n of the loaded clip as decoded.
std::vector<uint32_t> decoded_words(int32_t n, int32_t* width, int32_t* height) {
  DecodedFrame frame;
  std::vector<uint32_t> words;
  // A failed decode and a grey frame both give an empty result and leave width and height as they
  // were. The clip has to be loaded first.
  if (decode_frame(frame_record(n), &frame) && !frame.is_grey) {
    *width = frame.width;
    *height = frame.height;
    for (int64_t j = 0; j < int64_t(frame.width) * frame.height; j++)
      words.push_back(uint32_t(frame.pixels[j * 4]) << 16 | uint32_t(frame.pixels[j * 4 + 1]) << 8 |
                      frame.pixels[j * 4 + 2]);
  }
  // Reached on both paths, after a failed decode too.
  free_decoded_frame(&frame);
  return words;
}

TEST_F(ToolTest, PackEncodesPictures) {
  const int32_t width = 48, height = 36;
  std::vector<std::vector<uint32_t>> pictures;
  std::string frames;
  for (int32_t i = 0; i < 3; i++) {
    pictures.push_back(test_picture(width, height, uint32_t(i + 1)));
    // The middle picture is a PNG between two PPMs, so one pack run takes both formats.
    std::string path = test_path("picture" + std::to_string(i) + (i == 1 ? ".png" : ".ppm"));
    write_test_picture(path, pictures.back(), width, height);
    frames += " " + path;
  }
  // Codestreams and pictures mix: the codestream is packed as it is.
  std::string codestream = test_path("frame0.j2k");

  std::string lossless = test_path("lossless.movie"), lossy = test_path("lossy.movie"), small = test_path("small.movie");
  ToolRun run = run_tool("pack --lossless " + lossless + frames + " " + codestream);
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run_tool("pack " + lossy + frames).status, 0);
  ASSERT_EQ(run_tool("pack " + small + frames + " --ratio 80").status, 0);

  ASSERT_TRUE(load_movie(lossless.c_str(), -1));
  ASSERT_EQ(movie_clip.frame_count, 4);
  for (int32_t i = 0; i < 3; i++) {
    int32_t w = 0, h = 0;
    EXPECT_TRUE(decoded_words(i, &w, &h) == pictures[i]) << "frame " << i << " is not lossless";
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
  }
  // The bytes from the record of frame 3 to the end of the file must be as many as a one-frame
  // movie of the same codestream has, less 9. A codestream encoded anew would most likely differ
  // in length. frame_record needs the clip still loaded, so this comes before free_movie.
  EXPECT_EQ(movie_bytes({payloads[0]}).size() - 9, read_file(lossless).size() - size_t(frame_record(3)));
  free_movie();

  // Lossy at about 1:20 by default: near the picture, and smaller than lossless;
  // a higher ratio is smaller again.
  ASSERT_TRUE(load_movie(lossy.c_str(), -1));
  ASSERT_EQ(movie_clip.frame_count, 3);
  int64_t worst = 0;
  for (int32_t i = 0; i < 3; i++) {
    int32_t w = 0, h = 0;
    std::vector<uint32_t> words = decoded_words(i, &w, &h);
    // Catches a failed decode, which gives no words, and keeps the indexing below in range.
    ASSERT_EQ(words.size(), pictures[i].size());
    for (size_t j = 0; j < words.size(); j++)
      for (int32_t shift : {0, 8, 16})
        worst = std::max<int64_t>(worst, std::abs(int32_t(words[j] >> shift & 255) - int32_t(pictures[i][j] >> shift & 255)));
  }
  free_movie();
  // A worst error of 0 would mean that the default coding is lossless; the bound of 64 out of 255
  // keeps it near the picture.
  EXPECT_GT(worst, 0);
  EXPECT_LT(worst, 64);
  // Three pictures of 48 x 36 x 3 bytes are 15552 bytes. A ratio of 1:20 gives about 777, so the
  // limit of 1555 leaves room for headers and for an encoder that misses its target.
  size_t raw = size_t(width) * height * 3 * 3;
  EXPECT_LT(read_file(lossy).size(), raw / 10);
  EXPECT_LT(read_file(small).size(), read_file(lossy).size());
  EXPECT_LT(read_file(lossy).size(), read_file(lossless).size());

  // Pictures of another size are refused by name.
  std::string other = test_path("other.ppm");
  write_test_picture(other, test_picture(20, 10, 9), 20, 10);
  run = run_tool("pack " + test_path("mixed.movie") + frames + " " + other);
  EXPECT_EQ(run.status, 1);
  // The size to match is that of the first picture, and the line names both files.
  EXPECT_EQ(run.err, "quorvalen-movie: " + other + ": is 20x10, but " + test_path("picture0.ppm") + " is 48x36\n");
}

// A video's frames are packed as the same frames as pictures would be: the video
// (lossless PNG frames in Matroska, made by ffmpeg from pictures written here)
// packed from its frame 1 for 3 frames is byte for byte the movie of pictures 1
// to 3; --size scales through ffmpeg; ranges past the end, pictures beyond the
// decoder's size and range options without a video are refused.
TEST_F(ToolTest, PackTakesTheFramesOfAVideo) {
  const int32_t width = 40, height = 30;
  std::string pictures;
  for (int32_t i = 0; i < 5; i++) {
    const std::string path = test_path("video" + std::to_string(i) + ".ppm");
    write_test_picture(path, test_picture(width, height, uint32_t(i + 7)), width, height);
    // Pictures 1 to 3 are the frames that --from 1 --frames 3 should choose, as both count from 0.
    if (i >= 1 && i <= 3) pictures += " " + path;
  }
  const std::string video = test_path("clip.mkv");
  // Needs ffmpeg on the path. ffmpeg itself expands %d to 0, 1, 2 and so on. PNG frames in rgb24
  // keep the pixels exact, without which the byte comparison below could not hold.
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -framerate 10 -i " + test_path("video%d.ppm") +
                         " -c:v png -pix_fmt rgb24 " + video)
                            .c_str()),
            0);
  const std::string from_video = test_path("from_video.movie"), from_pictures = test_path("from_pictures.movie");
  ToolRun run = run_tool("pack --lossless " + from_video + " " + video + " --from 1 --frames 3");
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run_tool("pack --lossless " + from_pictures + pictures).status, 0);
  EXPECT_EQ(read_file(from_video), read_file(from_pictures));

  // The whole video, scaled; and a video with pictures after it.
  const std::string scaled = test_path("scaled.movie");
  run = run_tool("pack " + scaled + " " + video + " --size 20x16");
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(load_movie(scaled.c_str(), -1));
  EXPECT_EQ(movie_clip.frame_count, 5);
  int32_t w = 0, h = 0;
  // Frame 4 is the last of the five. Only its size is checked, since scaling changes the pixels.
  EXPECT_EQ(decoded_words(4, &w, &h).size(), 20u * 16u);
  EXPECT_EQ(w, 20);
  EXPECT_EQ(h, 16);
  free_movie();
  // Two frames of the video and three pictures make five, so --frames limits the video alone. The
  // string pictures brings its own leading space.
  run = run_tool("pack --lossless " + test_path("mixed.movie") + " " + video + " --frames 2" + pictures);
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(load_movie(test_path("mixed.movie").c_str(), -1));
  EXPECT_EQ(movie_clip.frame_count, 5);
  free_movie();

  // One side is 4 pixels over the limit of 4096; ffmpeg generates the picture, so no input file is
  // needed.
  const std::string wide = test_path("wide.mkv");
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i color=c=red:size=4100x8 -frames:v 1 -c:v png " + wide)
                            .c_str()),
            0);
  const std::string junk = test_path("junk.bin");
  write_file(junk, std::vector<uint8_t>(100, 7));
  const std::string out = test_path("refused.movie");
  // A pack run that has to end with status 1, print exactly this line and leave no output file.
  struct Case {
    std::string args;
    std::string line;  // the whole line after "quorvalen-movie: "
  };
  const Case cases[] = {
      {video + " --from 9", video + ": has no frames from frame 9 on"},
      {wide, wide + " frame 0: is 4100x8, more than the 4096 pixels a side the show decodes (a video can be scaled with --size)"},
      {pictures + " --size 20x16", "--from, --frames and --size choose a video's frames; none of the files is a video"},
  };
  for (const Case& c : cases) {
    run = run_tool("pack " + out + " " + c.args);
    EXPECT_EQ(run.status, 1) << c.args;
    EXPECT_EQ(run.err, "quorvalen-movie: " + c.line + "\n") << c.args;
    EXPECT_FALSE(std::ifstream(out).good()) << c.args;
  }
  run = run_tool("pack " + out + " " + junk);
  EXPECT_EQ(run.status, 1);
  // rfind from position 0 tests that the text starts this way. What follows are ffmpeg's own
  // words, which differ between its versions, so they are not compared.
  EXPECT_EQ(run.err.rfind("quorvalen-movie: " + junk + ": is no picture (PNG, PPM), holds no JPEG 2000 codestream "
                          "(FF 4F FF 51), and ffmpeg cannot read it as a video: ", 0), 0u)
      << run.err;
  // A lone number is no width x height, so it is a usage error and gives 2, not 1.
  EXPECT_EQ(run_tool("pack " + out + " " + video + " --size 20").status, 2);
}

// Failures of the work end with one line and 1, naming the file and what is
// wrong; usage errors with the line naming the problem, a hint to --help, and 2.
// A refused output is left as it was.
TEST_F(ToolTest, ErrorsAreOneLine) {
  std::string missing = test_path("missing.movie");
  std::string broken_png = test_path("broken.png");
  // A full PNG signature and a chunk length of 13, then nothing: the file passes for a PNG until
  // its first chunk is read.
  write_file(broken_png, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13});
  std::string deep_ppm = test_path("deep.ppm");
  // Six bytes are all that a 1x1 picture with maxval 65535 needs, so this file is complete and
  // only its depth can be the reason to refuse it.
  write_file(deep_ppm, {'P', '6', ' ', '1', ' ', '1', ' ', '6', '5', '5', '3', '5', '\n', 0, 0, 0, 0, 0, 0});
  std::string short_ppm = test_path("short.ppm");
  // A 2x2 picture needs 12 bytes of pixels and this one has 3.
  write_file(short_ppm, {'P', '6', '\n', '2', ' ', '2', '\n', '2', '5', '5', '\n', 1, 2, 3});
  // A text file is no movie, whatever its bytes 5..8 claim.
  std::string text = test_path("passwd");
  std::string words = "root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n";
  write_file(text, std::vector<uint8_t>(words.begin(), words.end()));
  std::string empty = test_path("empty.movie");
  write_file(empty, movie_bytes({}));
  // The .png ending gets the folder past the check of the output's name, so the run fails on its
  // being a folder.
  std::string folder = test_path("folder.png");
  std::filesystem::create_directories(folder);
  std::string kept = test_path("kept.png");
  write_file(kept, {'k', 'e', 'p', 't'});
  std::string kept_link = test_path("movie_link.png");
  // create_hard_link throws when the name exists, so a link left by an earlier run is removed
  // first. The link gives the movie a name that ends in .png, which render accepts as an output,
  // so the run gets as far as comparing output with input.
  std::filesystem::remove(kept_link);
  std::filesystem::create_hard_link(movie, kept_link);
  // One refused command line, with the status it ends with and a text its stderr has to contain.
  struct Case {
    std::string arguments;
    int status;
    std::string says;  // a piece of the line
  };
  // The clip has frames 0 to 2, so 3 is the first index outside. Index -1 has to reach the same
  // range check with status 1 instead of being taken for an unknown option, which would give 2.
  const Case cases[] = {
      {"", 2, "A subcommand is required"},
      {"info " + missing, 1, missing + ": cannot be opened: No such file or directory"},
      {"info " + test_path(""), 1, ": is a folder"},
      {"info " + text, 1, text + ": is not a movie file"},
      {"info", 2, "FILE is required"},
      {"render " + movie + " 3 " + test_path("x.png"), 1, "frame 3 is outside 0.."},
      {"render " + movie + " -1 " + test_path("x.png"), 1, "frame -1 is outside 0.."},
      {"render " + empty + " 0 " + test_path("x.png"), 1, empty + ": has no frames"},
      {"render " + text + " 0 " + test_path("x.png"), 1, text + ": is not a movie file"},
      {"render " + movie + " one " + test_path("x.png"), 2, "INDEX"},
      {"render " + movie + " 0 " + test_path("x.jpg"), 2, "ends in neither .png nor .ppm"},
      {"render " + movie + " 0 " + test_path("x.png") + " --brightness 300", 2, "--brightness"},
      {"render --brightness 300 " + movie + " 0 " + test_path("x.png"), 2, "--brightness"},
      {"render " + movie + " 0 " + test_path("x.png") + " --upside-down", 2, "--upside-down"},
      {"render " + movie + " 0 " + test_path("no/such/folder.png"), 1,
       test_path("no/such/folder.png") + ": cannot be written: No such file or directory"},
      {"render " + movie + " 0 " + folder, 1, folder + ": is a folder"},
      {"render " + kept_link + " 0 " + kept_link, 1, kept_link + ": is also the input"},
      {"render " + missing + " 0 " + kept, 1, missing + ": cannot be opened"},
      {"pack " + test_path("out.movie") + " " + missing, 1, missing + ": cannot be opened: No such file or directory"},
      {"pack " + test_path("out.movie") + " " + test_path(""), 1, ": is a folder"},
      {"pack " + test_path("out.movie") + " " + test_path("frame0.j2k") + " " + test_path("frame3.j2k"), 1,
       "holds no JPEG 2000 codestream"},
      {"pack " + test_path("out.movie") + " " + broken_png, 1, broken_png},
      {"pack " + test_path("out.movie") + " " + deep_ppm, 1, deep_ppm},
      {"pack " + test_path("out.movie") + " " + short_ppm, 1, short_ppm},
      {"pack " + test_path("frame0.j2k") + " " + test_path("frame0.j2k"), 1, "is also the input"},
      {"pack " + test_path("out.movie"), 2, "FRAME is required"},
      {"pack --ratio 0 " + test_path("out.movie") + " " + short_ppm, 2, "--ratio"},
      {"pack " + test_path("out.movie") + " " + short_ppm + " --lossless --ratio 20", 2, "excludes"},
      {"sheet " + missing + " " + test_path("s.png"), 1, missing + ": cannot be opened"},
      {"sheet " + text + " " + kept, 1, text + ": is not a movie file"},
      {"frobnicate " + movie, 2, "unknown command 'frobnicate'"},
  };
  // Taken before the loop, since some cases name these files as both input and output.
  std::vector<uint8_t> frame0 = read_file(test_path("frame0.j2k")), movie_before = read_file(movie);
  for (const Case& c : cases) {
    ToolRun run = run_tool(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments;
    EXPECT_EQ(run.err.rfind("quorvalen-movie: ", 0), 0u) << c.arguments << ": " << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.arguments << ": " << run.err;
    // The status doubles as the number of lines: a failure prints one, a usage error its problem
    // and the hint, two.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), c.status) << c.arguments << ": " << run.err;
    if (c.status == 2) {
      EXPECT_NE(run.err.find("Try 'quorvalen-movie --help'"), std::string::npos) << run.err;
    }
  }
  // Nothing refused was written over or left beside.
  EXPECT_FALSE(std::filesystem::exists(test_path("out.movie")));
  EXPECT_FALSE(std::filesystem::exists(test_path("x.png")));
  // Two cases name kept.png as output while their input is bad, so its old content has to survive
  // both.
  EXPECT_EQ(read_file(kept), (std::vector<uint8_t>{'k', 'e', 'p', 't'}));
  EXPECT_EQ(read_file(test_path("frame0.j2k")), frame0);
  EXPECT_EQ(read_file(movie), movie_before);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // Temporaries are recognised here by a leading dot in the name; one still in the folder means
  // that a refused run did not clean up.
  for (const auto& entry : std::filesystem::directory_iterator(test_path("")))
    EXPECT_NE(entry.path().filename().string()[0], '.') << "a temporary left: " << entry.path();
}

}  // namespace
