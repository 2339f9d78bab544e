// The resource file maker: builds MEAL.RES (one 3-byte entry per food record) from MEAL.DAT in
// the current directory, with a backdrop, a title box and a pop-up window that counts records.
#pragma once

#include <cstdint>
#include <string_view>

namespace respack {

// The program's colours; all 2 on a monochrome display. The run chooses them once and hands
// them to what it draws.
struct Colours {
  std::uint8_t BackdropAttr = 0x4F;  // white on red
  std::uint8_t BoxAttr = 0x1E;       // yellow on blue
  std::uint8_t ShadowAttr = 0x07;    // light grey on black
};

// The pop-up window: its screen area, from (X1, Y1) to (X2 + 2, Y2 + 1), is saved while it is
// open and put back when it is hidden or closed.
class PopupWindow {
 public:
  PopupWindow(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2) {
    OpenPopup(x1, y1, x2, y2);
  }
  ~PopupWindow() { ClosePopup(); }
  PopupWindow(const PopupWindow&) = delete;
  PopupWindow& operator=(const PopupWindow&) = delete;

  // Fills the fields, allocates the save buffer (a refusal ends the program) and saves the area.
  void OpenPopup(std::uint8_t x1, std::uint8_t y1, std::uint8_t x2, std::uint8_t y2);
  // Paints the 30 x 5 box and its shadow; the inside becomes the console window.
  void DrawPopup(const Colours& colours);
  // Puts the saved area back.
  void HidePopup();
  // HidePopup, then releases the buffer; does nothing once the buffer is gone.
  void ClosePopup();

  std::uint8_t X1 = 0, Y1 = 0;
  std::uint8_t X2 = 0, Y2 = 0;
  std::uint8_t Width = 0;
  std::uint8_t Height = 0;
  std::uint16_t BufferSize = 0;
  std::uint8_t* Buffer = nullptr;
};

// How a conversion ended.
enum class Outcome : std::uint8_t {
  kDone,               // MEAL.RES holds one entry per whole record of MEAL.DAT
  kNoDatabase,         // MEAL.DAT is not there: nothing was written
  kDatabaseNotOpen,    // MEAL.DAT is there but cannot be opened: nothing was written
  kDatabaseUnread,     // reading MEAL.DAT failed part way: MEAL.RES left as it was
  kResourceUnwritten,  // MEAL.RES could not be made or written in full: left as it was
};

// The name the new resource file is written under until it is complete.
inline constexpr const char* kTemporaryName = "Meal.$$$";

// Where a conversion shows how far it has come: told the 16-bit record count after every record.
class RecordCountView {
 public:
  virtual void Show(std::uint16_t count) = 0;

 protected:
  ~RecordCountView() = default;
};

// Converts MEAL.DAT of the current directory into MEAL.RES, showing the count on `view` after
// every record. The new file is written under kTemporaryName and takes the name MEAL.RES only
// when it is complete, so a failure leaves an old MEAL.RES untouched.
Outcome MakeResourceFile(RecordCountView& view);

// The closing text the pop-up shows for an outcome.
std::string_view OutcomeText(Outcome outcome);

// The whole program, screens included; returns the exit code (always 0).
int RunRespack();

}  // namespace respack
