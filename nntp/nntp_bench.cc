// Benchmarks of the news server's answers over a group of 10,000 messages
// of about 1.5 KB each (kludges, a body of 20 lines, tear, origin, SEEN-BY
// and PATH): GROUP (every header read under the base's lock and numbered
// through the map file), OVER of the whole group (without the overview
// cache, through it, and through one written before MSGTXT.BBS changed),
// one ARTICLE, and ARTICLE by Message-ID.
//
//   build/bench/nntp_bench
#include <benchmark/benchmark.h>

#include <string>

#include "host/file.h"
#include "host/path.h"
#include "msgbase/add_message.h"
#include "msgbase/message_base.h"
#include "nntp/session.h"
#include "testing/test_support.h"

namespace {

constexpr int kMessages = 10000;

// A point with one area of kMessages messages, made once.
struct Point {
  testing_support::TempDir dir;
  NewsBase news;

  Point() {
    const std::string prefix = dir.path() + "/";
    std::optional<MessageBase> base = base_open(prefix);
    std::string body;
    for (int line = 0; line < 20; ++line) body += "The quick brown fox jumps over the lazy dog, line after line of it.\r";
    for (int i = 1; i <= kMessages; ++i) {
      HeaderRecord h;
      h.msg_num = static_cast<std::uint16_t>(i);
      h.board = 1;
      h.post_date = "12-24-26";
      h.post_time = "10:00";
      h.from_name = "Sender " + std::to_string(i % 97);
      h.to_name = "All";
      h.subject = "Subject of message " + std::to_string(i);
      const std::string text = "\x01MSGID: 2:5020/" + std::to_string(i % 500) + " " + std::to_string(100000 + i) +
                               "\r\x01REPLY: 2:5020/1 " + std::to_string(100000 + i - 1) + "\r\x01TZUTC: 0100\r\x01PID: Ed\r" +
                               body + "--- Ed\r * Origin: A point (2:5020/1.4)\rSEEN-BY: 5020/1 2 3 4 5\r\x01PATH: 5020/1\r";
      base_append(*base, h, text);
    }
    base_close(*base);
    news.hudson_dir = prefix;
    news.map_path = prefix + "NNTPMAP.DAT";
    news.groups = news_groups({{1, "FIDO.BENCH"}}, false);
  }
};

Point& point() {
  static Point p;
  return p;
}

void BM_Group(benchmark::State& state) {
  Point& p = point();
  NntpSession session;
  NntpReply out;
  for (auto _ : state) {
    out.text.clear();
    nntp_command(session, p.news, "GROUP fido.bench", 0, out);
  }
  if (out.text != "211 10000 1 10000 fido.bench\r\n") state.SkipWithError(out.text.c_str());
}
BENCHMARK(BM_Group)->Unit(benchmark::kMillisecond);

// Arg 0: without the overview cache, every message read and measured;
// 1: through the cache as the last OVER left it (MSGTXT.BBS unchanged);
// 2: through a cache written before MSGTXT.BBS last changed, so that each
// text is read again and checked by its CRC, the overview not made again;
// 3: the first OVER of the group, every message read and measured and the
// cache written.
void BM_GroupAndOver(benchmark::State& state) {
  Point& p = point();
  p.news.overview_cache = state.range(0) != 0;
  NntpSession session;
  NntpReply out;
  const std::string cache_path = overview_cache_path(p.news.map_path, 1);
  nntp_command(session, p.news, "GROUP fido.bench", 0, out);
  nntp_command(session, p.news, "OVER 1-10000", 0, out);
  for (auto _ : state) {
    if (state.range(0) == 2) {
      state.PauseTiming();
      std::optional<OverviewCache> cache = load_overview_cache(cache_path, "fido.bench", p.news.settings.default_charset);
      if (!cache) state.SkipWithError("no overview cache");
      cache->text_stamp.reset();
      save_overview_cache(cache_path, *cache);
      state.ResumeTiming();
    } else if (state.range(0) == 3) {
      // The first OVER of a group: no cache yet, one written.
      state.PauseTiming();
      host::delete_file(cache_path);
      state.ResumeTiming();
    }
    out.text.clear();
    nntp_command(session, p.news, "GROUP fido.bench", 0, out);
    nntp_command(session, p.news, "OVER 1-10000", 0, out);
  }
  state.counters["bytes"] = static_cast<double>(out.text.size());
  p.news.overview_cache = false;
}
BENCHMARK(BM_GroupAndOver)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_Article(benchmark::State& state) {
  Point& p = point();
  NntpSession session;
  NntpReply out;
  nntp_command(session, p.news, "GROUP fido.bench", 0, out);
  std::uint32_t n = 0;
  for (auto _ : state) {
    out.text.clear();
    nntp_command(session, p.news, "ARTICLE " + std::to_string(1 + (n++ * 7919) % kMessages), 0, out);
  }
  if (!out.text.starts_with("220 ")) state.SkipWithError(out.text.c_str());
}
BENCHMARK(BM_Article)->Unit(benchmark::kMicrosecond);

// ARTICLE by Message-ID, as a reader follows References: after an OVER of
// the group the reader knows where each one stands (1); a fresh reader's
// request searches the group (0), or looks where the overview cache that an
// earlier OVER wrote says (2).
void BM_ArticleByMessageId(benchmark::State& state) {
  Point& p = point();
  NntpSession session;
  NntpReply out;
  p.news.overview_cache = state.range(0) == 2;
  if (state.range(0) == 2) {
    NntpSession earlier;
    nntp_command(earlier, p.news, "GROUP fido.bench", 0, out);
    nntp_command(earlier, p.news, "OVER 1-10000", 0, out);
  }
  nntp_command(session, p.news, "GROUP fido.bench", 0, out);
  if (state.range(0) == 1) nntp_command(session, p.news, "OVER 1-10000", 0, out);
  std::uint32_t n = 0;
  for (auto _ : state) {
    out.text.clear();
    const int i = 1 + static_cast<int>((n++ * 7919) % kMessages);
    nntp_command(session, p.news, "ARTICLE <" + std::to_string(100000 + i) + "@2=3A5020/" + std::to_string(i % 500) + ">", 0,
                 out);
  }
  if (!out.text.starts_with("220 0 ")) state.SkipWithError(out.text.substr(0, 80).c_str());
  p.news.overview_cache = false;
}
BENCHMARK(BM_ArticleByMessageId)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
