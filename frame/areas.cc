/*
 * Turns the lines of an areas file into a table of boards and tags, searches that table, and adds
 * new lines to the file. What counts as an area is decided in parse_area_line alone, and both the
 * printing and the quiet reader reach it through read_area_lines. Tables belong to the caller and
 * lookups hand back copies of the first match. Appending works on the file's bytes and leaves
 * tables alone, so a caller reads the file again to see the new area.
 */
#include "frame/areas.h"

#include "frame/console.h"
#include "frame/point_file.h"
#include "frame/run_config.h"
#include "frame/text.h"
#include "frame/traffic.h"
#include "host/ascii.h"
#include "host/file.h"
#include "host/text_file.h"

std::optional<AreaEntry> parse_area_line(std::string_view line) {
  if (!line.empty() && line.front() == ';') return std::nullopt;
  std::vector<std::string_view> words = split_words(line);
  if (words.size() < 2) return std::nullopt;
  // Cutting the word before converting it keeps the number at 9999 or less: "12345" counts as
  // "1234", and "12abc" becomes "12ab", which stops at the "a" and gives 12.
  std::string_view board_word = words[0].substr(0, kBoardWordMax);
  if (board_word.front() < '0' || board_word.front() > '9') return std::nullopt;
  int board = 0;
  for (char c : board_word) {
    if (c < '0' || c > '9') break;
    board = board * 10 + (c - '0');
  }
  AreaEntry entry;
  entry.board = static_cast<std::int16_t>(board);  // at most 4 digits: fits
  entry.tag = std::string(words[1].substr(0, kAreaTagMax));
  return entry;
}

namespace {

// Appends the areas of the lines of `file` to `table`; returns how many.
int read_area_lines(host::TextReader& file, AreaTable& table) {
  int count = 0;
  std::string line;
  while (file.read_line(line, kAreasLineMax)) {
    // The entry holds its own copy of the tag, so it outlives `line`, which the next read
    // overwrites.
    if (std::optional<AreaEntry> entry = parse_area_line(line)) {
      table.push_back(std::move(*entry));
      ++count;
    }
  }
  return count;
}

}  // namespace

// The table is added to, not cleared, so the count returned covers this file and can be smaller
// than the table. `opened` stays untouched when no file opens.
int read_areas_file(const RunConfig& config, const std::string& name, AreaTable& table, std::string* opened) {
  std::string path;
  std::optional<host::TextReader> file = open_point_file(config, name, &path);
  if (!file) return 0;
  if (opened != nullptr) *opened = path;

  console_print("  Reading areas file (%s) ...", shown_path(path).c_str());
  const int count = read_area_lines(*file, table);
  file.reset();
  console_print(" %d areas defined\n", count);
  return count;
}

std::optional<AreaTable> areas_of_file(const std::string& path) {
  std::optional<host::TextReader> file = host::open_text_read(path);
  if (!file) return std::nullopt;
  AreaTable table;
  read_area_lines(*file, table);
  return table;
}

std::optional<std::string> origin_of_first_line(std::string_view line) {
  // Comments need their own test, because parse_area_line answers none both for them and for a
  // line of origin text.
  if (parse_area_line(line) || (!line.empty() && line.front() == ';')) return std::nullopt;
  if (const std::size_t bang = line.rfind('!'); bang != std::string_view::npos) line = line.substr(0, bang);
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && blank(line.back())) line.remove_suffix(1);
  if (line.empty()) return std::nullopt;
  return std::string(line);
}

std::optional<std::string> areas_file_origin(const std::string& path) {
  std::optional<host::TextReader> file = host::open_text_read(path);
  if (!file) return std::nullopt;
  std::string line;
  if (!file->read_line(line, kAreasLineMax)) return std::nullopt;
  return origin_of_first_line(line);
}

std::optional<AreaEntry> find_area_by_tag(const AreaTable& table, std::string_view tag) {
  for (const AreaEntry& entry : table) {
    if (host::equal_ignoring_case(entry.tag, tag)) return entry;
  }
  return std::nullopt;
}

std::optional<int> find_base_board(const AreaTable& table, std::string_view tag) {
  std::optional<AreaEntry> area = find_area_by_tag(table, tag);
  // Only the first entry with the tag is judged: if it has board 0, a later duplicate with board 5
  // is not tried.
  if (!area || area->board < 1 || area->board > kMaxBoard) return std::nullopt;
  return area->board;
}

std::optional<AreaEntry> find_area_by_board(const AreaTable& table, int board) {
  for (const AreaEntry& entry : table) {
    if (entry.board == board) return entry;
  }
  return std::nullopt;
}

bool valid_area_tag(std::string_view tag) {
  // This is the length at which parse_area_line cuts a tag, so a tag accepted here reads back
  // whole.
  if (tag.empty() || tag.size() > kAreaTagMax || tag.front() == ';') return false;
  for (char c : tag) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) return false;
  }
  return true;
}

bool append_area_line(const std::string& path, int board, std::string_view tag) {
  std::optional<host::File> file = host::open_file(path, host::OpenMode::read);
  if (!file) return false;
  std::optional<std::vector<std::uint8_t>> bytes = file->read_rest();
  if (!bytes) return false;
  file.reset();
  // A view into `bytes`, not a copy. The insert below may move the buffer, so everything learned
  // from `old` has to be worked out before it.
  const std::string_view old(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  const std::size_t first_lf = old.find('\n');
  // In "1 LOCAL\n" the first LF follows "L", so the file uses bare LF. A file with no LF counts as
  // CR LF, and the test for position 0 keeps the index from going below the start.
  const bool bare_lf = first_lf != std::string_view::npos && (first_lf == 0 || old[first_lf - 1] != '\r');
  const std::string_view line_end = bare_lf ? "\n" : "\r\n";
  std::string added;
  if (!old.empty() && old.back() != '\n') added += line_end;
  added += std::to_string(board) + " " + std::string(tag) + std::string(line_end);
  bytes->insert(bytes->end(), added.begin(), added.end());
  // The temporary file goes into the directory of `path`, with either kind of slash ending the
  // directory part; a path without one puts it in the current directory.
  const std::size_t slash = path.find_last_of("\\/");
  const std::string temporary = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "AREAS.$$$";
  return host::replace_contents(temporary, path, bytes->data(), bytes->size());
}

std::string area_spelling(const AreaTable& table, std::string_view tag) {
  if (std::optional<AreaEntry> area = find_area_by_tag(table, tag)) return shown_name(area->tag);
  return shown_name(tag);
}
