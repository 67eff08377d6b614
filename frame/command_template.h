// Command-line templates of the programs MIRLET starts (an unpacker): the
// program and its arguments as the control file gives them, with
// placeholders for the paths of one call.
//
// A template is split at blanks into words.  A placeholder ("%a") is
// replaced by its text inside its own word, so each text becomes part of
// exactly one argument whatever blanks it holds.  The placeholders are found
// in the template only, never in a text put in, so a path that holds "%d"
// stays as it is.  No shell is involved.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One placeholder: "%" and `letter`, replaced by `text`.
struct TemplatePlace {
  char letter;
  std::string text;
};

// The words of `template_text` with every occurrence of each place replaced;
// the first word is the program.  None when the template has no word or
// lacks one of the places.
std::optional<std::vector<std::string>> expand_command_template(std::string_view template_text,
                                                                const std::vector<TemplatePlace>& places);
