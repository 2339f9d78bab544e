// The run's output files (transcript, recording, summary, fault report), opened without ever
// waiting: a FIFO that no program reads is refused (ENXIO) rather than waited on for ever.
#pragma once

#include <string>
#include <string_view>

namespace pc {

// Opens `path` for writing (made with mode 0666 when missing), `flags` added (O_TRUNC...), in
// blocking mode once open. The descriptor, or -1 with errno.
int OpenOutputFile(const std::string& path, int flags);

// Writes `text` as the whole of `path`; false with errno when it could not all be written.
bool WriteOutputFile(const std::string& path, std::string_view text);

}  // namespace pc
