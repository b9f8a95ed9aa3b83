// The batch modes of image folders (fs/image_folder.h): -images exports the
// pictures of the FSH files a pattern matches, -packimages makes an FSH file
// again from a folder.
#pragma once

#include <string>

#include "driver/batch_modes.h"

namespace kelofs {

// kelofs -images PATH PATTERN OUTDIR: PATH a file system, an archive or a
// folder of loose files; PATTERN as -e takes it (for loose files a "/" in
// it stands for "[slash]").
TModeEnd ExportImages(TRun& run, const std::string& word);

// kelofs -packimages FOLDER TARGET, with -imagequality=best|fast and
// -compression=greedy|max.
TModeEnd PackImages(TRun& run, const std::string& word);

}  // namespace kelofs
