// The HTML page in a real browser: headless Chromium's screenshot of a snapshot's page, cell by
// cell against kalorix-view's own PNG painting of the same snapshot: every glyph whole (the
// descenders of g, j, p, q, y and commas, an underscore) and the cursor where the snapshot has it.
#include <png.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_machine.h"

namespace {

using testing_support::BinPath;
using testing_support::OnPath;
using testing_support::TempDir;
using testing_support::TestOutputDir;

struct Rgb {
  int r = 0, g = 0, b = 0;
};

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  Rgb At(int x, int y) const {
    std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                     static_cast<std::size_t>(x)) *
                    3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

bool ReadPng(const std::string& path, Image* image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, path.c_str()) == 0) return false;
  png.format = PNG_FORMAT_RGB;
  image->width = static_cast<int>(png.width);
  image->height = static_cast<int>(png.height);
  image->rgb.resize(PNG_IMAGE_SIZE(png));
  return png_image_finish_read(&png, nullptr, image->rgb.data(), 0, nullptr) != 0;
}

// Where the 80x25 cells lie in an image: the top-left corner and the size of a cell.
struct Grid {
  double x = 0, y = 0, cell_w = 0, cell_h = 0;
};

// The snapshot's first and last rows are magenta (nothing else on the page is): their corners
// give the grid.
bool FindGrid(const Image& image, Grid* grid) {
  int x0 = image.width, y0 = image.height, x1 = -1, y1 = -1;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      Rgb p = image.At(x, y);
      if (p.r != 0xAA || p.g != 0x00 || p.b != 0xAA) continue;
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
  }
  if (x1 < 0) return false;
  *grid = {static_cast<double>(x0), static_cast<double>(y0), (x1 - x0 + 1) / 80.0,
           (y1 - y0 + 1) / 25.0};
  return true;
}

// What the pixels of a band of one cell show (its pixel rows `from` to the cell's foot, counted
// from its top): ink (nearer the cell's foreground than its background), and pixels that are
// neither (another cell's colours: painted over, or spilled into), and the lowest ink row.
struct Band {
  int pixels = 0, ink = 0, foreign = 0;
  int lowest_ink = -1;
};

Band LookAt(const Image& image, const Grid& grid, int column, int row, Rgb fg, Rgb bg,
            int from = 0) {
  Band band;
  int x_start = static_cast<int>(std::ceil(grid.x + (column - 1) * grid.cell_w));
  int x_end = static_cast<int>(std::floor(grid.x + column * grid.cell_w));
  int top = static_cast<int>(std::ceil(grid.y + (row - 1) * grid.cell_h));
  int y_end = static_cast<int>(std::floor(grid.y + row * grid.cell_h));
  double dr = fg.r - bg.r, dg = fg.g - bg.g, db = fg.b - bg.b;
  double span = dr * dr + dg * dg + db * db;
  for (int y = top + from; y < y_end; ++y) {
    for (int x = x_start; x < x_end; ++x) {
      Rgb p = image.At(x, y);
      double t = ((p.r - bg.r) * dr + (p.g - bg.g) * dg + (p.b - bg.b) * db) / span;
      t = std::clamp(t, 0.0, 1.0);
      double er = p.r - (bg.r + t * dr), eg = p.g - (bg.g + t * dg), eb = p.b - (bg.b + t * db);
      ++band.pixels;
      if (std::sqrt(er * er + eg * eg + eb * eb) > 60) ++band.foreign;
      if (t > 0.5) {
        ++band.ink;
        band.lowest_ink = y - top;
      }
    }
  }
  return band;
}

// One row of the test snapshot: its text and its colours.
struct Line {
  int row;
  std::string text;
  const char* attr;
  Rgb fg, bg;
};

const Rgb kBlack{0, 0, 0}, kGrey{0xAA, 0xAA, 0xAA}, kWhite{0xFF, 0xFF, 0xFF};
const Rgb kYellow{0xFF, 0xFF, 0x55}, kBlue{0, 0, 0xAA}, kRed{0xAA, 0, 0}, kGreen{0, 0xAA, 0};
const Rgb kMagenta{0xAA, 0, 0xAA};
// Descenders on rows of other colours above and below, the cursor under the 't' of "text".
const std::vector<Line> kLines = {
    {1, "", "5f", kWhite, kMagenta},
    {2, "", "07", kGrey, kBlack},
    {3, "gjpqy, gap, pygmy jig, a_b", "1e", kYellow, kBlue},
    {4, "gjpqy, gap, pygmy jig, a_b", "4f", kWhite, kRed},
    {5, "plain text on green", "2f", kWhite, kGreen},
    {25, "", "5f", kWhite, kMagenta},
};
constexpr int kCursorColumn = 10, kCursorRow = 5;

std::string SnapshotLine() {
  std::string text = "[", attr = "[";
  for (int r = 1; r <= 25; ++r) {
    Line line{r, "", "07", kGrey, kBlack};
    for (const Line& l : kLines)
      if (l.row == r) line = l;
    text += (r > 1 ? ",\"" : "\"") + line.text + std::string(80 - line.text.size(), ' ') + "\"";
    std::string row_attr;
    for (int c = 0; c < 80; ++c) row_attr += line.attr;
    attr += (r > 1 ? ",\"" : "\"") + row_attr + "\"";
  }
  return R"({"event":"screen","seq":1,"program":"T.EXE","why":"key","text":)" + text +
         "],\"attr\":" + attr + "],\"cursor\":[" + std::to_string(kCursorColumn) + "," +
         std::to_string(kCursorRow) + R"(],"cursor_visible":true,"mode":3})" + "\n";
}

// Headless Chromium's screenshot of `page`; false with the reason when it could not be taken.
bool Screenshot(const std::string& chromium, const TempDir& dir, const std::string& page,
                const std::string& png, std::string* why) {
  std::string command = "timeout 120 " + chromium +
                        " --headless --disable-gpu --disable-quic --no-first-run"
                        " --disable-background-networking --disable-component-update"
                        " --disable-sync --hide-scrollbars --user-data-dir=" +
                        dir.File("profile") + (geteuid() == 0 ? " --no-sandbox" : "") +
                        " --window-size=1000,700 --screenshot=" + png + " file://" + page + " >" +
                        dir.File("chromium.log") + " 2>&1";
  int status = std::system(command.c_str());
  if (status == 0 && access(png.c_str(), R_OK) == 0) return true;
  *why = "chromium ended with " + std::to_string(status) + ": " +
         testing_support::ReadFile(dir.File("chromium.log"));
  return false;
}

TEST(Browser, ThePageShowsEveryGlyphWholeAndTheCursorAsThePictureDoes) {
  std::string chromium = OnPath("chromium");
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (tools/install-deps.sh test)";
  TempDir dir;
  dir.Write("run.jsonl", SnapshotLine());
  std::string view = BinPath("kalorix-view") + " " + dir.File("run.jsonl") + " -o " +
                     dir.File("run.html") + " --png " + dir.File("shot");
  ASSERT_EQ(std::system(view.c_str()), 0);
  std::string why;
  ASSERT_TRUE(Screenshot(chromium, dir, dir.File("run.html"), dir.File("browser.png"), &why))
      << why;
  Image browser, picture;
  ASSERT_TRUE(ReadPng(dir.File("browser.png"), &browser));
  ASSERT_TRUE(ReadPng(dir.File("shot-001.png"), &picture));
  Grid in_browser, in_picture{0, 0, 9, 16};
  ASSERT_TRUE(FindGrid(browser, &in_browser)) << "no screen in the screenshot";
  ASSERT_GT(in_browser.cell_w, 4);
  ASSERT_GT(in_browser.cell_h, 8);
  const std::string kept = TestOutputDir() + "/Browser.screenshot.png";

  // The baseline in each: the row below the foot of the 'a' of row 3.
  const Line& descenders = kLines[2];
  const int column_a = static_cast<int>(descenders.text.find('a')) + 1;
  const int baseline = LookAt(browser, in_browser, column_a, 3, kYellow, kBlue).lowest_ink + 1;
  const int baseline_picture =
      LookAt(picture, in_picture, column_a, 3, kYellow, kBlue).lowest_ink + 1;
  ASSERT_GT(baseline, 0);
  const int cell_h = static_cast<int>(in_browser.cell_h);
  for (const Line& line : kLines) {
    for (int column = 1; column <= 80; ++column) {
      SCOPED_TRACE("row " + std::to_string(line.row) + ", column " + std::to_string(column));
      // Nothing of another row's colours in the cell: no background painted over it, no glyph
      // of the row above or below spilling into it.
      Band all = LookAt(browser, in_browser, column, line.row, line.fg, line.bg);
      EXPECT_EQ(all.foreign, 0) << "see " << kept;
      bool cursor = column == kCursorColumn && line.row == kCursorRow;
      if (!cursor) {
        // Ink below the baseline (the descenders, the comma, the underscore) where the picture
        // has it, and nowhere else.
        Band low = LookAt(browser, in_browser, column, line.row, line.fg, line.bg, baseline);
        Band low_picture =
            LookAt(picture, in_picture, column, line.row, line.fg, line.bg, baseline_picture);
        EXPECT_EQ(low.ink > 0, low_picture.ink > 0) << "see " << kept;
      } else {
        // The cursor: the foot of its cell in the text's colour, across the cell.
        Band foot = LookAt(browser, in_browser, column, line.row, line.fg, line.bg, cell_h - 2);
        Band foot_picture = LookAt(picture, in_picture, column, line.row, line.fg, line.bg, 13);
        EXPECT_GE(foot_picture.ink, 2 * 9);  // the adapter's two scan lines
        EXPECT_GE(foot.ink, foot.pixels * 8 / 10) << "see " << kept;
      }
      if (::testing::Test::HasFailure()) {  // one cell tells the fault; the screenshot the rest
        std::filesystem::create_directories(TestOutputDir());
        std::filesystem::copy_file(dir.File("browser.png"), kept,
                                   std::filesystem::copy_options::overwrite_existing);
        return;
      }
    }
  }
}

}  // namespace
