// The layout of a self-extracting archive: the extractor program, then the members' bytes, a
// directory of the members and a fixed trailer that says where the directory is.
//
//   member data ...
//   directory: per member, name length (1 byte), name, packed DOS date and time (4 bytes),
//              size (4 bytes), offset of its data from the start of the file (4 bytes)
//   trailer:   directory offset (4 bytes), member count (4 bytes), "KLXSFX1" and a zero byte
// Numbers are little-endian.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace archive {

inline constexpr std::size_t kTrailerBytes = 16;
inline constexpr std::string_view kMagic{"KLXSFX1\0", 8};

struct Member {
  std::string name;            // a DOS file name, such as NUTRIX3.EXE
  std::uint32_t dos_time = 0;  // packed as the disk services keep file dates
  std::string bytes;
};

// The archive program: `extractor` followed by the members. False (with a reason) for a name
// longer than 255 characters or an archive past 4 GiB.
bool Pack(std::string_view extractor, const std::vector<Member>& members, std::string* image,
          std::string* error);

// Where one member lies in an archive image.
struct MemberRef {
  std::string name;
  std::uint32_t dos_time = 0;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

// Reads the directory of `image`. False when there is no trailer or a field points outside.
bool ReadDirectory(std::string_view image, std::vector<MemberRef>* members);

// The same in two steps, for an archive read from its file without holding it: the directory's
// offset from the last kTrailerBytes of an archive of `size` bytes, then the directory from
// `tail`, the archive's bytes from that offset to its end. False as above.
bool DirectoryOffset(std::string_view trailer, std::uint64_t size, std::uint64_t* offset);
bool ReadDirectoryTail(std::string_view tail, std::uint64_t offset,
                       std::vector<MemberRef>* members);

}  // namespace archive
