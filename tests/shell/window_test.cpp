// The message pump: one queued event per call, and the quit that Escape or a
// closed window records.
#include <gtest/gtest.h>

#include <vector>

#include "platform/memory_platform.h"
#include "platform/platform.h"
#include "shell/window.h"

namespace {

struct PumpCase {
  const char* name;
  std::vector<PlatformEvent> queued;
  std::vector<bool> answers;  // poll_messages, call by call
  bool quit;
};

class PumpTest : public ::testing::TestWithParam<PumpCase> {};

TEST_P(PumpTest, OneEventPerCall) {
  const PumpCase& c = GetParam();
  select_backend(backend_memory);
  reset_memory_platform();
  reset_window();
  ASSERT_TRUE(open_window());
  for (PlatformEvent e : c.queued) queue_event(e);
  for (size_t i = 0; i < c.answers.size(); ++i) EXPECT_EQ(poll_messages(), c.answers[i]) << "call " << i;
  EXPECT_EQ(quit_requested, c.quit);
  reset_memory_platform();
  reset_window();
}

const PumpCase pump_cases[] = {
    {"EmptyQueue", {}, {true, true}, false},
    {"OtherEventsKeepRunning", {event_other, event_other, event_other}, {true, true, true}, false},
    // The Escape behind two other events is reached on the third call only.
    {"EscapeAfterOthers", {event_other, event_other, event_escape}, {true, true, false}, true},
    {"EscapeNotYetReached", {event_other, event_escape}, {true}, false},
    {"CloseEndsTheShow", {event_close}, {false}, true},
    {"QuitStaysReported", {event_escape, event_other}, {false, false, false}, true},
};

INSTANTIATE_TEST_SUITE_P(Window, PumpTest, ::testing::ValuesIn(pump_cases),
                         [](const ::testing::TestParamInfo<PumpCase>& info) { return std::string(info.param.name); });

}  // namespace
