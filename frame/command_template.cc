/*
 * Builds the words in one left-to-right pass over the template, adding each placeholder's text
 * whole and stepping past it.
 */
#include "frame/command_template.h"

std::optional<std::vector<std::string>> expand_command_template(std::string_view template_text,
                                                                const std::vector<TemplatePlace>& places) {
  // Runs parallel to `places`. The first match takes a letter, so a second place with the same
  // letter stays unused and the result is none.
  std::vector<bool> used(places.size(), false);
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < template_text.size()) {
    while (i < template_text.size() && template_text[i] == ' ') ++i;
    if (i == template_text.size()) break;
    std::string word;
    while (i < template_text.size() && template_text[i] != ' ') {
      bool replaced = false;
      if (template_text[i] == '%' && i + 1 < template_text.size()) {
        for (std::size_t p = 0; p < places.size(); ++p) {
          if (template_text[i + 1] != places[p].letter) continue;
          word += places[p].text;
          used[p] = true;
          replaced = true;
          i += 2;
          break;
        }
      }
      // In `%%a` the first % is kept and the second begins the placeholder.
      if (!replaced) word += template_text[i++];
    }
    words.push_back(std::move(word));
  }
  if (words.empty()) return std::nullopt;
  for (bool u : used) {
    if (!u) return std::nullopt;
  }
  return words;
}
