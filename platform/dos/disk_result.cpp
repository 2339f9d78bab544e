// Names of the disk services' result codes, for messages and test failures.
#include <string>
#include <string_view>

#include "platform/dos/disk.h"

namespace pc {

namespace {

// Turns a disk result code into text for a reader: BareName picks the phrase with a switch, and
// DiskResultName appends the numeric code in parentheses, so a message stays exact even where the
// phrase is general.
std::string_view BareName(DiskResult result) {
  switch (result) {
    case kDiskOk:
      return "ok";
    case kFileNotFound:
      return "file not found";
    case kPathNotFound:
      return "path not found";
    case kTooManyOpenFiles:
      return "too many open files";
    case kAccessDenied:
      return "access denied";
    case kInvalidHandle:
      return "invalid handle";
    case kNotEnoughMemory:
      return "not enough memory";
    case kBadFormat:
      return "bad program format";
    case kInvalidData:
      return "invalid data";
    case kInvalidDrive:
      return "invalid drive";
    case kNotSameDevice:
      return "not the same device";
    case kDeviceFault:
      return "device fault";
    case kNoMoreFiles:
      return "no more files";
    case kDriveNotReady:
      return "drive not ready";
    case kReadFault:
      return "read fault";
    case kWriteFault:
      return "write fault";
    case kFileNotOpen:
      return "file not open";
    case kSeekFault:
      return "seek fault";
    // A code without a case of its own gets this neutral word instead of failing, and the number
    // that DiskResultName adds is then what identifies it.
    default:
      return "result";
  }
}

}  // namespace

// The phrase is copied into a string first, since BareName returns a view of a literal that cannot
// be appended to.
std::string DiskResultName(DiskResult result) {
  std::string name(BareName(result));
  name += " (";
  name += std::to_string(result);
  name += ')';
  return name;
}

}  // namespace pc
