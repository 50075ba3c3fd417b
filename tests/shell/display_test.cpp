// Presenting the FrameBuffer on the in-memory back end: the row copy at the
// pitch, busy and lost back buffers, and the black first picture.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/memory_platform.h"
#include "platform/platform.h"
#include "shell/display.h"
#include "shell/window.h"

namespace {

const int32_t wide_pitch = 2816;  // 256 bytes of padding after each 2560-byte row

// SetUp fixes the pitch before the window and display open, and allocates the FrameBuffer last. A
// failed ASSERT there skips the test body, while TearDown still runs.
class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    select_backend(backend_memory);
    reset_memory_platform();
    reset_display();
    reset_window();
    set_memory_pitch(wide_pitch);
    ASSERT_TRUE(open_window());
    ASSERT_TRUE(open_display());
    alloc_frame_buffer();
  }
  void TearDown() override {
    reset_display();
    reset_memory_platform();
  }
};

// A picture in which every word differs from its neighbours and from 0xA5A5A5A5.
void paint(uint32_t seed) {
  // The sum is unsigned, so the product wraps modulo 2^32. The multiplier is odd, which makes the
  // mapping one-to-one: no two pixels of a picture share a value, and changing the seed changes
  // each pixel.
  for (int32_t i = 0; i < display.width * display.height; ++i) display.frame_buffer[i] = (i + seed) * 2654435761u;
}

// True when row y of the back buffer holds row y of the FrameBuffer.
bool row_matches(int32_t y) {
  // The back buffer advances by the pitch in bytes, the FrameBuffer by its width in pixels. With
  // the wide pitch, row 2 starts at byte 5632 here but at pixel 1280, byte 5120, in the source.
  const uint8_t* row = memory_back_buffer() + static_cast<size_t>(y) * memory_pitch();
  return std::memcmp(row, display.frame_buffer + static_cast<size_t>(y) * display.width, display.width * 4) == 0;
}

TEST_F(DisplayTest, RowsLandAtPitchAndPaddingIsUntouched) {
  ASSERT_EQ(memory_pitch(), wide_pitch);
  paint(7);
  // Kept to show that presenting only reads the source picture.
  std::vector<uint32_t> before(display.frame_buffer, display.frame_buffer + display.width * display.height);
  present_frame(display.frame_buffer);
  for (int32_t y = 0; y < display.height; ++y) {
    ASSERT_TRUE(row_matches(y)) << "row " << y;
    // The 640 pixels of a row fill 2560 bytes; the remaining 256 must still hold the 0xA5 fill. A
    // copy of whole pitches, or of the picture as one block, would overwrite them.
    const uint8_t* pad = memory_back_buffer() + static_cast<size_t>(y) * wide_pitch + 2560;
    for (int32_t i = 0; i < wide_pitch - 2560; ++i) ASSERT_EQ(pad[i], 0xA5) << "row " << y << " byte " << i;
  }
  EXPECT_TRUE(std::equal(before.begin(), before.end(), display.frame_buffer));
  EXPECT_EQ(memory_unlock_count(), 1);
}

// The parameter is how many locks in a row are answered with "still drawing".
class StillDrawingTest : public DisplayTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(StillDrawingTest, RetriedUntilReadyThenCopiedOnce) {
  int32_t busy = GetParam();
  // Each lock uses up one queued answer: with 5 queued, the sixth lock succeeds. Only that one is
  // paired with an unlock.
  for (int32_t i = 0; i < busy; ++i) queue_lock_answer(lock_still_drawing);
  paint(3);
  present_frame(display.frame_buffer);
  EXPECT_EQ(memory_lock_count(), busy + 1);
  EXPECT_EQ(memory_unlock_count(), 1);
  EXPECT_TRUE(row_matches(0));
  EXPECT_TRUE(row_matches(display.height - 1));
}

INSTANTIATE_TEST_SUITE_P(Display, StillDrawingTest, ::testing::Values(0, 1, 5, 200),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return "Busy" + std::to_string(info.param) + "Times";
                         });

// The frame that meets the loss is dropped without an unlock or a restore. The restore comes with
// the next present, which then copies its own picture.
TEST_F(DisplayTest, LostBackBufferSkipsOneFrame) {
  queue_lock_answer(lock_lost);
  // Pixel 0 becomes 0x9E3779B1, which has no 0xA5 byte, so the check of the first byte would
  // notice a write.
  paint(1);
  present_frame(display.frame_buffer);
  EXPECT_EQ(memory_unlock_count(), 0);
  EXPECT_EQ(memory_back_buffer()[0], 0xA5);  // nothing was written
  EXPECT_EQ(memory_restore_count(), 0);

  paint(2);
  present_frame(display.frame_buffer);
  EXPECT_EQ(memory_restore_count(), 1);
  EXPECT_EQ(memory_unlock_count(), 1);
  EXPECT_TRUE(row_matches(0));
  EXPECT_TRUE(row_matches(display.height - 1));
}

TEST_F(DisplayTest, ClearedFramePresentsBlack) {
  // White goes out first, so the black seen at the end can only come from clear_frame and the
  // second present.
  std::memset(display.frame_buffer, 0xFF, static_cast<size_t>(display.width) * display.height * 4);
  present_and_poll(display.frame_buffer);
  flip_display();
  clear_frame();
  present_and_poll(display.frame_buffer);
  flip_display();
  ASSERT_EQ(memory_flip_count(), 2);
  const uint32_t* shown = memory_last_flip();
  ASSERT_NE(shown, nullptr);
  for (int32_t i = 0; i < display.width * display.height; ++i) ASSERT_EQ(shown[i], 0u) << "pixel " << i;
}

// The capture hook sees each flipped picture with the virtual time of its flip.
const uint32_t* hooked_pixels = nullptr;
// Starting values that differ from the expected 123456 and 1, so a hook that never ran fails the
// test.
int64_t hooked_ticks = -1;
int32_t hooked_number = 0;

TEST_F(DisplayTest, FlipHookSeesPictureAndTime) {
  // The lambda captures nothing and reports through the variables above. It keeps the pointer, not
  // the pixels, so the picture is compared after flip_display has returned.
  set_flip_hook([](const uint32_t* pixels, int32_t width, int32_t height, int64_t ticks, int32_t number) {
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    hooked_pixels = pixels;
    hooked_ticks = ticks;
    hooked_number = number;
  });
  paint(9);
  advance_virtual_clock(123456);
  present_frame(display.frame_buffer);
  flip_display();
  EXPECT_EQ(hooked_ticks, 123456);
  EXPECT_EQ(hooked_number, 1);
  ASSERT_NE(hooked_pixels, nullptr);
  EXPECT_TRUE(std::equal(display.frame_buffer, display.frame_buffer + display.width * display.height, hooked_pixels));
}

// This stands outside the fixture, whose SetUp requires open_display to succeed. The failure is
// armed after open_window, so it meets the display's open.
TEST(DisplayOpen, FailureKeepsItsReason) {
  select_backend(backend_memory);
  reset_memory_platform();
  reset_display();
  ASSERT_TRUE(open_window());
  fail_next_open("no 640x480 mode on this screen");
  EXPECT_FALSE(open_display());
  EXPECT_STREQ(display_error(), "no 640x480 mode on this screen");
  reset_memory_platform();
}

}  // namespace
