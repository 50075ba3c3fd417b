// quorvalen-mod play's terminal: raw keys and the alternate screen with plain
// ANSI sequences, the view drawn line by line, and the terminal given back on
// every way out (return, exit, the signals that end or stop the program).
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/mod/play.h"

namespace {

// The terminal's settings before screen_open, and whether it is taken (1) now.
struct termios saved_settings;
volatile std::sig_atomic_t screen_taken = 0;

const char enter_sequence[] = "\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J";  // alternate screen, no cursor
const char leave_sequence[] = "\x1b[?25h\x1b[?1049l";               // cursor back, main screen

// Async-signal-safe: only write and tcsetattr.
void give_back() {
  if (screen_taken == 0) return;
  screen_taken = 0;
  ssize_t ignored = write(STDOUT_FILENO, leave_sequence, sizeof leave_sequence - 1);
  (void)ignored;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_settings);
}

void take() {
  struct termios raw = saved_settings;
  // Keys one at a time without echo; Ctrl-C still raises SIGINT.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
  ssize_t ignored = write(STDOUT_FILENO, enter_sequence, sizeof enter_sequence - 1);
  (void)ignored;
  screen_taken = 1;
}

// A signal that ends the program by default: the terminal back, then the
// default action, so the exit status still tells the signal.
void on_fatal(int signal_number) {
  give_back();
  std::signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// Ctrl-Z: the terminal back while stopped, taken again on SIGCONT.
void on_stop(int) {
  give_back();
  std::signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
}

void on_continue(int) {
  std::signal(SIGTSTP, on_stop);
  take();
}

int32_t terminal_columns() {
  struct winsize size {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

int32_t terminal_rows() {
  struct winsize size {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0) return 24;
  return size.ws_row;
}

std::string clock_text(double seconds) {
  if (seconds < 0) seconds = 0;
  int32_t whole = static_cast<int32_t>(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d.%d", whole / 60, whole % 60, static_cast<int32_t>((seconds - whole) * 10));
  return text;
}

}  // namespace

std::string printable(const char* text, size_t size) {
  std::string out;
  for (size_t i = 0; i < size && text[i] != '\0'; i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    out += c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : ' ';
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool screen_open() {
  if (screen_taken != 0) return true;
  if (isatty(STDIN_FILENO) != 1 || isatty(STDOUT_FILENO) != 1) return false;
  if (tcgetattr(STDIN_FILENO, &saved_settings) != 0) return false;
  static bool hooked = false;
  if (!hooked) {
    hooked = true;
    std::atexit(give_back);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT}) std::signal(s, on_fatal);
    std::signal(SIGTSTP, on_stop);
    std::signal(SIGCONT, on_continue);
  }
  take();
  return true;
}

void screen_close() { give_back(); }

int32_t screen_key(int32_t timeout_ms) {
  // Bytes read but not yet taken as keys: several keys may come in one read.
  static unsigned char pending[64];
  static int32_t pending_count = 0;
  if (pending_count == 0) {
    struct pollfd in {
      STDIN_FILENO, POLLIN, 0
    };
    if (poll(&in, 1, timeout_ms) <= 0) return key_none;
    ssize_t got = read(STDIN_FILENO, pending, sizeof pending);
    if (got <= 0) return key_none;
    pending_count = static_cast<int32_t>(got);
  }
  int32_t used = 1, key = key_none;
  switch (pending[0]) {
    case ' ':
      key = key_pause;
      break;
    case 'q':
    case 'Q':
      key = key_quit;
      break;
    case 'n':
    case 'N':
      key = key_next_file;
      break;
    case 'p':
    case 'P':
      key = key_previous_file;
      break;
    case '+':
      key = key_volume_up;
      break;
    case '-':
      key = key_volume_down;
      break;
    case 0x1b:
      // Arrow keys: ESC [ A..D, or ESC O A..D in the keypad's application mode.
      if (pending_count >= 3 && (pending[1] == '[' || pending[1] == 'O')) {
        used = 3;
        if (pending[2] == 'A') key = key_volume_up;
        if (pending[2] == 'B') key = key_volume_down;
        if (pending[2] == 'C') key = key_next_order;
        if (pending[2] == 'D') key = key_previous_order;
      }
      break;
    default:
      break;
  }
  pending_count -= used;
  std::memmove(pending, pending + used, static_cast<size_t>(pending_count));
  return key;
}

void screen_draw(const PlayView& view) {
  const int32_t columns = terminal_columns(), rows = terminal_rows();
  std::string out = "\x1b[H";
  int32_t lines = 0;
  auto line = [&](std::string text) {
    if (lines >= rows) return;
    if (static_cast<int32_t>(text.size()) > columns) text.resize(columns);
    out += text + "\x1b[K";
    if (++lines < rows) out += "\r\n";
  };
  const Song& song = *view.song;
  char text[256];
  std::string title = printable(song.title, sizeof song.title);
  std::snprintf(text, sizeof text, "%s   [%d/%d]%s", title.empty() ? "(no title)" : title.c_str(), view.file_number,
                view.file_count, view.looping ? " loop" : "");
  line(text);
  line(view.file);
  std::snprintf(text, sizeof text, "%s, %d channels, %d orders, %d patterns", song.is_xm ? "XM" : "MOD",
                song.channel_count, song.song_length, song.pattern_count);
  line(text);
  std::snprintf(text, sizeof text, "order %3d/%d   pattern %3d   row %3d/%d   %s / %s%s", view.order, song.song_length,
                song.order_table[view.order & 255], view.row, view.rows, clock_text(view.seconds).c_str(),
                clock_text(view.total).c_str(), view.paused ? "   PAUSED" : "");
  line(text);
  int32_t width = columns - 2 > 10 ? columns - 2 : 10;
  int32_t filled = view.total > 0 ? static_cast<int32_t>(width * std::fmin(1.0, view.seconds / view.total)) : 0;
  std::string bar(1, '[');
  bar.append(filled, '#').append(width - filled, '-').push_back(']');
  line(bar);
  if (view.volume > 0.0f) {
    std::snprintf(text, sizeof text, "volume %.2f (%.1f dB)", view.volume, 20.0 * std::log10(view.volume));
  } else {
    std::snprintf(text, sizeof text, "volume 0 (muted)");
  }
  line(text);
  line(view.message);
  line("");
  // One line a channel: its activity and what it plays; two columns when wide enough.
  const int32_t cell_width = 38;
  int32_t per_line = columns >= 2 * cell_width ? 2 : 1;
  std::string row_text;
  for (int32_t k = 0; k < song.channel_count; k++) {
    int32_t level = view.levels[k];
    int32_t number = view.instruments[k];
    std::string name = number > 0 && number <= 128 ? printable(song.names[number], 22) : "";
    char playing[40] = "";
    if (level > 0 && number > 0) std::snprintf(playing, sizeof playing, "%02X %s", number, name.c_str());
    std::snprintf(text, sizeof text, "%2d %-8s %-25.25s ", k + 1, std::string((level * 8 + 14) / 15, '|').c_str(),
                  playing);
    row_text += text;
    if ((k + 1) % per_line == 0 || k + 1 == song.channel_count) {
      line(row_text);
      row_text.clear();
    }
  }
  line("");
  // The names: where module authors write their messages.
  int32_t count = song.is_xm ? song.instrument_count : 31;
  int32_t name_columns = columns >= 56 ? 2 : 1;
  int32_t per_column = (count + name_columns - 1) / name_columns;
  int32_t room = rows - lines - 1;
  if (per_column > room) per_column = room > 0 ? room : 0;
  for (int32_t i = 0; i < per_column; i++) {
    std::string names_line;
    for (int32_t c = 0; c < name_columns; c++) {
      int32_t n = i + 1 + c * per_column;
      if (n > count) break;
      std::snprintf(text, sizeof text, "%02X %-24s ", n, printable(song.names[n], 22).c_str());
      names_line += text;
    }
    line(names_line);
  }
  while (lines < rows - 1) line("");
  line("space pause  left/right order  up/down volume  n/p file  q quit");
  out += "\x1b[J";
  ssize_t ignored = write(STDOUT_FILENO, out.data(), out.size());
  (void)ignored;
}
