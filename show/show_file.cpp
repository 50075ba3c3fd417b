// The show file read into the Show record and checked against the files it names:
// toml++ parses, every table is walked here key by key (unknown keys refused), the
// files are measured, the modules loaded once through the music engine's loader,
// every loop's frames compared with its clip. The summary --check prints is
// show/show_summary.cpp.
#include "show/show_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <toml++/toml.h>
#include <vector>

#include "music/song.h"
#include "shell/data_search.h"
#include "shell/frame_clock.h"
#include "shell/messages.h"
#include "show/movie_format.h"

// Turns a TOML show file into a Show by walking the parsed tables, and reports the first thing
// wrong as one line of text. Helpers deep in the walk call refuse, which throws a Refusal;
// read_show_file alone catches it, adds path, line and column, and empties the Show. A Reading
// passes the Show under construction from reader to reader. The order is fixed: music before
// steps, because a switch cue looks up modules, then sizes, which may name only files already
// listed, then waits. The checks on disk follow, each using what the one before stored in the file
// entries.
const char* const builtin_show_name = "quorvalen.show";

Show current_show;

namespace {

// A refusal at a place in the show file; thrown inside this file only.
struct Refusal {
  // A plain copy of the position, because the parsed table the place came from is already
  // destroyed by unwinding when the Refusal is caught.
  toml::source_position at;
  // Holds neither path nor position; read_show_file puts both in front.
  std::string what;
};

// Never returns, so callers go on to use a pointer or value right after the check without an else.
// An open FILE is not closed by the throw: close it first.
[[noreturn]] void refuse(const toml::source_region& where, const std::string& what) {
  throw Refusal{where.begin, what};
}

// "1 frame", "2 frames".
std::string frames_text(int64_t n) { return std::to_string(n) + (n == 1 ? " frame" : " frames"); }

// Adds quotes only. Control characters that came from the show file stay in the text until
// read_show_file passes the whole message through escape_controls.
std::string in_quotes(std::string_view text) {
  std::string out = "'";
  out.append(text);
  out += '\'';
  return out;
}

// The keys a table may hold; any other is refused, naming those it may hold.
void allow_only(const toml::table& table, const char* what, std::initializer_list<const char*> keys) {
  // Stops at the first unknown key and points at the key itself rather than its value. An optional
  // key added to a reader must also join that reader's list, or it is refused here before anyone
  // looks at it.
  for (auto&& [key, node] : table) {
    bool known = false;
    for (const char* k : keys) known = known || key.str() == k;
    if (known) continue;
    std::string list;
    for (const char* k : keys) list += (list.empty() ? "" : ", ") + std::string(k);
    refuse(key.source(), "unknown key " + in_quotes(key.str()) + " in " + what + " (it takes " + list + ")");
  }
}

// Words the type found for wrong_type, with the article, so that it fits after "not". The TOML
// date, time and date-time types share the default.
const char* type_name(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "a whole number";
    case toml::node_type::floating_point: return "a number with a fraction";
    case toml::node_type::boolean: return "true or false";
    default: return "a date or time";
  }
}

// Gives, for instance, "frame_period must be a whole number, not a string".
[[noreturn]] void wrong_type(const toml::node& node, const char* key, const char* wanted) {
  refuse(node.source(), std::string(key) + " must be " + wanted + ", not " + type_name(node));
}

// Reads an integer node with both bounds allowed. A value such as 3.0 is a TOML float and is
// refused, not rounded. For example, frame_period = 5 gives "frame_period must be from 10 to 10000
// ms, not 5".
int32_t whole_number(const toml::node& node, const char* key, int64_t lo, int64_t hi, const char* unit = "") {
  if (!node.is_integer()) wrong_type(node, key, "a whole number");
  // TOML integers have 64 bits, so the range is checked at that width before narrowing. Callers
  // must keep lo and hi within int32_t for the cast below to preserve the value.
  const int64_t value = node.as_integer()->get();
  if (value < lo || value > hi)
    refuse(node.source(), std::string(key) + " must be from " + std::to_string(lo) + " to " + std::to_string(hi) +
                              unit + ", not " + std::to_string(value));
  return int32_t(value);
}

// Accepts an empty string; file_index is where an empty file name is refused.
std::string text(const toml::node& node, const char* key) {
  if (!node.is_string()) wrong_type(node, key, "a string");
  return node.as_string()->get();
}

bool flag(const toml::node& node, const char* key) {
  if (!node.is_boolean()) wrong_type(node, key, "true or false");
  return node.as_boolean()->get();
}

// A missing key has no position of its own, so the refusal points at where, the place of the table
// or entry that lacks it. The reference returned points into the parsed table and lives only as
// long as that does.
const toml::node& required(const toml::table& table, const char* key, const toml::source_region& where,
                           const char* what) {
  const toml::node* node = table.get(key);
  if (!node) refuse(where, what + std::string(" needs ") + key);
  return *node;
}

// What the reader builds up besides the Show.
struct Reading {
  Show* show;
  std::string folder;
  // Kept the same length as show->files: file_index appends to both, so one index serves both. An
  // entry stays empty until read_sizes fills it, and is read only for a file whose wait_size is
  // set.
  std::vector<toml::source_region> size_places;  // per file: its [sizes] entry
};

// The file name, as written, made a path from the show file's folder.
std::string resolve(const Reading& r, const std::string& name) {
  // An absolute name is taken as it is. Otherwise shows/a.show naming clips/b gives shows/clips/b,
  // while a show file given without a folder leaves names relative to the working directory.
  if (!name.empty() && name[0] == '/') return name;
  return r.folder.empty() ? name : r.folder + "/" + name;
}

// The index of the file called name in the show (added when new).
int32_t file_index(Reading* r, const std::string& name, bool is_module, const toml::node& place) {
  // Names are compared as written, not as resolved paths, so a second use of the same spelling
  // returns the entry made by the first. That entry keeps the first place as its line and column,
  // where later refusals about the file point.
  std::vector<ShowDataFile>& files = r->show->files;
  for (size_t i = 0; i < files.size(); i++) {
    if (files[i].name != name) continue;
    if (files[i].is_module != is_module)
      refuse(place.source(), in_quotes(name) + " is named both as a module and as a clip");
    return int32_t(i);
  }
  // Checked only for a new name, which is enough: an empty name is never added, so the search
  // above cannot find one.
  if (name.empty()) refuse(place.source(), "a file name must not be empty");
  // The entry starts with no wait size (-1), size 0 and frame count 0. read_sizes sets the first,
  // measure_files the other two.
  files.push_back(ShowDataFile{name, resolve(*r, name), -1, is_module, 0, 0, int32_t(place.source().begin.line),
                               int32_t(place.source().begin.column)});
  r->size_places.push_back(toml::source_region{});
  return int32_t(files.size() - 1);
}

// Gives 0 for upright and 1 for transposed; callers compare the result with 1.
int32_t orientation(const toml::node& node) {
  const std::string value = text(node, "orientation");
  if (value == "upright") return 0;
  if (value == "transposed") return 1;
  refuse(node.source(), "orientation must be 'upright' or 'transposed', not " + in_quotes(value));
}

// One table of a step's loops; the step's frame period and orientation hold
// unless the loop gives its own.
ShowLoop read_loop(const toml::node& node, int32_t step_period, bool step_transposed) {
  const toml::table* table = node.as_table();
  if (!table) wrong_type(node, "a loop", "a table such as { play = \"forward\" }");
  const toml::node& play = required(*table, "play", node.source(), "a loop");
  const std::string kind = text(play, "play");
  // The step's values go in first and the loop's own keys overwrite them. With a step period of
  // 100, a loop without frame_period runs at 100 and one with frame_period = 80 runs at 80.
  ShowLoop loop = {};
  loop.frame_period = step_period;
  bool transposed = step_transposed;
  if (const toml::node* o = table->get("orientation")) transposed = orientation(*o) == 1;
  if (const toml::node* p = table->get("frame_period"))
    loop.frame_period = whole_number(*p, "frame_period", min_frame_period, max_frame_period, " ms");
  // Reads a required count or start frame from 0 to max_loop_steps. The limit holds for start as
  // well as steps, and a missing key is reported with the loop's kind, as in "a from loop needs
  // start".
  auto count = [&](const char* key) {
    return whole_number(required(*table, key, node.source(), ("a " + kind + " loop").c_str()), key, 0,
                        max_loop_steps);
  };
  // The allowed keys depend on the kind, so each branch checks them for itself, before reading the
  // keys that belong only to that kind. Thus steps in a from loop is refused as unknown.
  if (kind == "forward") {
    allow_only(*table, "a forward loop", {"play", "orientation", "frame_period"});
    loop.loop = forward_loop(transposed);
  } else if (kind == "backward") {
    allow_only(*table, "a backward loop", {"play", "orientation", "frame_period"});
    loop.loop = backward_loop(transposed);
  } else if (kind == "from") {
    allow_only(*table, "a from loop", {"play", "start", "orientation", "frame_period"});
    loop.loop = from_loop(count("start"), transposed);
  } else if (kind == "first") {
    allow_only(*table, "a first loop", {"play", "steps", "orientation", "frame_period"});
    // Decided: a first loop of 0 steps, which would show frame 0 all the same,
    // is refused as the slip it most likely is. (tests/show/show_file_test.cpp:
    // RefusalsNameTheLineTheColumnAndWhatIsWrong)
    const int32_t steps = count("steps");
    if (steps < 1) refuse(table->get("steps")->source(), "steps of a first loop must be 1 or more");
    loop.loop = first_loop(steps, transposed);
  } else if (kind == "ping-pong") {
    allow_only(*table, "a ping-pong loop", {"play", "frames", "steps", "run", "orientation", "frame_period"});
    const toml::node& frames = required(*table, "frames", node.source(), "a ping-pong loop");
    const toml::array* pair = frames.as_array();
    if (!pair || pair->size() != 2) wrong_type(frames, "frames", "two frame numbers, lowest and highest: [A, B]");
    // Both ends are frame numbers that belong to the loop. The upper bound of INT32_MAX - 1 keeps
    // even high - low + 1 within int32_t.
    const int32_t low = whole_number(*pair->get(0), "the lowest frame", 0, INT32_MAX - 1);
    const int32_t high = whole_number(*pair->get(1), "the highest frame", 0, INT32_MAX - 1);
    if (high <= low) refuse(frames.source(), "frames [A, B] must go up: B above A");
    const int32_t steps = count("steps");
    if (steps < 1) refuse(table->get("steps")->source(), "steps of a ping-pong loop must be 1 or more");
    // Without run the value is the distance between the ends, and a given run may be one more than
    // that. For frames = [10, 14] the default is 4 and the largest accepted is 5.
    int32_t run = high - low;
    if (const toml::node* r = table->get("run")) {
      run = whole_number(*r, "run", 1, int64_t(high) - low + 1);
    }
    loop.loop = ping_pong_loop(low, high, run, steps, transposed);
  } else if (kind == "fade-out") {
    allow_only(*table, "a fade-out loop", {"play", "start", "orientation", "frame_period"});
    loop.loop = fade_out_loop(count("start"), transposed);
  } else {
    refuse(play.source(), "unknown loop " + in_quotes(kind) +
                              " (forward, backward, from, first, ping-pong or fade-out)");
  }
  return loop;
}

ShowCue read_cue(Reading* r, const toml::node& node) {
  const toml::table* table = node.as_table();
  if (!table) wrong_type(node, "a cue", "a table such as { cue = \"fade-out\", step = 0.005 }");
  const toml::node& cue = required(*table, "cue", node.source(), "a music cue");
  const std::string kind = text(cue, "cue");
  // Starts out as a complete full-volume cue, so that branch below has only its keys to check. The
  // other kinds overwrite all three fields.
  ShowCue out = {cue_full_volume, 0.0f, 0};
  if (kind == "fade-out") {
    allow_only(*table, "a fade-out cue", {"cue", "step"});
    const toml::node& step = required(*table, "step", node.source(), "a fade-out cue");
    // Accepts an integer as well as a float, so step = 1 is valid; value<double> converts either.
    if (!step.is_number()) wrong_type(step, "step", "a number (the volume change per tick; full volume is 1)");
    const double value = step.value<double>().value_or(0.0);
    // Written as a negated range because TOML allows nan: every comparison with it is false, so
    // this form refuses it, where value <= 0 || value > 1 would let it through.
    if (!(value > 0.0 && value <= 1.0)) {
      char shown[32];
      std::snprintf(shown, sizeof shown, "%g", value);
      refuse(step.source(), std::string("step must be above 0 and at most 1 (the volume change per tick), not ") +
                                shown);
    }
    out = {cue_fade_out, float(value), 0};
  } else if (kind == "full-volume") {
    allow_only(*table, "a full-volume cue", {"cue"});
  } else if (kind == "switch") {
    allow_only(*table, "a switch cue", {"cue", "module"});
    const toml::node& module = required(*table, "module", node.source(), "a switch cue");
    const std::string name = text(module, "module");
    const Show& show = *r->show;
    // The result is a position in show.modules, not in show.files. It works only because
    // read_music has already filled the list, and at most one entry can match since duplicates are
    // refused there.
    int32_t found = -1;
    for (size_t m = 0; m < show.modules.size(); m++)
      if (show.files[size_t(show.modules[m])].name == name) found = int32_t(m);
    if (found < 0) refuse(module.source(), in_quotes(name) + " is not one of the modules in [music]");
    out = {cue_switch, 0.0f, found};
  } else {
    refuse(cue.source(), "unknown cue " + in_quotes(kind) + " (fade-out, full-volume or switch)");
  }
  return out;
}

void read_music(Reading* r, const toml::table& top) {
  const toml::node* node = top.get("music");
  if (!node) refuse(top.source(), "a show needs a [music] table naming its modules");
  const toml::table* music = node->as_table();
  if (!music) wrong_type(*node, "music", "a table");
  allow_only(*music, "[music]", {"modules", "start", "repeat"});
  const toml::node& list = required(*music, "modules", music->source(), "[music]");
  const toml::array* modules = list.as_array();
  if (!modules) wrong_type(list, "modules", "an array of module files");
  if (modules->empty() || modules->size() > size_t(max_songs))
    refuse(list.source(), "modules must name 1 to " + std::to_string(max_songs) + " module files");
  Show& show = *r->show;
  // Each module becomes a file entry first and an index in modules second. As read_music runs
  // before the steps, modules take the first places in files, and a later clip with the same name
  // is refused by file_index.
  for (const toml::node& module : *modules) {
    const int32_t file = file_index(r, text(module, "a module"), true, module);
    for (int32_t m : show.modules)
      if (m == file) refuse(module.source(), in_quotes(show.files[size_t(file)].name) + " is named twice in modules");
    show.modules.push_back(file);
  }
  // The first module listed starts unless start names another. The name must match the spelling
  // used in modules.
  show.start_module = 0;
  if (const toml::node* start = music->get("start")) {
    const std::string name = text(*start, "start");
    show.start_module = -1;
    for (size_t m = 0; m < show.modules.size(); m++)
      if (show.files[size_t(show.modules[m])].name == name) show.start_module = int32_t(m);
    if (show.start_module < 0) refuse(start->source(), in_quotes(name) + " is not one of modules");
  }
  // A [music] table without repeat means true.
  show.repeat = true;
  if (const toml::node* repeat = music->get("repeat")) show.repeat = flag(*repeat, "repeat");
}

void read_steps(Reading* r, const toml::table& top) {
  const toml::node* node = top.get("step");
  if (!node) refuse(top.source(), "a show needs at least one [[step]]");
  const toml::array* steps = node->as_array();
  if (!steps || !steps->is_array_of_tables()) wrong_type(*node, "step", "tables, each begun by [[step]]");
  if (steps->size() > size_t(max_show_steps))
    refuse(node->source(), "a show has at most " + std::to_string(max_show_steps) + " steps");
  Show& show = *r->show;
  for (const toml::node& entry : *steps) {
    // The dereference relies on the is_array_of_tables check above.
    const toml::table& table = *entry.as_table();
    allow_only(table, "a [[step]]", {"clip", "keep", "wait", "frame_period", "orientation", "cues", "loops"});
    ShowStep step = {};
    const toml::node* clip = table.get("clip");
    const toml::node* keep = table.get("keep");
    // A step must have exactly one source for its clip: both keys are refused here, neither is
    // refused in the else branch below.
    if (clip && keep) refuse(keep->source(), "a step has either clip (loaded afresh) or keep = true, not both");
    if (keep) {
      if (!flag(*keep, "keep")) refuse(keep->source(), "keep = false means nothing: name the clip with clip");
      if (show.steps.empty()) refuse(keep->source(), "the first step has no clip in hand to keep");
      if (const toml::node* wait = table.get("wait"))
        refuse(wait->source(), "wait belongs to a step that loads its clip");
      // The index is copied from the step before, so a run of kept steps carries one clip along: a
      // load of file 3 followed by two keeps gives all three steps file 3. This is why the first
      // step cannot keep.
      step.file = show.steps.back().file;
      step.source = clip_kept;
    } else {
      if (!clip) refuse(table.source(), "a step needs clip (the movie file it loads) or keep = true");
      step.file = file_index(r, text(*clip, "clip"), false, *clip);
      // Waiting is the provisional answer, since the sizes are not read yet. settle_waits later
      // changes it to clip_now for files without a size.
      step.source = clip_wait;
      if (const toml::node* wait = table.get("wait")) {
        if (!flag(*wait, "wait")) step.source = clip_now;
      }
    }
    // Required even when every loop gives its own frame_period.
    const int32_t period =
        whole_number(required(table, "frame_period", table.source(), "a step"), "frame_period", min_frame_period,
                     max_frame_period, " ms");
    bool transposed = false;
    if (const toml::node* o = table.get("orientation")) transposed = orientation(*o) == 1;
    if (const toml::node* cues = table.get("cues")) {
      const toml::array* list = cues->as_array();
      if (!list) wrong_type(*cues, "cues", "an array of cue tables");
      for (const toml::node& cue : *list) step.cues.push_back(read_cue(r, cue));
    }
    // The loops are read last because they need the step's period and orientation as defaults.
    const toml::node& loops = required(table, "loops", table.source(), "a step");
    const toml::array* list = loops.as_array();
    if (!list) wrong_type(loops, "loops", "an array of loop tables");
    if (list->empty()) refuse(loops.source(), "a step needs at least one loop");
    for (const toml::node& loop : *list) step.loops.push_back(read_loop(loop, period, transposed));
    // Pushed for every entry, in order, so show.steps[s] belongs to entry s of the step array.
    // settle_waits and check_frames rely on this to find the places they report.
    show.steps.push_back(step);
  }
}

// [sizes]: file = bytes, the size a load of the file waits for.
void read_sizes(Reading* r, const toml::table& top) {
  const toml::node* node = top.get("sizes");
  // The table is optional; without it every wait_size stays -1.
  if (!node) return;
  const toml::table* sizes = node->as_table();
  if (!sizes) wrong_type(*node, "sizes", "a table of file = bytes");
  Show& show = *r->show;
  // Keys must match file names as written, and a name with a dot needs quotes. Unquoted, intro.mov
  // = 500 is TOML for a table called intro, which is then refused as no file of the show.
  for (auto&& [key, value] : *sizes) {
    int32_t found = -1;
    for (size_t i = 0; i < show.files.size(); i++)
      if (show.files[i].name == key.str()) found = int32_t(i);
    if (found < 0) refuse(key.source(), in_quotes(key.str()) + " in [sizes] is no module or clip of the show");
    show.files[size_t(found)].wait_size = whole_number(value, "a size", 1, INT32_MAX, " bytes");
    r->size_places[size_t(found)] = value.source();
  }
}

// A load waits only for a file with a size in [sizes]; wait = true without one
// is refused.
void settle_waits(Reading* r, const toml::table& top) {
  Show& show = *r->show;
  const toml::array& entries = *top.get("step")->as_array();
  for (size_t s = 0; s < show.steps.size(); s++) {
    ShowStep& step = show.steps[s];
    // Steps that keep their clip, were given wait = false, or have a size are already settled.
    // What is left waits for a file without a size.
    if (step.source != clip_wait || show.files[size_t(step.file)].wait_size >= 0) continue;
    // If wait is present here it must be true, as false would have made the step clip_now. An
    // absent wait is no request, so the step quietly loads at once.
    if (const toml::node* wait = entries.get(s)->as_table()->get("wait"))
      refuse(wait->source(), "wait = true needs the size of " + in_quotes(show.files[size_t(step.file)].name) +
                                 " in [sizes]");
    step.source = clip_now;
  }
}

// Rebuilds a region from the stored line and column so that refuse can point at the first mention
// of the file.
toml::source_region file_place(const ShowDataFile& file) {
  toml::source_region region{};
  region.begin.line = toml::source_index(file.line);
  region.begin.column = toml::source_index(file.column);
  return region;
}

// Records that lie wholly inside the movie file, walked by its length fields.
int32_t fitting_records(FILE* file, int64_t size, int32_t claimed) {
  int64_t offset = movie_header_bytes;
  int32_t n = 0;
  // Reads just the record headers and skips the data between them. If the header claims 5 records
  // and the third runs past the end of the file, the result is 2. A claim of 0 or less gives 0.
  while (n < claimed) {
    uint8_t field[movie_record_header_bytes];
    if (std::fseek(file, long(offset), SEEK_SET) != 0 || std::fread(field, 1, sizeof field, file) != sizeof field)
      break;
    const int64_t bytes = movie_u32(field, sizeof field, 0);
    // What remains after this record's header is compared with its length; a record ending exactly
    // at the end of the file counts. The offset grows by at least one record header per turn.
    if (bytes > size - offset - movie_record_header_bytes) break;
    offset += movie_record_header_bytes + bytes;
    n++;
  }
  return n;
}

// Measures every file: present and readable, a wait size it can still reach, a
// clip's frame count.
void measure_files(Reading* r) {
  Show& show = *r->show;
  for (size_t i = 0; i < show.files.size(); i++) {
    ShowDataFile& f = show.files[i];
    const toml::source_region place = file_place(f);
    struct stat info {};
    if (stat(f.path.c_str(), &info) != 0) refuse(place, f.path + ": cannot be opened: " + std::strerror(errno));
    // Tested before opening, since opening a named pipe for reading can block until something
    // writes to it.
    if (!S_ISREG(info.st_mode)) refuse(place, f.path + ": is not a file");
    FILE* file = std::fopen(f.path.c_str(), "rb");
    if (!file) refuse(place, f.path + ": cannot be opened: " + std::strerror(errno));
    f.size = int64_t(info.st_size);
    // A file is complete when it has no wait size or has reached it exactly. Only then are its
    // length and records held against it.
    const bool complete = f.wait_size < 0 || f.size == f.wait_size;
    if (f.wait_size >= 0) {
      // Decided: files only grow while they are written, so one already larger
      // than its wait size can never reach it and is refused; one smaller is
      // taken as still being written, its frames counted from its header.
      // (tests/show/show_file_test.cpp: RefusalsNameTheLineTheColumnAndWhatIsWrong)
      const toml::source_region at = r->size_places[i];
      // A wait size below the header length is refused even if the file has not grown that far
      // yet.
      if (!f.is_module && f.wait_size < movie_header_bytes) {
        // Closed by hand before each refusal from here on, since the exception would leave the
        // FILE open.
        std::fclose(file);
        refuse(at, f.path + ": a movie has at least " + std::to_string(movie_header_bytes) + " bytes, not " +
                       std::to_string(f.wait_size));
      }
      if (f.size > f.wait_size) {
        std::fclose(file);
        refuse(at, f.path + " has " + std::to_string(f.size) + " bytes, more than the " +
                       std::to_string(f.wait_size) + " its loads wait for: it can never reach that size");
      }
    }
    if (!f.is_module) {
      uint8_t header[movie_header_bytes];
      // A file still being written may give fewer bytes than the header. got travels with the
      // buffer so that the count is taken with the filled length known.
      const size_t got = std::fread(header, 1, sizeof header, file);
      if (complete && got < sizeof header) {
        std::fclose(file);
        refuse(place, f.path + ": has " + std::to_string(f.size) + " bytes, too short for a movie header (" +
                          std::to_string(movie_header_bytes) + ")");
      }
      const int32_t claimed = movie_claimed_count(header, int64_t(got));
      // A finished clip counts the records really there, an unfinished one those its header
      // claims: with 30 of 120 written the count is 120, so loops may use frames up to 119. A
      // negative claim becomes 0.
      f.frame_count = complete ? fitting_records(file, f.size, claimed) : (claimed > 0 ? claimed : 0);
    }
    std::fclose(file);
  }
}

// Every module through the engine's loader, then freed again.
void load_modules(Reading* r) {
  Show& show = *r->show;
  // Uses the shared song list, so this must not run while loaded songs are in use. The list is
  // freed on both the success and the refusal path.
  reset_song_list();
  for (int32_t m : show.modules) {
    const ShowDataFile& f = show.files[size_t(m)];
    // A module still being written is loaded when it is complete, at the show.
    if (f.wait_size >= 0 && f.size != f.wait_size) continue;
    if (load_song(f.path.c_str()) < 0) {
      // The reason is copied before the list is freed, and the list is freed before refuse throws,
      // as no caller would do it.
      const std::string why = song_error();
      free_song_list();
      refuse(file_place(f), why);
    }
  }
  free_song_list();
}

// Every loop's frames against its clip.
// Deviation: a loop that would show a frame its clip does not have (a start at or
// past the end, the first N steps of a shorter clip, a ping-pong beyond it) is
// refused before the show starts, where the loops themselves never compare their
// frames with the clip; a loop that shows nothing as the loops define it
// (backward over one frame, forward over none) passes, with a warning from
// --check. (tests/show/show_file_test.cpp: RefusalsNameTheLineTheColumnAndWhatIsWrong,
// SummaryWarnsOfWhatPlaysButMayNotBeMeant)
void check_frames(const Reading& r, const toml::table& top) {
  const Show& show = *r.show;
  const toml::array& entries = *top.get("step")->as_array();
  for (size_t s = 0; s < show.steps.size(); s++) {
    const ShowStep& step = show.steps[s];
    const ShowDataFile& clip = show.files[size_t(step.file)];
    const int64_t count = clip.frame_count;
    // Entry s and loop l of the parsed array match steps[s].loops[l], since the readers push one
    // element per entry in order. The earlier readers also proved the types, so the pointers are
    // used unchecked.
    const toml::array& loops = *entries.get(s)->as_table()->get("loops")->as_array();
    const std::string frames = clip.name + " (" + frames_text(count) + ")";
    for (size_t l = 0; l < step.loops.size(); l++) {
      const Loop& loop = step.loops[l].loop;
      const toml::table& table = *loops.get(l)->as_table();
      switch (loop.kind) {
        case loop_from:
          // A forward loop over an empty clip shows nothing, as it may.
          if (table.get("start") && loop.start >= count)
            refuse(table.get("start")->source(), "a from loop starting at frame " + std::to_string(loop.start) +
                                                     " starts at or past the end of " + frames);
          break;
        case loop_fade_out:
          // Frames count from 0: with 40 frames, a start of 39 passes and 40 is refused. An empty
          // clip therefore refuses every fade-out loop.
          if (loop.start >= count)
            refuse(table.get("start")->source(), "a fade-out loop starting at frame " + std::to_string(loop.start) +
                                                     " starts at or past the end of " + frames);
          break;
        case loop_first:
          // Here the number is a count and not an index, so it may equal the clip's length: 40
          // steps over 40 frames pass, 41 do not.
          if (loop.steps > count)
            refuse(table.get("steps")->source(), "a first loop of " + std::to_string(loop.steps) +
                                                     " steps shows frames past the end of " + frames);
          break;
        case loop_ping_pong:
          if (loop.last >= count)
            refuse(table.get("frames")->source(), "a ping-pong loop up to frame " + std::to_string(loop.last) +
                                                      " goes past the end of " + frames);
          break;
        // Loops of other kinds carry no frame number from the show file to compare.
        default:
          break;
      }
    }
  }
}

}  // namespace

// The show file into *show; with check_files, checked against the files too.
static bool read_show_file(const char* path, Show* show, std::string* error, bool check_files) {
  *show = Show{};
  show->path = path;
  Reading r{show, std::filesystem::path(path).parent_path().string(), {}};
  // Opened once only to learn whether it can be, so that a missing or unreadable file is reported
  // with the system's reason and without a line and column.
  FILE* probe = std::fopen(path, "rb");
  if (!probe) {
    *error = escape_controls(file_failure(path, "cannot be opened", errno));
    return false;
  }
  std::fclose(probe);
  try {
    toml::table top = toml::parse_file(path);
    allow_only(top, "a show file", {"format", "music", "sizes", "step"});
    const toml::node& format = required(top, "format", top.source(), "a show file");
    // Checked before the other tables are read, so a file of another format is refused for its
    // format and not for what its tables hold.
    if (!format.is_integer() || format.as_integer()->get() != show_format_version)
      refuse(format.source(), "format must be " + std::to_string(show_format_version) +
                                  " (this program reads show files of format 1)");
    read_music(&r, top);
    read_steps(&r, top);
    read_sizes(&r, top);
    settle_waits(&r, top);
    if (check_files) {
      // The three go in this order: load_modules compares sizes and check_frames compares frame
      // counts, both set by measure_files. parse_show skips them all and so leaves sizes and
      // counts at 0.
      measure_files(&r);
      load_modules(&r);
      check_frames(r, top);
    }
  } catch (const toml::parse_error& e) {
    // The parser's words may quote the file's own bytes, control characters too.
    const toml::source_position at = e.source().begin;
    *error = escape_controls(std::string(path) + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) +
                             ": " + std::string(e.description()));
    *show = Show{};
    return false;
  } catch (const Refusal& refusal) {
    *error = escape_controls(std::string(path) + ":" + std::to_string(refusal.at.line) + ":" +
                             std::to_string(refusal.at.column) + ": " + refusal.what);
    *show = Show{};
    return false;
  }
  return true;
}

bool read_show(const char* path, Show* show, std::string* error) { return read_show_file(path, show, error, true); }

bool parse_show(const char* path, Show* show, std::string* error) { return read_show_file(path, show, error, false); }

// Only builds the path when data_folder is given; whether the show file exists there shows when it
// is read. The search runs only for an empty data_folder.
bool find_builtin_show(const std::string& data_folder, std::string* path, std::string* error) {
  if (!data_folder.empty()) {
    *path = data_folder + "/" + builtin_show_name;
    return true;
  }
  DataSearch search = find_data_folder(builtin_show_name, program_folder());
  if (search.folder.empty()) {
    *error = "the show's data was not found (no " + std::string(builtin_show_name) + " in " + search.tried +
             "); name its folder with --data DIR or QUORVALEN_DATA";
    return false;
  }
  *path = search.folder + "/" + builtin_show_name;
  return true;
}

// A failed load does not keep the show held before: the record is emptied at the start, so no
// steps remain.
bool load_show(const char* path, std::string* error) { return read_show(path, &current_show, error); }

void reset_show() { current_show = Show{}; }

// The indices are not checked and must be in range. The result depends on the clip's measured
// frame_count, so it has meaning only for a Show from read_show, not from parse_show.
int32_t show_loop_passes(const Show* show, int32_t step, int32_t loop) {
  const ShowStep& s = show->steps[size_t(step)];
  const LoopWalk walk = {s.loops[size_t(loop)].loop, show->files[size_t(s.file)].frame_count};
  return walk_passes(&walk);
}

int64_t show_length_ms(const Show* show) {
  int64_t ms = 0;
  // Each product is widened to 64 bits before multiplying: a million passes at 10000 ms each make
  // 10,000,000,000 ms, more than int32_t holds. Kept steps count like any other, and a show
  // without steps gives 0.
  for (size_t s = 0; s < show->steps.size(); s++)
    for (size_t l = 0; l < show->steps[s].loops.size(); l++)
      ms += int64_t(show_loop_passes(show, int32_t(s), int32_t(l))) *
            pass_budget_ms(show->steps[s].loops[l].frame_period);
  return ms;
}
