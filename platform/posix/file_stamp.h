// The stamp of a file from its status record.
#pragma once

#include <sys/stat.h>

#include "platform/files.h"

namespace kelofs::posix {

inline TFileStamp StampOf(const struct stat& info) {
  TFileStamp stamp;
  stamp.Size = static_cast<int64_t>(info.st_size);
  stamp.WriteTime = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return stamp;
}

}  // namespace kelofs::posix
