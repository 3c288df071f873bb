// The download folder logic on real temporary folders: the snapshot, the stability watch, the
// free "kalvor_document…" names, the exclusive write and the strict Base64 of the data URL.

#include "automation/download_watch.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace velmora::automation {
namespace {

namespace fs = std::filesystem;
using test::read_file;

// Owns one unique folder for the length of a test and removes it with all its content at the end,
// also when an ASSERT leaves the test early.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "velmora-watch-XXXXXX").string();
    // mkdtemp() replaces the six X characters in place, hence the writable buffer. The pattern
    // then holds the real name of the new folder.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Resolved once here, so that paths built from it can be compared directly with the resolved
    // paths that the code under test returns.
    path_ = fs::canonical(pattern);
  }
  ~TempFolder() {
    // The overload with an error code is used because a destructor must not throw. A folder that
    // cannot be removed does not fail the test.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Replaces any earlier content. The stream closes on return, so the next observation sees the full
// size.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A negative age gives a time in the future: -5 seconds sets now + 5. That makes a file newer than
// its neighbours whatever the resolution of the file system's clock.
void set_age(const fs::path& path, std::chrono::seconds age) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// 35 bytes. The growing-file test cuts pieces of 10 and 20 bytes from it, which both still begin
// with "%PDF-".
const std::string PDF = "%PDF-1.7\n1 0 obj\n<<>>\nendobj\n%%EOF\n";

// Observes until a path comes or `limit` observations have passed; returns the number of the
// observation that took a file (1-based) and the file, or 0.
std::pair<int, fs::path> observe_until_taken(DownloadWatch& watch, int limit = 6) {
  // The default of six observations is twice the three that a finished file needs, so a result of
  // 0 means refused and not merely too early.
  for (int observation = 1; observation <= limit; ++observation)
    if (std::optional<fs::path> taken = watch.observe()) return {observation, *taken};
  return {0, {}};
}

TEST(DownloadSnapshot, RecordsOnlyPdfNamesUnderResolvedPaths) {
  TempFolder folder;
  write_file(folder / "old.pdf", PDF);
  write_file(folder / "report.pdf.crdownload", PDF);          // Chrome's partial download
  write_file(folder / "doc.Ab12.pdf.part", PDF);              // Firefox's partial download
  write_file(folder / ".org.chromium.Chromium.x1.pdf", PDF);  // hidden: no glob match
  write_file(folder / "notes.txt", "text");
  // The name ends in .pdf but the target does not exist, so there is no size or time to record.
  // The entry must be left out without an error.
  fs::create_symlink(folder / "missing.pdf", folder / "dangling.pdf");

  TempFolder links;
  // The snapshot goes through a linked folder, yet its key must be the path in the real one.
  // Otherwise the same file could look new when reached another way.
  fs::create_directory_symlink(folder.path(), links / "downloads");
  const DownloadSnapshot snapshot = take_download_snapshot(links / "downloads");

  // ASSERT and not EXPECT, because the next line dereferences begin(), which is not allowed on an
  // empty snapshot.
  ASSERT_EQ(snapshot.size(), 1U);
  const auto& [path, stamp] = *snapshot.begin();
  EXPECT_EQ(path, folder / "old.pdf");
  EXPECT_EQ(stamp.size, PDF.size());
  EXPECT_GT(stamp.modified_ns, 0);
}

TEST(DownloadSnapshot, MissingFolderRaises) {
  TempFolder folder;
  // An empty snapshot would be a dangerous answer here: every PDF already in the folder would
  // later count as new.
  EXPECT_THROW(take_download_snapshot(folder / "gone"), fs::filesystem_error);
}

TEST(DownloadWatch, CompleteFileIsTakenAtTheThirdObservation) {
  TempFolder folder;
  // The snapshot comes before the file is written. In the other order the file would belong to the
  // baseline and would not be taken.
  DownloadWatch watch(folder.path(), take_download_snapshot(folder.path()));
  write_file(folder / "certified.pdf", PDF);
  const auto [observation, taken] = observe_until_taken(watch);
  EXPECT_EQ(observation, 3);
  EXPECT_EQ(taken, folder / "certified.pdf");
}

TEST(DownloadWatch, GrowingFileStartsItsCountAgain) {
  TempFolder folder;
  DownloadWatch watch(folder.path(), {});
  const fs::path file = folder / "growing.pdf";
  // Ten bytes already contain the header, so the file counts as a PDF and nothing but its size can
  // hold it back.
  write_file(file, PDF.substr(0, 10));
  EXPECT_FALSE(watch.observe());  // (10, 1)
  EXPECT_FALSE(watch.observe());  // (10, 2)
  write_file(file, PDF.substr(0, 20));
  EXPECT_FALSE(watch.observe());  // (20, 1): the size changed
  EXPECT_FALSE(watch.observe());  // (20, 2)
  // The third size, 35 bytes. The count starts at 1 once more, so two observations pass in vain
  // and the next one takes the file.
  write_file(file, PDF);
  EXPECT_FALSE(watch.observe());
  EXPECT_FALSE(watch.observe());
  EXPECT_EQ(watch.observe(), file);
}

TEST(DownloadWatch, BaselineFileIsNeverTakenUntilRewritten) {
  TempFolder folder;
  const fs::path old_file = folder / "old.pdf";
  write_file(old_file, PDF);
  const DownloadSnapshot baseline = take_download_snapshot(folder.path());
  DownloadWatch watch(folder.path(), baseline);
  EXPECT_EQ(observe_until_taken(watch).first, 0) << "an unchanged baseline file was taken";

  struct Rewrite {
    const char* name;
    void (*apply)(const fs::path&);
  };
  const Rewrite rewrites[] = {
      {"same size, new time",
       [](const fs::path& file) {
         write_file(file, PDF);
         // Without this the rewrite could fall into the same clock tick as the first write, and
         // the file would equal its baseline entry in both size and time.
         set_age(file, std::chrono::seconds(-5));
       }},
      {"other size", [](const fs::path& file) { write_file(file, PDF + "% more\n"); }},
  };
  for (const Rewrite& rewrite : rewrites) {
    SCOPED_TRACE(rewrite.name);
    TempFolder scratch;
    const fs::path file = scratch / "old.pdf";
    write_file(file, PDF);
    DownloadWatch rewritten_watch(scratch.path(), take_download_snapshot(scratch.path()));
    // An observation before the rewrite must not add to the count, which is why the file is still
    // taken at the third one after it.
    EXPECT_FALSE(rewritten_watch.observe());
    rewrite.apply(file);
    const auto [observation, taken] = observe_until_taken(rewritten_watch);
    EXPECT_EQ(observation, 3);
    EXPECT_EQ(taken, file);
  }
}

TEST(DownloadWatch, NeverTakesWhatIsNoFinishedPdf) {
  struct Case {
    const char* name;
    const char* content;
  };
  const Case cases[] = {
      {"short.pdf", "%PDF"},                          // four bytes
      {"text.pdf", "This is plain text, not a PDF"},  // no header
      {"empty.pdf", ""},                              // Firefox's placeholder during a download
      {"report.pdf.crdownload", "%PDF-1.7 partial"},  // Chrome partial
      {"report.q1w2.pdf.part", "%PDF-1.7 partial"},   // Firefox partial
      {".hidden.pdf", "%PDF-1.7 hidden"},
  };
  TempFolder folder;
  DownloadWatch watch(folder.path(), {});
  // All cases lie in the folder together, so taking any one of them fails the test.
  for (const Case& entry : cases) write_file(folder / entry.name, entry.content);
  fs::create_directory(folder / "folder.pdf");
  // Eight observations, well beyond the three that a finished PDF needs.
  EXPECT_EQ(observe_until_taken(watch, 8).first, 0);
}

TEST(DownloadWatch, VanishedFileIsSkippedAndTheWatchGoesOn) {
  TempFolder folder;
  DownloadWatch watch(folder.path(), {});
  const fs::path vanishing = folder / "vanishing.pdf";
  const fs::path staying = folder / "staying.pdf";
  write_file(vanishing, PDF);
  set_age(vanishing, std::chrono::seconds(-5));  // the newer one, examined first
  // Two observations bring the file to a count of 2, one short of being taken, before it
  // disappears.
  EXPECT_FALSE(watch.observe());
  EXPECT_FALSE(watch.observe());
  fs::remove(vanishing);
  fs::create_symlink(folder / "nowhere.pdf", vanishing);  // listed, but cannot be examined
  write_file(staying, PDF);
  const auto [observation, taken] = observe_until_taken(watch);
  // The new file needs three observations of its own. Had it inherited the count of 2, it would be
  // taken at the first.
  EXPECT_EQ(observation, 3);
  EXPECT_EQ(taken, staying);
}

TEST(DownloadWatch, SkippedObservationKeepsTheCount) {
  TempFolder folder;
  DownloadWatch watch(folder.path(), {});
  const fs::path file = folder / "flaky.pdf";
  write_file(file, PDF);
  EXPECT_FALSE(watch.observe());                   // (size, 1)
  EXPECT_FALSE(watch.observe());                   // (size, 2)
  // 35 bytes of "x": an unchanged size does not restart the count, and the missing header stops
  // the file from being taken in this round.
  write_file(file, std::string(PDF.size(), 'x'));  // same size, no header: skipped
  EXPECT_FALSE(watch.observe());
  write_file(file, PDF);
  EXPECT_EQ(watch.observe(), file);  // (size, 3) although its time changed
}

TEST(DownloadWatch, OfTwoFilesReadyTogetherTheNewerIsTaken) {
  TempFolder folder;
  DownloadWatch watch(folder.path(), {});
  write_file(folder / "a.pdf", PDF);
  write_file(folder / "b.pdf", PDF);
  // The names run against the times: "a.pdf" comes first in the alphabet but is 30 seconds old,
  // while "b.pdf" is 10, so choosing by name would fail.
  set_age(folder / "a.pdf", std::chrono::seconds(30));
  set_age(folder / "b.pdf", std::chrono::seconds(10));
  EXPECT_EQ(observe_until_taken(watch), std::make_pair(3, folder / "b.pdf"));
}

// The click's download is the first file to show after it: a PDF that another program (or a
// hostile page's second download) finishes sooner is never taken instead, unless the followed
// one goes (a cancelled download).
TEST(DownloadWatch, TheFirstNewFileIsTheDownloadAndALaterOneIsNot) {
  TempFolder folder;
  DownloadWatch watch(folder.path(), {});
  const fs::path download = folder / "declaration_signed.pdf";
  const fs::path other = folder / "other.pdf";
  write_file(download, "");  // Firefox's empty file of the final name, at once
  // This observation has to come before the other file exists, since it is what makes the empty
  // file the followed one.
  EXPECT_FALSE(watch.observe());
  write_file(other, PDF);
  set_age(other, std::chrono::seconds(-5));  // newer, and complete
  // Four observations are one more than a finished file needs, so without the rule the other PDF
  // would be taken in this loop.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(watch.observe()) << "took the later file";
  write_file(download, PDF);
  // The count begins when the followed file gets its content. The observations made while it was
  // empty give it no lead.
  EXPECT_EQ(observe_until_taken(watch), std::make_pair(3, download));

  DownloadWatch cancelled(folder.path(), {});
  // Leaves the download as the single PDF in the folder, so the new watch has to follow it.
  fs::remove(other);
  EXPECT_FALSE(cancelled.observe());  // follows the download (complete: count 1)
  fs::remove(download);
  write_file(other, PDF);
  // Once the followed file is gone, the other one is followed from a count of 1 and taken at the
  // third observation.
  EXPECT_EQ(observe_until_taken(cancelled), std::make_pair(3, other));
}

TEST(VerifiedPdfNames, FirstFreeNameOfTheSeries) {
  TempFolder folder;
  // The first name carries no number. The series goes on with "(1)", so index 2 belongs to "(2)".
  EXPECT_EQ(first_free_verified_pdf_path(folder.path()), folder / "kalvor_document.pdf");

  write_file(folder / "kalvor_document.pdf", PDF);
  write_file(folder / "kalvor_document (1).pdf", PDF);
  EXPECT_EQ(first_free_verified_pdf_path(folder.path()), folder / "kalvor_document (2).pdf");

  // Any entry takes a name: a dangling link and a folder as well.
  fs::create_symlink(folder / "nowhere", folder / "kalvor_document (2).pdf");
  fs::create_directory(folder / "kalvor_document (3).pdf");
  EXPECT_EQ(first_free_verified_pdf_path(folder.path()), folder / "kalvor_document (4).pdf");
  EXPECT_FALSE(fs::exists(folder / "kalvor_document (4).pdf")) << "the name is only chosen";
}

TEST(VerifiedPdfNames, AllTenThousandTaken) {
  TempFolder folder;
  // One byte each is enough, because a name is taken by the existence of an entry and not by its
  // content.
  for (int index = 0; index < VERIFIED_PDF_NAME_COUNT; ++index)
    std::ofstream(folder / verified_pdf_name(index)).put('x');
  EXPECT_EQ(verified_pdf_name(9999), "kalvor_document (9999).pdf");
  EXPECT_EQ(first_free_verified_pdf_path(folder.path()), std::nullopt);
  // Frees the very last name, index 9999. A search that stopped one too early would still report
  // that nothing is free.
  fs::remove(folder / verified_pdf_name(9999));
  EXPECT_EQ(first_free_verified_pdf_path(folder.path()), folder / "kalvor_document (9999).pdf");
}

// A view without a copy: the string must outlive it. A temporary made in the argument of a call
// lives until that call is over, which is long enough here.
std::span<const unsigned char> as_bytes(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TEST(WriteNewFile, CreatesExclusivelyAndNeverTouchesWhatExists) {
  TempFolder folder;
  const fs::path fresh = folder / "kalvor_document.pdf";
  ASSERT_TRUE(write_new_file(fresh, as_bytes(PDF)));
  EXPECT_EQ(read_file(fresh), PDF);

  // Taken in the meantime by another writer: refused, and the other file stays as it was.
  EXPECT_FALSE(write_new_file(fresh, as_bytes("%PDF-other")));
  EXPECT_EQ(read_file(fresh), PDF);

  // A planted symbolic link is not followed.
  const fs::path target = folder / "elsewhere.txt";
  write_file(target, "keep me");
  fs::create_symlink(target, folder / "kalvor_document (1).pdf");
  EXPECT_FALSE(write_new_file(folder / "kalvor_document (1).pdf", as_bytes(PDF)));
  EXPECT_EQ(read_file(target), "keep me");

  // A missing parent folder gives false and not an exception.
  EXPECT_FALSE(write_new_file(folder / "no-such-folder" / "x.pdf", as_bytes(PDF)));
}

TEST(WriteNewFile, UnfinishedWriteLeavesNoFileBehind) {
  TempFolder folder;
  const fs::path file = folder / "kalvor_document.pdf";
  // A file-size limit makes the write fail half-way, as a full disk would.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  // The default action of SIGXFSZ ends the process. With the signal ignored, the write over the
  // limit returns an error that the code can handle.
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  // Lowers the soft limit alone. The hard limit stays, so the process may raise the soft one again
  // afterwards.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // 35 + 65536 = 65571 bytes against a limit of 4096, so the write begins and then fails part of
  // the way through.
  const std::string big = PDF + std::string(64 * 1024, 'x');
  // The result is kept and checked later, so that the limit and the signal handler are back before
  // anything else writes a file.
  const bool written = write_new_file(file, as_bytes(big));
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous_handler);

  EXPECT_FALSE(written);
  // symlink_status() looks at the entry itself, so even a dangling link of this name would count
  // as left behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << "a truncated PDF was left in place";
}

// Canonical means one text for each byte sequence. In "JVBERi1=" the last character "1" is 53,
// binary 110101, and its two low bits belong to no byte. They must be zero, as in "0", which is
// 52, binary 110100.
TEST(StrictBase64, AcceptsOnlyCanonicalPaddedText) {
  struct Case {
    const char* text;
    // No value means refused. The empty text is different: it is accepted and decodes to zero
    // bytes.
    std::optional<std::string> decoded;
  };
  const Case cases[] = {
      {"JVBERi0=", "%PDF-"},
      {"JVBERi0xLjc=", "%PDF-1.7"},
      {"JVBERi0xLg==", "%PDF-1."},
      {"", ""},
      {"JVBERi0", std::nullopt},       // padding missing
      {"JVBERi0==", std::nullopt},     // one "=" too many
      {"JVBERi0=JVBE", std::nullopt},  // text after the padding
      {"JVBE\nRi0=", std::nullopt},    // line break inside
      {"JVBERi0=\n", std::nullopt},    // line break at the end
      {" JVBERi0=", std::nullopt},     // blank
      {"JVBE Ri0=", std::nullopt},
      {"JVBERi1=", std::nullopt},  // stray bits in the last character
      {"JVBERi0-", std::nullopt},  // URL-safe alphabet
      {"JVB_Ri0=", std::nullopt},
      {"JVBERi0x*g==", std::nullopt},  // outside the alphabet
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.text);
    const std::optional<std::vector<unsigned char>> decoded = decode_base64_strict(entry.text);
    // Ends the test on a mismatch, so below it a decoded value guarantees that the expected one
    // exists as well.
    ASSERT_EQ(decoded.has_value(), entry.decoded.has_value());
    if (decoded) {
      EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *entry.decoded);
    }
  }
}

TEST(StrictBase64, RoundTripsBinaryOfEveryLength) {
  // The test encodes by itself with the standard alphabet, so the decoder is measured against
  // something independent of its own code.
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // A fixed seed gives the same bytes in each run, so a failing length can be reproduced.
  std::mt19937 random(7);
  // Lengths 0 to 69 cover the empty input and all three endings: no padding, one "=" and two.
  for (std::size_t length = 0; length < 70; ++length) {
    std::vector<unsigned char> bytes(length);
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
    std::string text;
    for (std::size_t i = 0; i < length; i += 3) {
      // Packs three bytes into 24 bits, with zeros for missing ones, which also keeps the stray
      // bits zero as the strict decoder demands.
      const unsigned value = bytes[i] << 16 | (i + 1 < length ? bytes[i + 1] << 8 : 0) |
                             (i + 2 < length ? bytes[i + 2] : 0);
      text += alphabet[value >> 18 & 63];
      text += alphabet[value >> 12 & 63];
      // One byte left gives two "=", two bytes left give one. A single 0x25 becomes 0x250000,
      // whose first two groups are 9 and 16, so the text is "JQ==".
      text += i + 1 < length ? alphabet[value >> 6 & 63] : '=';
      text += i + 2 < length ? alphabet[value & 63] : '=';
    }
    // Compares an optional with a vector: a refused text has no value, equals no vector and fails
    // here, even at length 0.
    EXPECT_EQ(decode_base64_strict(text), bytes) << "length " << length;
  }
}

}  // namespace
}  // namespace velmora::automation
