// The message pump: a quit taken before anything queued ahead of it, one event
// the show acts on per call, the rest let go; the fullscreen switch.
#include <gtest/gtest.h>

#include <vector>

#include "platform/memory_platform.h"
#include "platform/platform.h"
#include "shell/window.h"

namespace {

// Drives poll_messages through the memory backend: events are queued by hand, then the tests check
// what each call answers, what it leaves queued and how show_window changes. Table rows run
// through PumpTest, while PumpFixture serves the tests that follow the queue or the fullscreen
// state more closely. Backend and window state are global, so both are reset before the window
// opens and again at the end.
struct PumpCase {
  const char* name;
  std::vector<PlatformEvent> queued;
  // Its length sets how many calls are made, whatever the number of queued events.
  std::vector<bool> answers;  // poll_messages, call by call
  bool quit;
};

class PumpTest : public ::testing::TestWithParam<PumpCase> {};

TEST_P(PumpTest, AnswersCallByCall) {
  const PumpCase& c = GetParam();
  select_backend(backend_memory);
  reset_memory_platform();
  reset_window();
  ASSERT_TRUE(open_window());
  for (PlatformEvent e : c.queued) queue_event(e);
  for (size_t i = 0; i < c.answers.size(); ++i) EXPECT_EQ(poll_messages(), c.answers[i]) << "call " << i;
  EXPECT_EQ(show_window.quit_requested, c.quit);
  reset_memory_platform();
  reset_window();
}

// QuitStaysReported polls three times for one escape: the answer stays false after the call that
// took it.
const PumpCase pump_cases[] = {
    {"EmptyQueue", {}, {true, true}, false},
    {"OtherEventsKeepRunning", {event_other, event_motion, event_other}, {true, true}, false},
    // A quit is taken first, whatever is queued before it.
    {"EscapeBehindOthers", {event_other, event_toggle_fullscreen, event_escape}, {false}, true},
    {"EscapeBehindMotion", {event_motion, event_motion, event_motion, event_escape}, {false}, true},
    {"CloseEndsTheShow", {event_other, event_close}, {false}, true},
    {"QuitStaysReported", {event_escape, event_other}, {false, false, false}, true},
};
// The row's name becomes part of the test name, so it must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Window, PumpTest, ::testing::ValuesIn(pump_cases),
                         [](const ::testing::TestParamInfo<PumpCase>& info) { return std::string(info.param.name); });

struct PumpFixture : testing::Test {
  void SetUp() override {
    select_backend(backend_memory);
    reset_memory_platform();
    reset_window();
  }
  void TearDown() override {
    reset_memory_platform();
    reset_window();
  }
};

TEST_F(PumpFixture, EventsOfNoUseAreLetGoInOneCall) {
  ASSERT_TRUE(open_window());
  for (int i = 0; i < 10000; i++) queue_event(i % 2 ? event_motion : event_other);
  queue_event(event_toggle_fullscreen);
  queue_event(event_toggle_fullscreen);
  // Of 10002 queued events this call removes 10001: the 10000 idle ones and the first switch.
  EXPECT_TRUE(poll_messages());
  // Everything before the first switch went with it; the second waits its turn.
  EXPECT_EQ(memory_queued_events(), 1);
  EXPECT_FALSE(show_window.fullscreen);
  EXPECT_TRUE(poll_messages());
  EXPECT_EQ(memory_queued_events(), 0);
  EXPECT_TRUE(show_window.fullscreen);
}

TEST_F(PumpFixture, AltEnterAndF11SwitchTheWindowBothWays) {
  for (bool start_fullscreen : {true, false}) {
    // Clears the switch count too, so each round ends at 2 rather than adding up.
    reset_memory_platform();
    // Set before open_window, which opens the window in the mode it finds here.
    show_window.fullscreen = start_fullscreen;
    ASSERT_TRUE(open_window());
    EXPECT_EQ(memory_fullscreen(), start_fullscreen);
    queue_event(event_toggle_fullscreen);
    EXPECT_TRUE(poll_messages());
    EXPECT_EQ(memory_fullscreen(), !start_fullscreen);
    EXPECT_EQ(show_window.fullscreen, !start_fullscreen);
    queue_event(event_toggle_fullscreen);
    EXPECT_TRUE(poll_messages());
    EXPECT_EQ(memory_fullscreen(), start_fullscreen);
    // Only the two toggles count; opening in fullscreen is not a switch.
    EXPECT_EQ(memory_mode_switches(), 2);
    close_window();
  }
}

}  // namespace
