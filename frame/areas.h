// The areas file and the area table.
//
// The areas file names the echomail areas the point carries and the Hudson
// board of each.  A line beginning with ";" is a comment; any other line whose
// first word begins with a decimal digit is an area line: the board number is
// the value of that word's leading digits (the word counts by its first 4
// characters), the area tag is the second word (its first 29 characters).
// Lines without a tag, and all other lines, are passed over.  Lines longer
// than 255 characters are read in pieces of 255.
//
// The area table keeps the area lines in file order, duplicates included; the
// lookups return the first match.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct RunConfig;

inline constexpr std::size_t kAreasLineMax = 255;
inline constexpr std::size_t kBoardWordMax = 4;
inline constexpr std::size_t kAreaTagMax = 29;

struct AreaEntry {
  std::int16_t board = 0;  // Hudson board, 1..200 in a valid file; kept as written
  std::string tag;         // echomail area tag, case as written
};

using AreaTable = std::vector<AreaEntry>;

// The area of one line of the areas file, or none when it is not an area line.
std::optional<AreaEntry> parse_area_line(std::string_view line);

// Reads the areas file `name` (already upper case), or, when it cannot be
// opened and a home directory is set, the file of that name there, appending
// its areas to `table`.  Prints "Reading areas file (NAME) ... N areas
// defined".  Returns the number of areas read; 0 when no file could be opened
// or it held no area line.
// When `opened` is given, it is set to the path of the file read.
int read_areas_file(const RunConfig& config, const std::string& name, AreaTable& table, std::string* opened = nullptr);

// The areas of the areas file at `path` as it stands now, read as
// read_areas_file reads them but quietly; none when it cannot be opened.
std::optional<AreaTable> areas_of_file(const std::string& path);

// The origin text the areas file at `path` begins with, in the file's own
// form "My point ! Sysop": its first line when that is no area line, no
// comment and not blank, up to the "!" before the sysop's name, without
// the blanks around it; none otherwise or when the file cannot be opened.
std::optional<std::string> areas_file_origin(const std::string& path);

// The same for the first line `line` of an areas file.
std::optional<std::string> origin_of_first_line(std::string_view line);

// Whether `tag` can stand as the tag of an area line: 1 to 29 printable
// characters, no blank among them, not beginning with ";".
bool valid_area_tag(std::string_view tag);

// Adds the area line "BOARD TAG" at the end of the areas file `path`, every
// byte before it kept (comments, layout, letter case), with the line end
// the file uses (CR LF unless its first line ends in a bare LF); a last
// line without its line end gets one first.  The new contents replace the
// old whole or not at all (a new file beside it, written through to the
// disk, takes the old one's place, with its mode and group).  False, with
// the last error set, when that fails; the file is then as it was.
bool append_area_line(const std::string& path, int board, std::string_view tag);

// The first area whose tag equals `tag`, letter case ignored, or none.
std::optional<AreaEntry> find_area_by_tag(const AreaTable& table, std::string_view tag);

// The board of the first area tagged `tag` (letter case ignored) when that
// board is one of the message base, 1..200; none when the area is not carried
// or has board 0 or a number outside the base.  Echomail goes into the base
// only for such a board.
std::optional<int> find_base_board(const AreaTable& table, std::string_view tag);

// The tag `tag` as the console and the log show it: as the areas file spells
// it when the area is carried, else as written (in a packet), with
// shown_name's escapes.
std::string area_spelling(const AreaTable& table, std::string_view tag);

// The first area with board number `board`, or none.
std::optional<AreaEntry> find_area_by_board(const AreaTable& table, int board);
