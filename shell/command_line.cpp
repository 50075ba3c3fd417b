// The command-line convention shared by the show and the tools: help and version
// flags, usage errors turned into one line and exit status 2.
#include "shell/command_line.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "qv_build_info.h"
#include "shell/messages.h"

const char* const project_version = QV_PROJECT_VERSION;
const char* const installed_data_from_bin = QV_INSTALLED_DATA_FROM_BIN;

void setup_command_line(CLI::App& app, const char* program) {
  set_program_name(program);
  app.name(program);
  app.set_help_flag("-h,--help", "Print this help and exit");
  app.set_version_flag("--version", std::string(program) + " " + project_version,
                       "Print the version and exit");
  app.option_defaults()->always_capture_default();
}

// The help of every command at once: the program's help, then per command a
// section of its own ("Render command:") with its usage line, its description
// and each of its operands and options, in the shape help2man makes a manual of.
static void print_all_help(CLI::App& app, const std::vector<CLI::App*>& commands) {
  std::fputs(app.help().c_str(), stdout);
  std::shared_ptr<CLI::Formatter> formatter = std::dynamic_pointer_cast<CLI::Formatter>(app.get_formatter());
  if (!formatter) return;
  for (CLI::App* command : commands) {
    std::string title = command->get_name();
    title[0] = char(std::toupper(static_cast<unsigned char>(title[0])));
    std::string usage = formatter->make_usage(command, app.get_name() + " " + command->get_name());
    usage.erase(0, usage.find(": ") + 2);
    std::string description = command->get_description();
    for (size_t at = description.find('\n'); at != std::string::npos; at = description.find('\n', at + 1))
      description.insert(at + 1, 30, ' ');
    std::printf("\n%s command:\n  %s%30s%s\n", title.c_str(), usage.c_str(), "", description.c_str());
    for (const CLI::Option* option : command->get_options()) {
      if (option == command->get_help_ptr()) continue;
      std::fputs(formatter->make_option(option, option->get_positional()).c_str(), stdout);
    }
  }
}

// Names the command-line library gives a value that the program did not name.
static bool library_type_word(const std::string& word) {
  static const char* const words[] = {"TEXT", "INT", "UINT", "FLOAT", "NUMBER", "BOOLEAN", "ENUM", "CHAR", "FILE"};
  for (const char* w : words)
    if (word == w) return true;
  return false;
}

// The help of every option in plain words: an option's line names its value as
// the program calls it (`--fps N`) and nothing else; its range, its default and
// the options it excludes close its description ("(a whole number from 1 to 120;
// 60 by default)"). The library's own words (TEXT, INT, REQUIRED, "=60") never
// appear, so the manual pages made from --help read as written.
static void word_options(CLI::App* app) {
  for (CLI::Option* option : app->get_options()) {
    if (!option->get_option_text().empty()) continue;
    std::string value;
    std::string notes;
    if (option->get_type_size() != 0) {
      // The type name is the value's name, then each check's description, ':' between.
      std::string type = option->get_type_name();
      size_t colon = type.find(':');
      value = type.substr(0, colon);
      while (colon != std::string::npos) {
        size_t next = type.find(':', colon + 1);
        std::string check = type.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
        if (!check.empty()) notes += (notes.empty() ? "" : "; ") + check;
        colon = next;
      }
      if (library_type_word(value)) value = option->get_positional() ? "" : "VALUE";
      bool many = option->get_expected_max() == CLI::detail::expected_max_vector_size;
      if (many) value += "...";
      std::string fallback = option->get_default_str();
      if (!option->get_required() && !many && !fallback.empty())
        notes += (notes.empty() ? "" : "; ") + fallback + " by default";
    }
    for (const CLI::Option* other : option->get_excludes())
      notes += (notes.empty() ? "not with " : "; not with ") + other->get_name();
    for (const CLI::Option* other : option->get_needs())
      notes += (notes.empty() ? "only with " : "; only with ") + other->get_name();
    // A positional's line already shows its name; an empty text would bring the library's words back.
    option->option_text(value.empty() ? std::string(" ") : value);
    if (!notes.empty()) option->description(option->get_description() + " (" + notes + ")");
  }
  for (CLI::App* command : app->get_subcommands([](CLI::App*) { return true; })) word_options(command);
}

int parse_command_line(CLI::App& app, int argc, char** argv) {
  word_options(&app);
  // A program of subcommands: its first operand must name one (the program's own
  // options are flags, so the first word not starting with '-' is the command).
  std::vector<CLI::App*> commands = app.get_subcommands([](CLI::App*) { return true; });
  if (!commands.empty()) {
    for (int i = 1; i < argc && std::string(argv[i]) != "--"; i++) {
      if (argv[i][0] == '-') continue;
      bool known = false;
      for (CLI::App* command : commands) known = known || command->check_name(argv[i]);
      if (!known) {
        std::fprintf(stderr, "%s: unknown command '%s'\nTry '%s --help' for more information.\n",
                     app.get_name().c_str(), escape_controls(argv[i]).c_str(), app.get_name().c_str());
        return 2;
      }
      break;
    }
  }
  try {
    app.parse(argc, argv);
    return -1;
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    print_all_help(app, commands);
    return 0;
  } catch (const CLI::CallForVersion& e) {
    std::printf("%s\n", e.what());
    return 0;
  } catch (const CLI::ParseError& e) {
    // A failed check reads "NAME: MESSAGE"; the house form is "NAME MESSAGE".
    std::string message = e.what();
    if (dynamic_cast<const CLI::ValidationError*>(&e) != nullptr) {
      size_t colon = message.find(": must be");
      if (colon != std::string::npos) message.erase(colon, 1);
    }
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", app.get_name().c_str(),
                 escape_controls(message).c_str(), app.get_name().c_str());
    return 2;
  }
}

CLI::Validator number_from(double lo, double hi, const char* unit) {
  std::string range = CLI::detail::to_string(lo) + " to " + CLI::detail::to_string(hi);
  if (unit != nullptr) range += std::string(" ") + unit;
  return CLI::Validator(
      [lo, hi, range](std::string& value) {
        char* end = nullptr;
        double number = std::strtod(value.c_str(), &end);
        if (end == value.c_str() || *end != '\0' || !(number >= lo && number <= hi)) {
          return "must be a number from " + range;
        }
        return std::string();
      },
      "a number from " + range, "number_from");
}

CLI::Validator whole_number_from(long lo, long hi) {
  std::string range = std::to_string(lo) + " to " + std::to_string(hi);
  return CLI::Validator(
      [lo, hi, range](std::string& value) {
        char* end = nullptr;
        errno = 0;
        long number = std::strtol(value.c_str(), &end, 10);
        if (end == value.c_str() || *end != '\0' || errno != 0 || number < lo || number > hi) {
          return "must be a whole number from " + range;
        }
        return std::string();
      },
      "a whole number from " + range, "whole_number_from");
}
