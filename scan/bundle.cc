#include "scan/bundle.h"

#include <set>
#include <tuple>

#include "frame/address.h"
#include "frame/console.h"
#include "frame/fatal.h"
#include "frame/log.h"
#include "frame/run_config.h"
#include "frame/text.h"
#include "frame/time_stamp.h"
#include "host/ascii.h"
#include "host/clock.h"
#include "host/dir.h"
#include "host/error.h"
#include "host/file.h"
#include "host/path.h"
#include "host/spawn.h"
#include "mailer/bundle_name.h"
#include "mailer/mailer.h"
#include "msgbase/stored_message.h"

unsigned bundle_sequence(const RunConfig& config, const std::string& name) {
  // Any number of digits after the day code: a tenth bundle of a day is
  // named ...MO10, and it must count like the others.
  host::DirSearch search = host::dir_search(config.outbound + name + "*");
  const std::string base = name.substr(0, name.find('.'));
  bool any = false;
  unsigned highest = 0;
  while (std::optional<host::FoundFile> found = host::dir_next(search)) {
    std::optional<BundleName> bundle = parse_bundle_name(found->name, base);
    if (!bundle) continue;
    any = true;
    if (!bundle->sequence || found->size != 0) continue;
    // An empty bundle was sent; one that cannot be deleted only stays.
    if (!host::delete_file(config.outbound + found->name)) {
      log_problem("Unable to delete %s: %s", shown_path(config.outbound + found->name).c_str(),
                  host::last_error_text().c_str());
    }
    highest = std::max(highest, *bundle->sequence);
  }
  // A symbolic link under a bundle's name is no bundle of this point, and
  // its name is never handed to the archiver, which would follow it.
  std::set<unsigned> linked;
  for (const std::string& link : host::links_passed_over(search)) {
    std::optional<BundleName> bundle = parse_bundle_name(link, base);
    if (!bundle) continue;
    log_problem("%s is a symbolic link: passed over", shown_path(config.outbound + link).c_str());
    linked.insert(bundle->sequence.value_or(0));
  }
  unsigned sequence = any ? highest + 1 : 0;
  while (linked.contains(sequence)) ++sequence;
  return sequence;
}

std::vector<std::string> archiver_command(std::string_view template_text, const std::string& bundle,
                                          const std::string& packet) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < template_text.size()) {
    while (i < template_text.size() && template_text[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < template_text.size() && template_text[i] != ' ') ++i;
    if (i > start) words.emplace_back(template_text.substr(start, i - start));
  }
  // Both places are found in the template itself, so that a path holding
  // "%f" is never taken for the second placeholder.
  struct Place {
    std::size_t word = 0;
    std::size_t pos = std::string::npos;
  };
  auto first = [&](const char* placeholder) {
    for (std::size_t w = 0; w < words.size(); ++w) {
      const std::size_t pos = words[w].find(placeholder);
      if (pos != std::string::npos) return Place{w, pos};
    }
    return Place{};
  };
  const Place a = first("%a");
  const Place f = first("%f");
  if (a.pos == std::string::npos || f.pos == std::string::npos) fatal_error(FatalError::compress_template);
  // Replace the later place first so the earlier one's position stays valid.
  const bool a_first = a.word < f.word || (a.word == f.word && a.pos < f.pos);
  const auto [later, later_text, earlier, earlier_text] =
      a_first ? std::tuple(f, packet, a, bundle) : std::tuple(a, bundle, f, packet);
  words[later.word].replace(later.pos, 2, later_text);
  words[earlier.word].replace(earlier.pos, 2, earlier_text);
  return words;
}

namespace {

[[noreturn]] void spawn_error(const std::string& text) {
  console_error("  Spawn error: %s\n", text.c_str());
  // The text ends with its own line break, so an empty line follows it.
  log_problem("Spawn error: %s\n", text.c_str());
  end_run(5);
}

}  // namespace

void run_archiver(const RunConfig& config, const std::string& bundle, const std::string& packet) {
  // The archiver gets host paths; logs and messages keep the DOS form.
  const std::string bundle_host = host::resolve_for_create(bundle).value_or(bundle);
  const std::string packet_host = host::resolve_existing(packet).value_or(packet);
  std::vector<std::string> words = archiver_command(config.compress_command, bundle_host, packet_host);
  // The program as the control file spells it and as it is started.
  const std::string program = words.front();
  log_event("Spawning %s ...", shown_name(program).c_str());
  words.erase(words.begin());
  const host::SpawnResult result = host::run_program(program, words);
  if (!result.started) spawn_error(result.error_text);
  // Only an archiver that ends by itself with status 0 took the packet in;
  // any other end stops the run, and the packet stays where it is.
  if (result.signalled) spawn_error("the archiver was ended by a signal");
  if (result.exit_status != 0) spawn_error(strprintf("the archiver ended with status %d", result.exit_status));
  log_event("Attatching %s", shown_path(bundle).c_str());
  // The bundle must hold the packet for good before the packet may go: its
  // data, and its name (new, or put in place by the archiver's rename).
  std::optional<host::File> written = host::open_file(bundle, host::OpenMode::read);
  if (!written || !written->sync() || !host::sync_directory(config.outbound)) {
    fatal_error(FatalError::create_packet);
  }
}

Bundled bundle_packet(const RunConfig& config, const NetAddress& own, const NetAddress& boss,
                      const std::string& packet_name) {
  const std::string packet = config.outbound + packet_name;
  if (std::optional<std::string> waiting = waiting_bundle(config, own, boss)) {
    console_print("\n  Merging with existing ARCmail bundle ...\n");
    log_event("Merging with existing like-destined ARCmail ...");
    run_archiver(config, *waiting, packet);
    return Bundled{*waiting, std::nullopt};
  }
  console_print("\n  Generating ARCmail bundle, destined for %d:%d/%d ...\n", boss.zone, boss.net, boss.node);
  log_event("Generating ARCmail bundle for %u:%u/%u ...", unsigned{boss.zone}, unsigned{boss.net},
            unsigned{boss.node});
  const std::string name = bundle_base_name(own, boss) + "." + today_day_code();
  const std::string bundle = name + std::to_string(bundle_sequence(config, name));
  run_archiver(config, config.outbound + bundle, packet);
  return Bundled{config.outbound + bundle, bundle};
}
