// The stamp of a file from its size words and last-write time.
#pragma once

#include <windows.h>

#include "platform/files.h"

namespace kelofs::win32 {

inline TFileStamp StampOf(DWORD sizeHigh, DWORD sizeLow, const FILETIME& writeTime) {
  TFileStamp stamp;
  stamp.Size = static_cast<int64_t>((static_cast<uint64_t>(sizeHigh) << 32) | sizeLow);
  stamp.WriteTime = static_cast<int64_t>((static_cast<uint64_t>(writeTime.dwHighDateTime) << 32) |
                                         writeTime.dwLowDateTime);
  return stamp;
}

}  // namespace kelofs::win32
