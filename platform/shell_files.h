// Silent copy and delete of files and directory trees, as the script's
// "copy" and "rmdir" commands do them. Neither asks questions nor shows
// windows; both return false on failure instead of throwing.
#pragma once

#include <cstdint>
#include <string>

namespace kelofs {

// Copies source to dest.
// - source names one file, a directory (copied with its contents), or a
//   pattern in its last component ("*" and "?" only, matching files and
//   directories of that directory; see FileNameMatches).
// - dest is the new name, or a directory that receives the copies: when it
//   is an existing directory, ends with a separator, or the source is a
//   pattern. Missing directories are made; existing files are overwritten.
// - False when the source does not exist, a pattern matches nothing, a file
//   would be copied onto itself, a directory into itself, or the OS refuses
//   a step (the copy stops there; what was copied stays).
// Windows: one SHFileOperationA FO_COPY with FOF_SILENT | FOF_NOCONFIRMATION
// | FOF_NOCONFIRMMKDIR (0x214) and no owner window; true when it returns 0.
// POSIX: the same effects by the standard library. "\" is read as a
// separator. File contents, permissions and modification times are copied
// (a read-only source gives a read-only copy); a read-only destination is
// overwritten like any other, as the shell does; inside a copied tree,
// symbolic links to directories are copied as links (never followed, so the
// copy is bounded), links to files by their content. The destination is
// opened with the share-mode emulation, so a file that a running instance
// holds is not overwritten.
bool ShellCopyFiles(const std::string& source, const std::string& dest);

// Deletes a file, or a directory with everything in it. True on success;
// false when the path does not exist, something could not be deleted, or
// the path is protected (IsProtectedDeletePath against the user's home:
// POSIX $HOME, Windows %USERPROFILE%, checked both for the path as written
// and, on POSIX, with symbolic links resolved), in which case nothing is
// deleted. Trailing separators are ignored, so a symbolic link named as the
// path is removed as a link, and links inside a deleted tree are removed,
// never followed.
// Windows: SHFileOperationA FO_DELETE with FOF_SILENT | FOF_NOCONFIRMATION
// (0x14), not to the recycle bin. POSIX: a walk of the tree that skips (and
// reports as failure) files that a running instance holds open, as Windows
// refuses to delete them.
bool ShellDeletePath(const std::string& path);
// True when ShellDeletePath would refuse path before deleting anything: it
// does not exist or is protected. Nothing is touched.
bool ShellDeleteRefuses(const std::string& path);

// The safety rule of ShellDeletePath, on text alone (nothing is touched).
// "/" and "\" are both separators; repeated and trailing separators, "." and
// ".." are resolved first, and names compare without regard to the case of
// A to Z. Protected: the empty path; a filesystem root ("/", "\"); a drive
// root or drive alone ("C:", "C:\"); a network share root ("\\server\share")
// and device paths ("\\?\", "\\.\"); a relative path that resolves to
// nothing or climbs above its start; any path holding "*" or "?" (a delete
// names one thing, never a pattern); and, when home is an absolute path, the
// home directory and every directory above it.
bool IsProtectedDeletePath(const std::string& path, const std::string& home);

// Files and their bytes, as a dry run shows what a copy or a delete would
// touch.
struct TTreeSize {
  int64_t Files = 0;
  int64_t Bytes = 0;
};
// A file counts itself; a folder every file below it, symbolic links
// counted as themselves and never followed, as ShellCopyFiles and
// ShellDeletePath treat them. Nothing for a path that does not exist.
TTreeSize MeasureTree(const std::string& path);
// What ShellCopyFiles(source, ...) would copy: the source itself, or every
// file and folder its pattern matches (FileNameMatches).
TTreeSize MeasureCopySource(const std::string& source);

}  // namespace kelofs
