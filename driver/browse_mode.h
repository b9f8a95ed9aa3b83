// The batch mode -browse: a page to open in a browser (driver/browse_page.h)
// listing every file of a file system or archive, with the FAT's
// agreement as -verify finds it and the pictures of every FSH file.
#pragma once

#include <string>

#include "driver/batch_modes.h"

namespace kelofs {

// kelofs -browse PATH OUTDIR: PATH a file system or an archive. Writes
// OUTDIR/index.html and the pictures in OUTDIR/img/; reads the game only
// (archives opened for reading, no lock, no journal; a pending journal is
// finished first, as every reading run does). With -dryrun only the plan.
TModeEnd Browse(TRun& run, const std::string& word);

}  // namespace kelofs
