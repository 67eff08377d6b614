/*
 * Runs control-file lines through the parser at three levels and compares what they leave behind.
 * Table tests feed lines to apply_control_line or read_control_setting on a fresh RunConfig, so no
 * row depends on another. The remaining tests write a file, call read_control_file and check the
 * settings, the captured output and the log. Those calls look in the current directory first and
 * in the home directory after it, so home_dir has to be set before the read.
 */
#include "frame/control_file.h"

#include <functional>

#include "frame/frame_test_support.h"
#include "frame/run_config.h"
#include "host/ascii.h"

namespace {

class ControlFileTest : public FrameTest {};

// Rows with no lines show the defaults of RunConfig; rows with several show how a later line acts
// on what an earlier one set. Outcomes are not seen here, only the resulting field, so a line
// passed over shows as an unchanged value.
TEST_F(ControlFileTest, KeywordLines) {
  using Field = std::function<std::string(const RunConfig&)>;
  const Field hudson = [](const RunConfig& c) { return c.hudson; };
  // The count is shown even when the check is off, because `dupes off` clears only the flag: after
  // it the default count still reads 80000, as off:80000.
  const Field dupes = [](const RunConfig& c) {
    return std::string(c.dupes ? "on:" : "off:") + std::to_string(c.dupes_count);
  };
  const Field flags = [](const RunConfig& c) {
    return std::string(c.history ? "H" : "-") + (c.password_set ? "P" : "-") + (c.fakenet_set ? "F" : "-") +
           (c.tearline_set ? "T" : "-");
  };
  const Field charset = [](const RunConfig& c) {
    return std::string(c.charset == Charset::cp437 ? "cp437" : "latin1");
  };
  const Field keep = [](const RunConfig& c) {
    std::string out;
    for (const KeepLine& k : c.keep_lines) {
      out += (out.empty() ? "" : " ") + k.tag + ":" + std::to_string(k.days) + ":" + std::to_string(k.count);
    }
    return out;
  };
  // In the tearline row of 40 letters the source is one blank and 40 letters; cut to 30 characters
  // it keeps the blank and 29 letters, and the carriage return is added after the cut. The
  // outbound row ends in two backslashes because one is appended to a value that already has one.
  // `dupes 10000001` has 8 digits and so passes the length test, then fails against the largest
  // count and leaves the earlier off in place.
  const struct {
    std::vector<std::string> lines;
    Field field;
    std::string expected;
  } cases[] = {
      {{"HUDSON c:\\msgbase"}, hudson, "C:\\MSGBASE\\"},
      {{"hudson\tc:\\msgbase\tignored"}, hudson, "C:\\MSGBASE\\"},
      {{"outbound c:\\out\\"}, [](const RunConfig& c) { return c.outbound; }, "C:\\OUT\\\\"},
      {{"NetMail c:\\Net"}, [](const RunConfig& c) { return c.netmail; }, "C:\\NET\\"},
      {{"inbound in"}, [](const RunConfig& c) { return c.inbound; }, "IN\\"},
      {{"compress PACK.EXE a %a %f"}, [](const RunConfig& c) { return c.compress_program; }, "PACK.EXE"},
      {{"compress PACK.EXE a %a %f"}, [](const RunConfig& c) { return c.compress_command; }, "PACK.EXE a %a %f"},
      {{"compress    PACK.EXE a %a %f  "}, [](const RunConfig& c) { return c.compress_command; },
       "PACK.EXE a %a %f  "},
      {{"  compress  zip -j %a %f"}, [](const RunConfig& c) { return c.compress_command; }, "zip -j %a %f"},
      {{"tearline    My point system"}, [](const RunConfig& c) { return c.tear_text; }, " My point system\r"},
      {{"tearline " + std::string(40, 'x')}, [](const RunConfig& c) { return c.tear_text; },
       " " + std::string(29, 'x') + "\r"},
      {{"tearline Hello  "}, [](const RunConfig& c) { return c.tear_text; }, " Hello  \r"},
      {{}, [](const RunConfig& c) { return c.tear_text; }, " Mirlet 1.00/b\r"},
      {{"password SECRET123"}, [](const RunConfig& c) { return c.password; }, "SECRET12"},
      {{"password SECRET12"}, [](const RunConfig& c) { return c.password; }, "SECRET12"},
      {{"password SECRET1"}, [](const RunConfig& c) { return c.password; }, "SECRET1"},
      {{"password abcde"}, [](const RunConfig& c) { return c.password; }, "abcde"},
      {{"address 2:250/10.5 my point"}, [](const RunConfig& c) { return c.address; }, "2:250/10.5"},
      {{"bossnode 2:250/10"}, [](const RunConfig& c) { return c.bossnode; }, "2:250/10"},
      {{"fakenet 1:999/5"}, [](const RunConfig& c) { return c.fakenet; }, "1:999/5"},
      {{"history"}, flags, "H---"},
      {{"HISTORY yes please"}, flags, "H---"},
      {{"password abc"}, flags, "-P--"},
      {{"fakenet 1:999/5"}, flags, "--F-"},
      {{"tearline x"}, flags, "---T"},
      {{"; hudson c:\\other"}, hudson, ""},
      {{"hudson"}, hudson, ""},  // a keyword that needs a value, alone: passed over
      {{"unknown c:\\x"}, hudson, ""},
      {{"hudson a", "", "   ", "hudson b"}, hudson, "B\\"},  // later lines win, empty lines change nothing
      {{"autopack"}, [](const RunConfig& c) { return std::string(c.autopack ? "on" : "off"); }, "on"},
      {{}, [](const RunConfig& c) { return std::string(c.autopack ? "on" : "off"); }, "off"},
      {{"AutoAdd"}, [](const RunConfig& c) { return std::string(c.autoadd ? "on" : "off"); }, "on"},
      {{}, [](const RunConfig& c) { return std::string(c.autoadd ? "on" : "off"); }, "off"},
      // The duplicate check: on, keeping 80000 keys, unless the file says otherwise.
      {{}, dupes, "on:80000"},
      {{"dupes off"}, dupes, "off:80000"},
      {{"DUPES OFF"}, dupes, "off:80000"},
      {{"dupes 500"}, dupes, "on:500"},
      {{"dupes off", "dupes 2000"}, dupes, "on:2000"},
      {{"dupes 10000000"}, dupes, "on:10000000"},
      {{"dupes 300", "dupes 0"}, dupes, "on:300"},  // passed over: the setting before stays
      {{"dupes off", "dupes 10000001"}, dupes, "off:80000"},
      {{"dupes -5"}, dupes, "on:80000"},
      {{"dupes"}, dupes, "on:80000"},
      {{}, [](const RunConfig& c) { return std::to_string(c.dupes_board.value_or(0)); }, "0"},
      {{"dupes off", "dupes board 200"}, [](const RunConfig& c) {
         // The flag is shown too because `dupes board` turns a check that was off back on. Zero
         // can stand for no board, since accepted numbers start at 1.
         return std::string(c.dupes ? "on:" : "off:") + std::to_string(c.dupes_board.value_or(0)); }, "on:200"},
      {{"dupes board 201"}, [](const RunConfig& c) { return std::to_string(c.dupes_board.value_or(0)); }, "0"},
      {{"keep FIDO.TEST 30 500"}, keep, "FIDO.TEST:30:500"},
      {{"KEEP * 60"}, keep, "*:60:0"},
      {{"keep * 0 100", "keep LOCAL 7 0"}, keep, "*:0:100 LOCAL:7:0"},
      // Lines that do not read as a rule are passed over: the area stays whole.
      {{"keep FIDO.TEST"}, keep, ""},
      {{"keep FIDO.TEST thirty"}, keep, ""},
      {{"keep FIDO.TEST 30 -5"}, keep, ""},
      {{"keep FIDO.TEST 30 500 extra"}, keep, ""},
      // What the user's messages take: names and origins hold blanks.
      {{"sysop   Alice  Svensson  "}, [](const RunConfig& c) { return c.sysop; }, "Alice  Svensson"},
      {{"origin Alice's point, Uppsala"}, [](const RunConfig& c) { return c.origin; }, "Alice's point, Uppsala"},
      {{"areafix Secret extra"}, [](const RunConfig& c) { return c.areafix_password; }, "Secret"},
      {{}, charset, "cp437"},
      {{"charset LATIN-1"}, charset, "latin1"},
      {{"charset iso-8859-1", "charset IBMPC"}, charset, "cp437"},
      {{"charset latin1", "charset koi8-r"}, charset, "latin1"},  // passed over: the setting before stays
  };
  for (const auto& c : cases) {
    RunConfig config;
    for (const std::string& line : c.lines) apply_control_line(config, line);
    EXPECT_EQ(c.field(config), c.expected) << (c.lines.empty() ? "(no lines)" : c.lines.front());
  }
}

TEST_F(ControlFileTest, UnpackLinesNameTheUnpackerOfEachFormat) {
  // The five settings, "arc|arj|lha|rar|zoo".
  const auto settings = [](const RunConfig& c) {
    // The bars keep unset formats visible: a lone arc template is followed by four bars, and a
    // template stored under the wrong format would show in another place.
    return c.unpack_arc + "|" + c.unpack_arj + "|" + c.unpack_lha + "|" + c.unpack_rar + "|" + c.unpack_zoo;
  };
  // The template is cut from the raw line after its first two words, not rebuilt from split words;
  // that is why double blanks inside it and blanks at its end survive. The format is matched in
  // any case, but the template keeps its own.
  const struct {
    std::vector<std::string> lines;
    std::string expected;
  } cases[] = {
      {{"unpack arc arc xo %a %d"}, "arc xo %a %d||||"},
      {{"UNPACK ARJ unarj e %a %d", "Unpack LhA lha xw=%d %a", "unpack rar unrar e -y %a %d/",
        "unpack Zoo zoo xO %a %d"},
       "|unarj e %a %d|lha xw=%d %a|unrar e -y %a %d/|zoo xO %a %d"},
      {{"unpack arc first %a %d", "unpack arc second %a %d"}, "second %a %d||||"},  // a later line wins
      {{"unpack\tarc\t  arc  xo %a %d  "}, "arc  xo %a %d  ||||"},  // blanks inside the template stay
      {{"unpack arc nothing-to-place"}, "nothing-to-place||||"},  // refused only when a bundle needs it
      {{"unpack arc kept %a %d", "unpack arc", "unpack arc   "}, "kept %a %d||||"},  // no template: passed over
      {{"unpack zip unzip %a -d %d"}, "||||"},  // ZIP is read by MIRLET itself
      {{"unpack 7z 7z x %a -o%d", "unpack"}, "||||"},
      {{"; unpack arc arc xo %a %d"}, "||||"},
  };
  for (const auto& c : cases) {
    RunConfig config;
    for (const std::string& line : c.lines) apply_control_line(config, line);
    EXPECT_EQ(settings(config), c.expected) << c.lines.front();
  }
}

// Some rows sit on both sides of a limit. A tearline of 29 letters has a source of 30 with its
// blank, which fits; 30 letters make 31 and are cut. A password of 8 characters fits and one of 9
// is cut. An unknown keyword is still reported, so that a caller can show the misspelled word.
TEST_F(ControlFileTest, EachLineSaysWhatBecameOfIt) {
  const struct {
    std::string line;
    std::string keyword;
    LineOutcome outcome;
  } cases[] = {
      {"HUDSON c:\\base", "hudson", LineOutcome::applied},
      {"history", "history", LineOutcome::applied},
      {"; hudson c:\\base", "", LineOutcome::comment},
      {"   ", "", LineOutcome::comment},
      {"hudosn c:\\base", "hudosn", LineOutcome::unknown_keyword},
      {"whatever", "whatever", LineOutcome::unknown_keyword},
      {"hudson", "hudson", LineOutcome::missing_value},
      {"Mailer", "mailer", LineOutcome::missing_value},
      {"keep LOCAL 30", "keep", LineOutcome::applied},
      {"keep LOCAL", "keep", LineOutcome::malformed_keep},
      {"mailer bso", "mailer", LineOutcome::applied},
      {"mailer binkley", "mailer", LineOutcome::unknown_mailer},
      {"unpack arc arc xo %a %d", "unpack", LineOutcome::applied},
      {"unpack zip unzip %a %d", "unpack", LineOutcome::unknown_unpack_format},
      {"unpack arc", "unpack", LineOutcome::missing_unpack_template},
      {"password SECRET12", "password", LineOutcome::applied},
      {"password SECRET123", "password", LineOutcome::cut},
      {"tearline " + std::string(29, 'x'), "tearline", LineOutcome::applied},
      {"tearline " + std::string(30, 'x'), "tearline", LineOutcome::cut},
      {"logfile c:\\point.log", "logfile", LineOutcome::applied},
      {"dupes off", "dupes", LineOutcome::applied},
      {"dupes 200000", "dupes", LineOutcome::applied},
      {"dupes 0", "dupes", LineOutcome::malformed_dupes},
      {"Dupes Board 12", "dupes", LineOutcome::applied},
      {"dupes board", "dupes", LineOutcome::malformed_dupes},
      {"dupes board 0", "dupes", LineOutcome::malformed_dupes},
      {"dupes board 12 13", "dupes", LineOutcome::malformed_dupes},
      {"dupes many", "dupes", LineOutcome::malformed_dupes},
      {"dupes", "dupes", LineOutcome::missing_value},
      {"sysop Alice Svensson", "sysop", LineOutcome::applied},
      {"origin", "origin", LineOutcome::missing_value},
      {"charset latin-1", "charset", LineOutcome::applied},
      {"charset utf-8", "charset", LineOutcome::unknown_charset},
      {"areafix Secret", "areafix", LineOutcome::applied},
  };
  for (const auto& c : cases) {
    RunConfig config;
    // Calls the quiet reader directly, since apply_control_line returns no outcome and would try
    // to open the log for the logfile row.
    const ControlLineRead read = read_control_setting(config, c.line);
    EXPECT_EQ(read.keyword, c.keyword) << c.line;
    EXPECT_EQ(read.outcome, c.outcome) << c.line;
  }
  // Reading quietly opens no log and prints nothing, even of a keep line
  // that a run warns of.
  RunConfig config;
  read_control_setting(config, "logfile c:\\point.log");
  read_control_setting(config, "keep LOCAL");
  EXPECT_EQ(config.logfile, "C:\\POINT.LOG");
  EXPECT_FALSE(log_is_open());
  EXPECT_EQ(console_.err, "");
}

TEST_F(ControlFileTest, ARunWarnsOfAKeepLineItPassesOver) {
  write("MIRLET.CTL", "keep LOCAL thirty\n");
  RunConfig config;
  ASSERT_TRUE(read_control_file(config, "MIRLET.CTL"));
  // The whole captured stream is compared, so a second report of the same line would fail here
  // too.
  EXPECT_EQ(console_.err,
            "  Control file line passed over, it reads 'keep <area tag|*> <days> [<count>]': keep LOCAL thirty\n");
  // The progress line is whole before it.
  EXPECT_TRUE(console_.out.ends_with(")\n")) << console_.out;
  EXPECT_TRUE(config.keep_lines.empty());
}

const char kSample[] =
    "; sample point\r\n"
    "address 2:250/10.5\r\n"
    "\r\n"
    "bossnode 2:250/10\r\n"
    "hudson c:\\fido\\base\r\n"
    "tearline Hello";  // last line without a line end

TEST_F(ControlFileTest, ReadsTheFileAndPrintsTheProgressLine) {
  write("MIRLET.CTL", kSample);
  RunConfig config;
  ASSERT_TRUE(read_control_file(config, "MIRLET.CTL"));
  EXPECT_EQ(console_.out, "\n  Reading control file (MIRLET.CTL) ... (2:250/10.5)\n");
  EXPECT_EQ(config.hudson, "C:\\FIDO\\BASE\\");
  // The CR here is the one tear_text_of appends; this line of the file has no line end of its own.
  EXPECT_EQ(config.tear_text, " Hello\r");
}

TEST_F(ControlFileTest, ProgressLineShowsTheFakenetNumbers) {
  write("MIRLET.CTL", "address 2:250/10.5\nfakenet 1:999/5.0\n");
  RunConfig config;
  ASSERT_TRUE(read_control_file(config, "MIRLET.CTL"));
  // The numbers come from the parsed fakenet and are printed as zone, net and node only, so its .0
  // does not appear. The own address is printed as written and keeps its .5.
  EXPECT_EQ(console_.out, "\n  Reading control file (MIRLET.CTL) ... (2:250/10.5) <1:999/5>\n");
  EXPECT_EQ(config.address, "2:250/10.5");  // the fakenet takes its place only at resolution
}

// Without a hudson line the base is in the home directory, where the
// message editor finds it, not wherever the run started; without a home
// directory it is the current one, as before.
TEST_F(ControlFileTest, WithoutAHudsonLineTheBaseIsInTheHomeDirectory) {
  // Three reads in turn: a file found at home without a hudson line, a file in the current
  // directory that names a base, and a file with neither a hudson line nor a home directory. Each
  // uses its own RunConfig so that a hudson set by one read cannot satisfy the next.
  testing_support::TempDir home;
  testing_support::write_file(home / "mirlet.ctl", "address 1:2/3\n");
  RunConfig config;
  config.home_dir = home.path();
  ASSERT_TRUE(read_control_file(config, "MIRLET.CTL"));
  EXPECT_EQ(config.hudson, host::upper_case(home.path()) + "\\");
  // From here on the current directory has a control file too, and it is opened before the one at
  // home.
  write("MIRLET.CTL", "address 1:2/3\nhudson base\n");
  RunConfig named;
  named.home_dir = home.path();
  ASSERT_TRUE(read_control_file(named, "MIRLET.CTL"));
  EXPECT_EQ(named.hudson, "BASE\\");
  RunConfig homeless;
  write("MIRLET.CTL", "address 1:2/3\n");
  ASSERT_TRUE(read_control_file(homeless, "MIRLET.CTL"));
  EXPECT_EQ(homeless.hudson, "");
}

// Found in the home directory, the file is shown where it was found, in the
// letter case it has there.
TEST_F(ControlFileTest, FallsBackToTheHomeDirectoryAndShowsWhereItWasFound) {
  testing_support::TempDir home;
  testing_support::write_file(home / "mirlet.ctl", "address 1:2/3\n");
  RunConfig config;
  config.home_dir = home.path();
  ASSERT_TRUE(read_control_file(config, "MIRLET.CTL"));
  // The name asked for is upper case and the file's is lower case, so the shown path must come
  // from the opened file and not from the argument.
  EXPECT_EQ(console_.out, "\n  Reading control file (" + home.path() + "/mirlet.ctl) ... (1:2/3)\n");
  EXPECT_EQ(config.address, "1:2/3");
}

TEST_F(ControlFileTest, TheCurrentDirectoryComesBeforeTheHomeDirectory) {
  testing_support::TempDir home;
  testing_support::write_file(home / "MIRLET.CTL", "address 9:9/9\n");
  write("MIRLET.CTL", "address 1:1/1\n");
  RunConfig config;
  config.home_dir = home.path();
  ASSERT_TRUE(read_control_file(config, "MIRLET.CTL"));
  EXPECT_EQ(config.address, "1:1/1");
}

TEST_F(ControlFileTest, MissingFileReadsNothingAndPrintsNothing) {
  RunConfig config;
  // A home directory that does not exist makes the second lookup fail as well.
  config.home_dir = path("nowhere");
  EXPECT_FALSE(read_control_file(config, "MIRLET.CTL"));
  // The progress line is printed after the file is opened, so a failed open leaves standard output
  // empty.
  EXPECT_EQ(console_.out, "");
}

TEST_F(ControlFileTest, LongLinesAreReadInPiecesOf126) {
  // The first 126 characters are a comment; the rest of the line is a line of
  // its own.  A line of exactly 126 characters is followed by an empty piece.
  std::string comment = ";" + std::string(125, 'x');
  std::string exact = "address 2:250/10.5" + std::string(126 - 18, ' ');
  ASSERT_EQ(exact.size(), 126u);
  write("MIRLET.CTL", comment + "hudson c:\\pieced\r\n" + exact + "\r\nbossnode 2:250/10\r\n");
  RunConfig config;
  ASSERT_TRUE(read_control_file(config, "MIRLET.CTL"));
  EXPECT_EQ(config.hudson, "C:\\PIECED\\");
  EXPECT_EQ(config.address, "2:250/10.5");
  // The empty piece left after the full line has no word and changes nothing, so the bossnode line
  // is still read as a line of its own.
  EXPECT_EQ(config.bossnode, "2:250/10");
}

TEST_F(ControlFileTest, LogfileLineOpensTheLogAndWritesItsHeader) {
  testing_support::TempDir drive;
  // The mapping has to be in place before the read, because the log is opened as soon as its line
  // is applied.
  testing_support::ScopedEnv mapping("DOS_DRIVE_C", drive.path());
  write("MIRLET.CTL", "LogFile c:\\point.log\naddress 1:2/3\n");
  RunConfig config;
  ASSERT_TRUE(read_control_file(config, "MIRLET.CTL"));
  EXPECT_TRUE(log_is_open());
  EXPECT_EQ(config.logfile, "C:\\POINT.LOG");
  log_close();
  EXPECT_EQ(testing_support::read_file(drive / "POINT.LOG"), "\r\n----------  Tue 22 Dec 26 Mirlet 1/b\r\n");
}

TEST_F(ControlFileTest, LogfileThatCannotBeOpenedIsFatal22) {
  write("MIRLET.CTL", "logfile c:\\point.log\n");  // no mapping for drive C
  RunConfig config;
  // A fatal error does not return to its caller, so the call is wrapped to turn the end of the run
  // into an exit code that can be compared.
  EXPECT_EQ(exit_code_of([&] { read_control_file(config, "MIRLET.CTL"); }), 22);
  // The message starts with a line feed because the progress line is still unfinished: the address
  // that ends it is printed only after the last line has been read.
  EXPECT_EQ(console_.err, "\n  Unable to open logfile\n  C:/POINT.LOG: No such file or directory\n");
}

}  // namespace
