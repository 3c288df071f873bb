#pragma once
// The download folder as the certified-PDF step sees it: the snapshot taken when «Αποθήκευση» is
// pressed, the watch that finds the download that click started, the free "kalvor_document…" names, the
// exclusive write of a PDF fetched within the page, and the strict Base64 of its data URL.
// Nothing here talks to the browser, so all of it is tested on real folders.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::automation {

// Size and modification time of one file, as one stat call read them.
struct FileStamp {
  std::uintmax_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// Absolute path (symbolic links resolved) -> stamp, for every "*.pdf" directly in the folder.
using DownloadSnapshot = std::map<std::filesystem::path, FileStamp>;

inline constexpr std::string_view PDF_HEADER = "%PDF-";
// Consecutive observations of an unchanged size before a download counts as finished.
inline constexpr int STABLE_OBSERVATION_COUNT = 3;
// "kalvor_document.pdf", "kalvor_document (1).pdf" … "kalvor_document (9999).pdf".
inline constexpr int VERIFIED_PDF_NAME_COUNT = 10'000;

// Whether `name` matches "*.pdf" as the folder's file system matches names: letter case counts
// on POSIX and not on Windows; hidden names (a leading dot) never match, as with a shell glob.
// Chrome's "….pdf.crdownload" and Firefox's "….pdf.part" partial files do not match.
bool matches_pdf_pattern(const std::string& name);

// The snapshot of `folder` as of now. An entry whose status cannot be read is left out; a
// folder that cannot be listed raises std::filesystem::filesystem_error.
DownloadSnapshot take_download_snapshot(const std::filesystem::path& folder);

// True when the file can be read and its first five bytes are "%PDF-".
bool begins_with_pdf_header(const std::filesystem::path& file);

// Finds the file that a browser download has finished writing into a folder. One observe()
// call is one look at the folder; the caller repeats it every half second. The first new file
// (not equal, in size and modification time, to its baseline entry; the newest when several
// show at once) is the download, and the watch follows it alone; should it go, the next new
// one takes its place. It is taken once three consecutive qualifying observations have found
// the same size. Qualifying: at least five bytes, beginning with "%PDF-". A file skipped in
// one observation keeps its count.
class DownloadWatch {
 public:
  DownloadWatch(std::filesystem::path folder, DownloadSnapshot baseline);

  // The path of the finished download, or nullopt for not yet. A folder that cannot be listed
  // raises std::filesystem::filesystem_error; a single entry that fails is skipped.
  std::optional<std::filesystem::path> observe();

 private:
  struct Stability {
    std::uintmax_t size = 0;
    int count = 0;
  };
  std::filesystem::path folder_;
  DownloadSnapshot baseline_;
  std::map<std::filesystem::path, Stability> stable_;
  std::optional<std::filesystem::path> followed_;
};

// "kalvor_document.pdf" for index 0, "kalvor_document ({index})" + ".pdf" after that.
std::string verified_pdf_name(int index);

// The first name of the series for which no entry (a dangling symbolic link included) exists
// in `folder`; nothing is created. nullopt when all 10,000 names are taken.
std::optional<std::filesystem::path> first_free_verified_pdf_path(
    const std::filesystem::path& folder);

// Creates `path` exclusively (fails when any entry of that name exists, and never follows a
// symbolic link) and writes all of `bytes`. Returns false on any failure. A file that this call
// created but could not finish writing is removed again, so that nobody mistakes a truncated
// PDF for the download; an entry that existed before is never touched.
bool write_new_file(const std::filesystem::path& path, std::span<const unsigned char> bytes);

// Standard Base64 (RFC 4648) in strict form: only the alphabet, correct "=" padding, nothing
// after it, no blanks or line breaks, no stray bits. nullopt on any fault.
std::optional<std::vector<unsigned char>> decode_base64_strict(std::string_view text);

}  // namespace velmora::automation
