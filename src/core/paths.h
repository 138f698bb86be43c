#pragma once
// File-system helpers: resolution, containment, whole-file reads, atomic writes.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ck::core {

// Absolute path with "." and ".." removed and symbolic links followed; the tail need not exist.
std::filesystem::path resolve_path(const std::filesystem::path& p);
// True when p, resolved, equals the resolved root or lies below it, compared component by
// component (so "/a/bc" is not within "/a/b").
bool path_is_within(const std::filesystem::path& p, const std::filesystem::path& root);
// Which version of a file is on disk. Equal stamps mean the file was neither replaced nor
// written in between, as far as the file system's nanosecond times tell; caches of what a file
// holds are keyed by them.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
// Nothing when the file cannot be looked at.
std::optional<FileStamp> file_stamp(const std::filesystem::path& p);

// Modification time as fractional Unix seconds; throws std::filesystem::filesystem_error.
double mtime_seconds(const std::filesystem::path& p);
// Whole file as bytes; throws std::system_error (errno kept) when it cannot be read.
std::string read_file_bytes(const std::filesystem::path& p);
// Writes bytes to tmp_path in the same folder, flushes it to disk, renames it over target
// and syncs the folder, so a crash leaves either the old or the new file.
void write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                       const std::filesystem::path& tmp_path);
// Without a tmp_path the temporary name is unique to the call, beside the target.
void write_file_atomic(const std::filesystem::path& target, std::string_view bytes);
// Receives a file's bytes a piece at a time.
using PieceSink = std::function<void(std::string_view piece)>;
// write_file_atomic for bytes that produce hands to its sink in pieces, so that a large file is
// never held whole in memory. An exception from produce leaves the target as it was.
void write_file_atomic_in_pieces(const std::filesystem::path& target,
                                 const std::filesystem::path& tmp_path,
                                 const std::function<void(const PieceSink&)>& produce);
// Replaces target by a rename from a temporary name, without waiting for the disk: a crash may
// leave the new name with incomplete bytes until sync_file_system has returned. For new files
// that nothing names yet, made durable together by one sync.
void write_file_replacing(const std::filesystem::path& target, std::string_view bytes);
// Waits until everything written to the file system that holds path is on disk (syncfs).
void sync_file_system(const std::filesystem::path& path);

// Stem and extension of a file name: the last "/"-separated component without its final
// extension; the extension runs from the last "." to the end and exists only when that "."
// is neither the first nor the last character of the component.
std::string file_stem(std::string_view name);
std::string file_extension(std::string_view name);  // with the dot, or ""

// The user's home folder, from HOME (falls back to the password database).
std::filesystem::path home_dir();

}  // namespace ck::core
