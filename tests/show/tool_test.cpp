// quorvalen-movie end to end: pack, info, render (PNG and PPM) and sheet on clips
// made here, and the one-line errors with exit status 1.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "fixtures.h"
#include "show/movie.h"
#include "show/render.h"
#include "shell/display.h"

namespace {

const std::string tool = std::string(QV_BINARY_DIR) + "/bin/quorvalen-movie";

struct ToolRun {
  int status;
  std::string out, err;
};

// Runs the tool with arguments (already quoted where needed).
ToolRun run_tool(const std::string& arguments) {
  std::string out = test_path("stdout.txt"), err = test_path("stderr.txt");
  // std::system returns a wait status rather than an exit code, so it is unpacked below before any
  // test compares it with 0 or 1.
  int status = std::system((tool + " " + arguments + " >" + out + " 2>" + err).c_str());
  auto text = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    // When the stream file is empty this insertion only sets failbit on the stringstream, and
    // str() still gives an empty string.
    all << in.rdbuf();
    return all.str();
  };
  // Anything but a normal exit becomes -1, which no exit code from 0 to 255 can equal, so it fails
  // both the tests that expect 0 and those that expect 1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text(out), text(err)};
}

// The 0x00RRGGBB words of a written PPM or PNG picture (empty when unreadable).
std::vector<uint32_t> read_picture(const std::string& path, int32_t* width, int32_t* height) {
  std::vector<uint8_t> rgb;
  // The length test comes first because size() - 4 would wrap round for a shorter path and make
  // substr throw.
  if (path.size() > 4 && path.substr(path.size() - 4) == ".png") {
    png_image image;
    std::memset(&image, 0, sizeof image);
    // libpng's simplified API needs a zeroed struct with its version set before the first call.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    // The format has to be chosen before PNG_IMAGE_SIZE, which works out the buffer from it: three
    // bytes a pixel here.
    image.format = PNG_FORMAT_RGB;
    rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
    *width = int32_t(image.width);
    *height = int32_t(image.height);
  } else {
    std::vector<uint8_t> bytes = read_file(path);
    // Fifteen bytes just hold the header of a 640x480 picture: "P6\n" is 3, "640 480\n" is 8 and
    // "255\n" is 4.
    std::string header(bytes.begin(), bytes.begin() + long(std::min<size_t>(bytes.size(), 15)));
    int32_t maxval = 0;
    if (std::sscanf(header.c_str(), "P6\n%d %d\n%d\n", width, height, &maxval) != 3 || maxval != 255) return {};
    // The pixels are counted back from the end of the file, so the header's exact length never
    // matters.
    rgb.assign(bytes.end() - long(*width) * *height * 3, bytes.end());
  }
  std::vector<uint32_t> words(rgb.size() / 3);
  // Bytes 0x12, 0x34, 0x56 become 0x00123456, the layout compared with the frame buffer.
  for (size_t j = 0; j < words.size(); j++)
    words[j] = uint32_t(rgb[j * 3]) << 16 | uint32_t(rgb[j * 3 + 1]) << 8 | rgb[j * 3 + 2];
  return words;
}

struct ToolTest : testing::Test {
  // After SetUp, payloads[i] holds the exact bytes of frame i in the packed movie.
  std::vector<std::vector<uint8_t>> payloads;
  std::string movie;
  void SetUp() override {
    reset_movie();
    payloads.push_back(encode_codestream(random_picture(3, 2, 3, 1), true));
    payloads.push_back(encode_codestream(random_picture(50, 37, 4, 2), true));
    // Three stray bytes precede this codestream. The tests expect pack to keep them, info to count
    // them in the frame's size, and the frame to decode as 9x11 all the same.
    std::vector<uint8_t> prefixed = {1, 2, 3};
    std::vector<uint8_t> grey = encode_codestream(random_picture(9, 11, 1, 3), false);
    prefixed.insert(prefixed.end(), grey.begin(), grey.end());
    payloads.push_back(prefixed);
    // Written out as frame3.j2k but left out of the clip; ErrorsAreOneLine later gives it to pack
    // as a bad input.
    payloads.push_back(std::vector<uint8_t>(40, 0xFF));
    std::string frames;
    for (size_t i = 0; i < payloads.size(); i++) {
      std::string path = test_path("frame" + std::to_string(i) + ".j2k");
      write_file(path, payloads[i]);
      frames += " " + path;
    }
    movie = test_path("clip.movie");
    // Each path in frames has a space before it, so cutting at the last space turns " a b c d"
    // into " a b c". This relies on paths without spaces.
    ToolRun packed = run_tool("pack " + movie + frames.substr(0, frames.rfind(' ')));  // the last is no codestream
    ASSERT_EQ(packed.status, 0) << packed.err;
    // Dropped to match the movie, which holds only the first three.
    payloads.pop_back();
  }
  void TearDown() override { reset_movie(); }
};

TEST_F(ToolTest, PackAndInfo) {
  EXPECT_EQ(read_file(movie), movie_bytes(payloads));
  ToolRun info = run_tool("info " + movie);
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.out, "frames: 3\n0 " + std::to_string(payloads[0].size()) + " 3x2 3\n1 " +
                          std::to_string(payloads[1].size()) + " 50x37 4\n2 " + std::to_string(payloads[2].size()) +
                          " 9x11 1\n");
  // Two frames under a header claiming four, the second being nine zero bytes: info must list what
  // is there and still give the undecodable frame's size.
  std::vector<uint8_t> bad = movie_bytes({payloads[0], std::vector<uint8_t>(9, 0)}, 4);
  std::string bad_movie = test_path("bad.movie");
  write_file(bad_movie, bad);
  info = run_tool("info " + bad_movie);
  EXPECT_EQ(info.out, "frames: 2 (the header claims 4)\n0 " + std::to_string(payloads[0].size()) +
                          " 3x2 3\n1 9 undecodable\n");
}

TEST_F(ToolTest, RenderWritesWhatTheShowDraws) {
  ASSERT_TRUE(load_movie(movie.c_str(), -1));
  std::vector<uint32_t> screen(640 * 480);
  // The in-process renderer draws through this global, so it must point at a full 640x480 buffer
  // before the first render call.
  frame_buffer = screen.data();
  struct Case {
    std::string options, name;
    int32_t index;
    bool transposed;
    int32_t brightness;
  };
  // Cases without options are drawn here at 256, which pins the tool's default brightness; the
  // names cover both output formats.
  const Case cases[] = {{"", "plain.ppm", 1, false, 256},
                        {"--transposed --brightness 100", "turned.png", 1, true, 100},
                        {"--brightness 0", "black.png", 0, false, 0},
                        {"", "grey.png", 2, false, 256}};
  for (const Case& c : cases) {
    std::string out = test_path(c.name);
    ToolRun render = run_tool("render " + movie + " " + std::to_string(c.index) + " " + out + " " + c.options);
    ASSERT_EQ(render.status, 0) << render.err;
    if (c.transposed)
      render_frame_transposed(c.index, c.brightness);
    else
      render_frame(c.index, c.brightness);
    int32_t width = 0, height = 0;
    std::vector<uint32_t> written = read_picture(out, &width, &height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    // The buffer is not cleared between cases, so pixels left over from the previous picture would
    // also show up as a mismatch.
    EXPECT_TRUE(written == screen) << c.name;
  }
  frame_buffer = nullptr;

  std::string sheet = test_path("sheet.png");
  ToolRun made = run_tool("sheet " + movie + " " + sheet);
  ASSERT_EQ(made.status, 0) << made.err;
  int32_t width = 0, height = 0;
  EXPECT_FALSE(read_picture(sheet, &width, &height).empty());
  // The full width of 1280 is expected although the movie has only three frames.
  EXPECT_EQ(width, 8 * 160);
  EXPECT_EQ(height, 134);
}

TEST_F(ToolTest, ErrorsAreOneLine) {
  std::string missing = test_path("missing.movie");
  // The clip's frames are 0 to 2, so index 3 is the first one past the end.
  const std::string commands[] = {
      "",
      "info " + missing,
      "info",
      "render " + movie + " 3 " + test_path("x.png"),
      "render " + movie + " -1 " + test_path("x.png"),
      "render " + movie + " one " + test_path("x.png"),
      "render " + movie + " 0 " + test_path("x.jpg"),
      "render " + movie + " 0 " + test_path("x.png") + " --brightness 300",
      "render " + movie + " 0 " + test_path("x.png") + " --upside-down",
      "render " + movie + " 0 " + test_path("no/such/folder.png"),
      "pack " + test_path("out.movie") + " " + missing,
      "pack " + test_path("out.movie") + " " + test_path("frame0.j2k") + " " + test_path("frame3.j2k"),
      "sheet " + missing + " " + test_path("s.png"),
      "frobnicate " + movie,
  };
  for (const std::string& arguments : commands) {
    ToolRun run = run_tool(arguments);
    EXPECT_EQ(run.status, 1) << arguments;
    // Exactly one newline means the message must be ended by one and cannot be followed by further
    // lines such as a usage text.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << arguments << ": " << run.err;
  }
}

}  // namespace
