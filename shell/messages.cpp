// Failure lines as every program prints them: the program's name first, the
// system's reason for a file that could not be used, control characters escaped.
#include "shell/messages.h"

#include <cstdio>
#include <cstring>

static char program[64] = "quorvalen";

void set_program_name(const char* name) {
  std::snprintf(program, sizeof program, "%s", name);
}

const char* program_name() { return program; }

static void append_hex(std::string* out, unsigned char byte) {
  static const char digits[] = "0123456789abcdef";
  out->append("\\x");
  out->push_back(digits[byte >> 4]);
  out->push_back(digits[byte & 15]);
}

std::string escape_controls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out.append("\\n");
    } else if (c == '\r') {
      out.append("\\r");
    } else if (c == '\t') {
      out.append("\\t");
    } else if (c == 0x1b) {
      out.append("\\e");
    } else if (c < 0x20 || c == 0x7f) {
      append_hex(&out, c);
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // A C1 control in UTF-8 (CSI is U+009B): terminals may act on it too.
      append_hex(&out, c);
      append_hex(&out, static_cast<unsigned char>(text[++i]));
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string file_failure(const std::string& name, const char* what, int error_number) {
  return name + ": " + what + ": " + std::strerror(error_number);
}

void print_failure(const std::string& line) {
  std::fprintf(stderr, "%s: %s\n", program, escape_controls(line).c_str());
  std::fflush(stderr);
}
