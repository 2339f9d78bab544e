// Packing and reading the members of a self-extracting archive.
#include "tools/archive/archive_format.h"

namespace archive {
namespace {

// Lowest byte first: 0x12345678 becomes 78 56 34 12.
void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t GetU32(std::string_view in, std::size_t at) {
  std::uint32_t v = 0;
  // From the highest byte down. The cast to unsigned keeps a byte such as 0xFF from being
  // sign-extended over the others. Callers make sure that at + 4 is within `in`.
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<std::uint8_t>(in[at + static_cast<std::size_t>(i)]);
  return v;
}

}  // namespace

// The image is the extractor, the members' bytes, the directory, then the trailer with the
// directory's offset, the member count and the magic. *image is written only on success.
bool Pack(std::string_view extractor, const std::vector<Member>& members, std::string* image,
          std::string* error) {
  std::string out(extractor);
  std::vector<std::uint64_t> offsets;
  for (const Member& m : members) {
    // The directory stores the name's length in one byte.
    if (m.name.empty() || m.name.size() > 255) {
      *error = "member name must have 1 to 255 characters: '" + m.name + "'";
      return false;
    }
    offsets.push_back(out.size());
    out += m.bytes;
  }
  std::uint64_t directory = out.size();
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    out.push_back(static_cast<char>(m.name.size()));
    out += m.name;
    PutU32(out, m.dos_time);
    PutU32(out, static_cast<std::uint32_t>(m.bytes.size()));
    PutU32(out, static_cast<std::uint32_t>(offsets[i]));
  }
  // The casts above may have cut a size or offset, but each of those values is at most out.size(),
  // so this check refuses such an image before it is handed out.
  if (out.size() + kTrailerBytes > 0xFFFFFFFFull) {
    *error = "archive larger than 4 GiB";
    return false;
  }
  PutU32(out, static_cast<std::uint32_t>(directory));
  PutU32(out, static_cast<std::uint32_t>(members.size()));
  out += kMagic;
  *image = std::move(out);
  return true;
}

bool DirectoryOffset(std::string_view trailer, std::uint64_t size, std::uint64_t* offset) {
  if (trailer.size() != kTrailerBytes || size < kTrailerBytes) return false;
  if (trailer.substr(8) != kMagic) return false;
  *offset = GetU32(trailer, 0);
  return *offset <= size - kTrailerBytes;
}

bool ReadDirectoryTail(std::string_view tail, std::uint64_t offset,
                       std::vector<MemberRef>* members) {
  members->clear();
  if (tail.size() < kTrailerBytes) return false;
  // Positions below are offsets into `tail`; the members' data offsets are the file's.
  std::size_t trailer = tail.size() - kTrailerBytes;
  std::uint64_t file_trailer = offset + trailer;
  std::uint64_t directory = 0;
  if (!DirectoryOffset(tail.substr(trailer), offset + tail.size(), &directory) ||
      directory != offset)
    return false;
  std::uint32_t count = GetU32(tail, trailer + 4);
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (at + 1 > trailer) return false;
    std::size_t name_len = static_cast<std::uint8_t>(tail[at]);
    // A name of 8 characters takes 1 + 8 + 12 = 21 bytes: length, name and three 32-bit numbers.
    // An entry must end before the trailer.
    if (at + 1 + name_len + 12 > trailer) return false;
    MemberRef ref;
    ref.name = std::string(tail.substr(at + 1, name_len));
    at += 1 + name_len;
    ref.dos_time = GetU32(tail, at);
    ref.size = GetU32(tail, at + 4);
    ref.offset = GetU32(tail, at + 8);
    at += 12;
    // The size is compared with the room left after the offset, so no sum can overflow. A false
    // return may leave the earlier members in the list.
    if (ref.offset > file_trailer || ref.size > file_trailer - ref.offset) return false;
    members->push_back(std::move(ref));
  }
  return true;
}

bool ReadDirectory(std::string_view image, std::vector<MemberRef>* members) {
  members->clear();
  std::uint64_t offset = 0;
  if (image.size() < kTrailerBytes ||
      !DirectoryOffset(image.substr(image.size() - kTrailerBytes), image.size(), &offset))
    return false;
  // DirectoryOffset has bounded `offset`, so substr cannot throw.
  return ReadDirectoryTail(image.substr(offset), offset, members);
}

}  // namespace archive
