// Pictures of runs: how attributes look, snapshot decoding, the page, the images, and the page a
// failed end-to-end test leaves behind.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/machine/cp437.h"
#include "tests/support/run_machine.h"
#include "tools/view/transcript_view.h"

namespace {

using testing_support::ReadFile;

using testing_support::BinPath;
using testing_support::TempDir;
using view::Rgb;

// A snapshot event: blank screen in `attr`, `text` at the top left.
nlohmann::json MakeScreen(int seq, const std::string& text, const std::string& attr_hex,
                          int mode = 3) {
  // The cursor pair is column first, then row, so the cursor stands in column 3 of row 2. Tests
  // below count on that place, both when decoding and when looking for the cursor's pixels.
  nlohmann::json e = {{"event", "screen"}, {"seq", seq},       {"program", "T.EXE"},
                      {"why", "key"},      {"cursor", {3, 2}}, {"cursor_visible", true},
                      {"mode", mode}};
  // One row of attributes is two hex digits per cell, 160 characters for 80 cells. `attr_hex` must
  // therefore be exactly two digits, or the row has the wrong length.
  std::string attrs;
  for (int c = 0; c < 80; ++c) attrs += attr_hex;
  for (int r = 0; r < 25; ++r) {
    std::string row = r == 0 ? text : "";
    std::size_t cells = 0;
    // Counts characters, not bytes: a UTF-8 continuation byte has the form 10xxxxxx and is
    // skipped. "╔═A" is 7 bytes but 3 cells, so 77 spaces follow it.
    for (unsigned char ch : row) cells += (ch & 0xC0) != 0x80;
    // `text` may hold at most 80 characters. With more, the unsigned subtraction wraps to a huge
    // count and the string constructor throws.
    row += std::string(80 - cells, ' ');
    // The first push_back turns the null value that operator[] has just created into an array, so
    // neither key needs setting up beforehand.
    e["text"].push_back(row);
    e["attr"].push_back(attrs);
  }
  return e;
}

// In mode 3 the low four bits pick the text colour, bits 4 to 6 the background and bit 7 the
// blinking: 0xCF is white (F) on red (4), blinking. In mode 7 the same byte can only give normal,
// bright, underlined, reverse or invisible, which is why 0x1E stands in the table under both modes
// with different looks.
TEST(CellLook, ColourAndMonochromeRules) {
  struct Case {
    std::uint8_t attr;
    int mode;
    Rgb fg, bg;
    bool underline, blink;
  } cases[] = {
      {0x1E, 3, {0xFF, 0xFF, 0x55}, {0x00, 0x00, 0xAA}, false, false},  // yellow on blue
      {0x06, 3, {0xAA, 0x55, 0x00}, {0, 0, 0}, false, false},           // brown, not dark yellow
      {0xCF, 3, {0xFF, 0xFF, 0xFF}, {0xAA, 0x00, 0x00}, false, true},   // bit 7 blinks
      {0x07, 7, {0xAA, 0xAA, 0xAA}, {0, 0, 0}, false, false},           // normal
      {0x0F, 7, {0xFF, 0xFF, 0xFF}, {0, 0, 0}, false, false},           // bright
      {0x01, 7, {0xAA, 0xAA, 0xAA}, {0, 0, 0}, true, false},            // underlined
      {0x70, 7, {0, 0, 0}, {0xAA, 0xAA, 0xAA}, false, false},           // reverse
      {0x00, 7, {0, 0, 0}, {0, 0, 0}, false, false},                    // invisible
      {0x1E, 7, {0xFF, 0xFF, 0xFF}, {0, 0, 0}, false, false},           // colours mean nothing
      {0xF0, 7, {0, 0, 0}, {0xAA, 0xAA, 0xAA}, false, true},
  };
  for (const auto& c : cases) {
    view::CellLook look = view::LookOf(c.attr, c.mode);
    // The attribute is widened to int because a std::uint8_t would be streamed as a character, not
    // as a number.
    SCOPED_TRACE(testing::Message() << "attr " << int{c.attr} << " mode " << c.mode);
    EXPECT_EQ(look.fg, c.fg);
    EXPECT_EQ(look.bg, c.bg);
    EXPECT_EQ(look.underline, c.underline);
    EXPECT_EQ(look.blink, c.blink);
  }
}

TEST(Snapshot, DecodesCellsAndRefusesMalformedRows) {
  view::Snapshot s;
  std::string error;
  ASSERT_TRUE(view::DecodeSnapshot(MakeScreen(4, "╔═A", "1e"), &s, &error)) << error;
  EXPECT_EQ(s.seq, 4);
  // 80 by 25 cells, row after row. The index counts cells and not bytes: 'A' is at 2 although two
  // three-byte characters stand before it, and 1999 is column 80 of row 25.
  ASSERT_EQ(s.glyphs.size(), 2000u);
  EXPECT_EQ(s.glyphs[0], U'╔');
  EXPECT_EQ(s.glyphs[2], U'A');
  EXPECT_EQ(s.attrs[1999], 0x1E);
  EXPECT_EQ(s.cursor_column, 3);
  EXPECT_EQ(s.cursor_row, 2);

  auto short_row = MakeScreen(1, "", "07");
  // Index 3 is the fourth row, and the error message has to count it from 1, as "row 4".
  short_row["text"][3] = "too short";
  EXPECT_FALSE(view::DecodeSnapshot(short_row, &s, &error));
  EXPECT_NE(error.find("row 4"), std::string::npos);
  auto bad_attr = MakeScreen(1, "", "07");
  // The row keeps its proper length of 160, so what gets it refused is that 'g' is no hex digit,
  // not a wrong length.
  bad_attr["attr"][0] = std::string(160, 'g');
  EXPECT_FALSE(view::DecodeSnapshot(bad_attr, &s, &error));
  auto missing = MakeScreen(1, "", "07");
  // A snapshot lacking a whole field has to come back as false like the others; a JSON exception
  // let out of the decoder would fail the test.
  missing.erase("attr");
  EXPECT_FALSE(view::DecodeSnapshot(missing, &s, &error));
}

TEST(Page, ShowsSnapshotsEventsAndFilesEscaped) {
  std::vector<nlohmann::json> events = {
      {{"event", "header"},
       {"kalorix_pc", "0.1.0"},
       {"command", {"kalorix-pc", "--keys", "k", "A:\\INSTALL.EXE"}},
       {"front_end", "headless"},
       {"time_zone", "CET +0100"}},
      MakeScreen(1, "a<b & c", "1e"),
      {{"event", "keys"},
       {"seq", 1},
       {"program", "T.EXE"},
       {"wait", "key"},
       {"keys", {"b", "F10"}}},
      {{"event", "tone"}, {"hz", 350}},
      {{"event", "delay"}, {"ms", 40}},
      {{"event", "disk"}, {"drive", "B:"}, {"disk", 2}},
      MakeScreen(2, "blink", "8f"),
      {{"event", "exit"}, {"program", "T.EXE"}, {"code", 3}},
      {{"event", "files"},
       {"files", {{{"path", "C:\\DIET\\MEAL.DAT"}, {"change", "created"}, {"size", 116}}}}},
      {{"event", "end"},
       {"ended", "keys-ran-out"},
       {"status", 124},
       {"outcome", {{"result", "incomplete"}, {"reason", "room"}}}},
  };
  // Default options: the whole transcript goes on the page, each event between the snapshots where
  // it happened.
  std::string page = view::RenderHtml(events, {});
  EXPECT_NE(page.find("a&lt;b &amp; c"), std::string::npos);
  // Attribute 1e of the first snapshot turned into style colours, the same yellow on blue that
  // LookOf gives for mode 3.
  EXPECT_NE(page.find("color:#ffff55;background:#0000aa"), std::string::npos);
  EXPECT_NE(page.find("class=\"k\""), std::string::npos);  // the blinking screen
  EXPECT_NE(page.find("class=\"c\""), std::string::npos);  // the cursor cell
  EXPECT_NE(page.find("<li>A tone of 350 Hz sounded.</li>"), std::string::npos);
  EXPECT_NE(page.find("<li>The program paused for 40 ms.</li>"), std::string::npos);
  EXPECT_NE(page.find("<li>Drive B: got disk 2.</li>"), std::string::npos);
  EXPECT_NE(page.find("T.EXE ended with exit code 3"), std::string::npos);
  EXPECT_NE(page.find("<li>kalorix-pc 0.1.0 ran (headless, time zone CET +0100): kalorix-pc "
                      "--keys k A:\\INSTALL.EXE.</li>"),
            std::string::npos);
  EXPECT_NE(page.find("<li>T.EXE took b F10 at snapshot #1.</li>"), std::string::npos);
  EXPECT_NE(page.find("<li>The run ended (keys-ran-out) with exit status 124; the installation: "
                      "incomplete (room).</li>"),
            std::string::npos);
  EXPECT_NE(page.find("C:\\DIET\\MEAL.DAT</td><td>created</td><td>116"), std::string::npos);
  // Order matters as well as presence: the tone was recorded between the two snapshots, so its
  // sentence must come before the second one.
  EXPECT_LT(page.find("tone of 350"), page.find("id=\"s2\""));

  view::HtmlOptions only;
  // Narrowed to one snapshot, the page keeps that snapshot and the events that follow it. The tone
  // came before snapshot 2 and is dropped; the exit came after it and stays.
  only.only_seq = 2;
  std::string one = view::RenderHtml(events, only);
  EXPECT_EQ(one.find("id=\"s1\""), std::string::npos);
  EXPECT_NE(one.find("id=\"s2\""), std::string::npos);
  EXPECT_EQ(one.find("tone of 350"), std::string::npos);
  EXPECT_NE(one.find("exit code 3"), std::string::npos);
}

// The event list reads as sentences: a program's run with its directory and exit code (its end,
// said just before by the runner, folded into it), a run of delays as one.
TEST(Page, TheEventListReadsAsSentences) {
  auto event = [](const char* json) { return nlohmann::json::parse(json); };
  // Delays add up until another kind of event comes: 3 x 250 + 1200 = 1950 ms reads as 1.95 s, and
  // the tone makes the last 1000 ms a sentence of its own. The length of a single delay is named
  // only where they are equal, as in 2 x 250 ms. An event of an unknown kind is shown as its JSON,
  // not lost.
  const struct {
    std::vector<nlohmann::json> events;
    std::vector<std::string> sentences;
  } cases[] = {
      {{event(R"({"event":"exit","program":"RESPACK.EXE","code":0})"),
        event(R"({"event":"run","program":"RESPACK.EXE","params":"","dir":"C:\\DIET",)"
              R"("error":0,"exit_code":0})")},
       {"Ran RESPACK.EXE in C:\\DIET: it ended with exit code 0."}},
      {{event(R"({"event":"run","program":"C:\\X.EXE","params":"/q","dir":"A:\\","error":2,)"
              R"("exit_code":0})")},
       {"Could not start C:\\X.EXE /q in A:\\: no such program."}},
      {{event(R"({"event":"delay","ms":250})"), event(R"({"event":"delay","ms":250})"),
        event(R"({"event":"delay","ms":250})"), event(R"({"event":"delay","ms":1200})"),
        event(R"({"event":"tone","hz":880})"), event(R"({"event":"delay","ms":1000})")},
       {"The program paused for 1.95 s (4 delays).", "A tone of 880 Hz sounded.",
        "The program paused for 1 s."}},
      {{event(R"({"event":"delay","ms":250})"), event(R"({"event":"delay","ms":250})")},
       {"The program paused for 500 ms (2 delays of 250 ms)."}},
      {{event(R"({"event":"disk","drive":"B:","disk":0})"), event(R"({"event":"silence"})"),
        event(R"({"event":"unheard","x":1})")},
       {"Drive B: was emptied.", "The tone stopped.", R"({"event":"unheard","x":1})"}},
  };
  for (const auto& c : cases) {
    // A new list for each case, as the list holds back delays and program ends that the next event
    // may still join.
    view::EventList list;
    for (const auto& e : c.events) list.Add(e);
    // Take must also give out a sentence still being gathered, since two of the cases end on a
    // delay, and it leaves the list empty.
    EXPECT_EQ(list.Take(), c.sentences);
    EXPECT_TRUE(list.Empty());
  }
}

// A transcript whose last line a cut left half written is shown up to its last whole line, the
// page saying where it ends; a damaged line further up fails after the page is written.
TEST(Page, ATranscriptCutShortIsShownUpToItsLastWholeLine) {
  TempDir dir;
  // Three lines, the last without its newline: a snapshot, a delay, a snapshot.
  std::string whole = MakeScreen(1, "first", "07").dump() + "\n" + R"({"event":"delay","ms":40})" +
                      "\n" + MakeScreen(2, "second", "07").dump();
  dir.Write("cut.jsonl", whole.substr(0, whole.size() - 700));
  // Here the broken line comes first and whole lines follow it, the last closed by a newline, so
  // this cannot pass for a transcript cut while it was written.
  dir.Write("damaged.jsonl", "{\"event\":\n" + whole + "\n");
  struct Case {
    const char* file;
    int status;
    std::string note;
  } cases[] = {
      {"cut.jsonl", 0,
       "The transcript ends at line 3, cut short (the run was ended while it was written): this "
       "page shows lines 1 to 2."},
      {"damaged.jsonl", 1,
       "Line 1 of the transcript is not a JSON object: this page shows no line, the lines after "
       "it are left out."},
  };
  for (const Case& c : cases) {
    std::string run = BinPath("kalorix-view") + " " + dir.File(c.file) + " -o " +
                      dir.File("page.html") + " 2>" + dir.File("err");
    // std::system returns a wait status, not the exit code; WEXITSTATUS takes the code out of it.
    int status = std::system(run.c_str());
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.file;
    std::string page = ReadFile(dir.File("page.html"));
    EXPECT_NE(page.find("<p class=\"cut\">" + c.note + "</p>"), std::string::npos) << c.file;
    // Compared whole, not searched: the note must be the only thing on standard error, in the same
    // words as on the page.
    EXPECT_EQ(ReadFile(dir.File("err")),
              "kalorix-view: " + dir.File(c.file) + ": " + c.note + "\n");
    // The first snapshot is shown only for the cut file. The second appears in neither: it is the
    // half-written line of one and comes after the damage in the other.
    EXPECT_EQ(page.find("id=\"s1\"") != std::string::npos, c.status == 0) << c.file;
    EXPECT_EQ(page.find("id=\"s2\""), std::string::npos) << c.file;
  }
}

// Loads the default console font before each test. A failed assertion in SetUp keeps the test's
// body from running, so the tests can use `font_` without checking it.
class Pictures : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(view::LoadFont(view::kDefaultFont, &font_, &error))
        << error << " (tools/install-deps.sh installs console-data)";
  }
  view::BitmapFont font_;
};

TEST_F(Pictures, TheFontCoversCodePage437) {
  EXPECT_EQ(font_.width, 8);
  EXPECT_EQ(font_.height, 16);
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would never
  // end. A negative index from Glyph means that the font lacks the character.
  for (int c = 1; c < 256; ++c)
    EXPECT_GE(font_.Glyph(pc::Cp437ToUnicode(static_cast<std::uint8_t>(c))), 0) << c;
}

TEST_F(Pictures, CellsAreNinePixelsWideAndLineDrawingReachesTheNinth) {
  view::Snapshot s;
  std::string error;
  ASSERT_TRUE(view::DecodeSnapshot(MakeScreen(1, "══││", "1e"), &s, &error)) << error;
  int width = 0, height = 0;
  auto rgb = view::PaintSnapshot(s, font_, &width, &height);
  // 80 cells of 9 pixels and 25 rows of 16. Both sizes are asserted first because `pixel` below
  // computes its index from a width of 720.
  ASSERT_EQ(width, 720);
  ASSERT_EQ(height, 400);
  auto pixel = [&](int x, int y) {
    // Three bytes per pixel, row after row: x = 10, y = 1 starts at (720 + 10) * 3 = 2190.
    std::size_t at = (static_cast<std::size_t>(y) * 720 + static_cast<std::size_t>(x)) * 3;
    return Rgb{rgb[at], rgb[at + 1], rgb[at + 2]};
  };
  const Rgb yellow{0xFF, 0xFF, 0x55}, blue{0x00, 0x00, 0xAA};
  // The double line runs through every column of its cells, the ninth included.
  int line_y = -1;
  // Finds the line's height from the image instead of fixing it here: the first of the cell's 16
  // scan lines whose leftmost pixel has the text colour. It stays -1 if there is none.
  for (int y = 0; y < 16 && line_y < 0; ++y)
    if (pixel(0, y) == yellow) line_y = y;
  ASSERT_GE(line_y, 0);
  // 18 pixels are the two cells of "══"; x = 8 and x = 17 are their ninth columns, where a gap
  // would show.
  for (int x = 0; x < 18; ++x) EXPECT_EQ(pixel(x, line_y), yellow) << x;
  // The vertical line (0xB3) keeps its ninth column blank.
  EXPECT_EQ(pixel(18 + 8, 8), blue);
  // The last pixel of the image: the background reaches the corner.
  EXPECT_EQ(pixel(80 * 9 - 1, 399), blue);
  // The cursor at column 3, row 2: two lines near the cell's foot.
  EXPECT_EQ(pixel(2 * 9 + 4, 16 + 14), yellow);
  EXPECT_EQ(pixel(2 * 9 + 4, 16 + 8), blue);
}

TEST_F(Pictures, TheViewerWritesThePageAndOneImagePerSnapshot) {
  TempDir dir;
  std::string t = dir.File("run.jsonl");
  // The key file is empty, so the run has to end without any key being typed.
  std::string command = BinPath("kalorix-pc") + " --keys /dev/null --transcript " + t + " " +
                        BinPath("echo-keys") + " exit 0 >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  command = BinPath("kalorix-view") + " " + t + " -o " + dir.File("run.html") + " --png " +
            dir.File("shot");
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_NE(ReadFile(dir.File("run.html")).find("echo-keys ended with exit code 0"),
            std::string::npos);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // This reads only the header, which is enough for the size. The pixels are never fetched, so
  // png_image_free has to release the reader's state.
  ASSERT_NE(png_image_begin_read_from_file(&image, dir.File("shot-001.png").c_str()), 0);
  EXPECT_EQ(image.width, 720u);
  EXPECT_EQ(image.height, 400u);
  png_image_free(&image);

  // Status 2 is for a command line that makes no sense, status 1 for a sensible one that could not
  // be carried out. `message` need only occur somewhere in standard error. The font case passes
  // the transcript as the font, a file that can be read but is of the wrong kind.
  struct Case {
    std::string args;
    int status;
    std::string message;
  } cases[] = {
      {"", 2, "kalorix-view: no transcript"},
      {"--bogus " + t, 2, "kalorix-view: unknown option '--bogus'"},
      {dir.File("absent"), 1, "kalorix-view: cannot read"},
      {"--screen 0 " + t, 2, "kalorix-view: --screen takes a snapshot number"},
      {"--font " + t + " --png " + dir.File("x") + " " + t, 1, "is not a console font"},
      // A missing snapshot fails whatever the output: PNG images, the page to a file or to
      // standard output.
      {"--screen 9 --png " + dir.File("x") + " -o /dev/null " + t, 1, "no snapshot 9"},
      {"--screen 9 -o " + dir.File("nine.html") + " " + t, 1, "no snapshot 9"},
      {"--screen 99 " + t, 1, "no snapshot 99"},
  };
  for (const auto& c : cases) {
    std::string run = BinPath("kalorix-view") + " " + c.args + " >/dev/null 2>" + dir.File("err");
    int status = std::system(run.c_str());
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.args;
    EXPECT_NE(ReadFile(dir.File("err")).find(c.message), std::string::npos)
        << c.args << ": " << ReadFile(dir.File("err"));
  }
}

TEST(FailedTest, PrintsTheRowsSideBySideAndLeavesThePage) {
  TempDir dir;
  // The failing test runs as a process of its own, so its failure does not count as one here. The
  // variables are set for that command alone: one makes the test fail instead of being skipped,
  // the other sends its page to this test's directory.
  std::string command = "KALORIX_FAIL_ON_PURPOSE=1 TEST_UNDECLARED_OUTPUTS_DIR=" + dir.Path() +
                        " " + BinPath("failing-screen-test") + " >" + dir.File("out") + " 2>&1";
  EXPECT_NE(std::system(command.c_str()), 0);
  std::string out = ReadFile(dir.File("out"));
  // The expected row stands on the left, with its number and a "!" because it differs; the actual
  // row stands on the right, checked next.
  EXPECT_NE(out.find(" 1 ! |echo-keys GOODBYE"), std::string::npos) << out;
  EXPECT_NE(out.find("|  |echo-keys echo-keys"), std::string::npos) << out;
  // The page is named after the suite and the test that failed.
  std::string page = dir.File("FailingScreen.ComparesTheGreeting.html");
  EXPECT_NE(out.find("The screens of the run: " + page), std::string::npos) << out;
  EXPECT_NE(ReadFile(page).find("echo-keys ended with exit code 0"), std::string::npos);
}

}  // namespace

namespace {

// Every host tool: --help on standard output with status 0, --version, and bad usage as
// "TOOL: what went wrong" on standard error with status 2.
TEST(Tools, HelpVersionAndBadUsage) {
  TempDir dir;
  for (const char* tool : {"kalorix-pc", "kalorix-view", "kalorix-sample", "kalorix-archive"}) {
    SCOPED_TRACE(tool);
    std::string base = BinPath(tool);
    // An ASSERT ends the whole test, so the tools after one that fails here are not tried.
    ASSERT_EQ(std::system((base + " --help >" + dir.File("out") + " 2>&1").c_str()), 0);
    // rfind with position 0 can match only at the very start, so this is a "starts with" check;
    // the ones below work the same way.
    EXPECT_EQ(ReadFile(dir.File("out")).rfind(std::string("Usage: ") + tool + " ", 0), 0u);
    EXPECT_NE(ReadFile(dir.File("out")).find("Exit status"), std::string::npos);
    ASSERT_EQ(std::system((base + " --version >" + dir.File("out") + " 2>&1").c_str()), 0);
    EXPECT_EQ(ReadFile(dir.File("out")).rfind(std::string(tool) + " 0.", 0), 0u);
    int status =
        std::system((base + " --no-such-option a b >/dev/null 2>" + dir.File("err")).c_str());
    std::string err = ReadFile(dir.File("err"));
    EXPECT_EQ(WEXITSTATUS(status), 2) << err;
    EXPECT_EQ(err.rfind(std::string(tool) + ": ", 0), 0u) << err;
    // Exactly one newline: the complaint is a single line, with no usage text after it.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

}  // namespace
