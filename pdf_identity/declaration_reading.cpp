/*
 * Turns a PDF into an identity and a lesson type, through a separate reader program or, where that
 * is unavailable, in this process. read_declaration settles the folders, passes the bounds as
 * arguments and gathers the reader's messages into one result or one failure, which failure_line
 * words for the user. The in-process overloads open the document and hand it to read_document,
 * which tries the embedded text first and OCR second. Both texts go through the same type guess,
 * which compares folded Greek capitals. No state outlives a call except constant tables.
 */
#include "pdf_identity/declaration_reading.h"

#include <poppler-document.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "pdf_identity/detail.h"
#include "pdf_identity/pdf_document.h"
#include "pdf_identity/reader_process.h"
#include "pdf_identity/reader_protocol.h"

namespace velmora::pdf_identity {

namespace {

// Upper case without accents, white space made single blanks, and the Latin capitals that OCR
// and careless typing put for their Greek look-alikes read as Greek.
std::u16string folded(std::string_view text) {
  // Symbol forms are repaired and accents dropped before the capitals are made, so "θεωρητικών"
  // arrives as "ΘΕΩΡΗΤΙΚΩΝ" and the stems below can be written as bare capitals.
  icu::UnicodeString upper =
      icu::UnicodeString::fromUTF8(detail::without_accents(detail::normalize_ocr_text(text)));
  upper.toUpper();
  std::u16string out;
  out.reserve(static_cast<std::size_t>(upper.length()));
  bool blank = false;
  // The two strings are paired by position: Latin P at index 9 becomes Greek Ρ at index 9. A
  // letter added to one needs its partner at the same place in the other.
  static const std::u16string latin = u"ABEHIKMNOPTXYZ";
  static const std::u16string greek = u"ΑΒΕΗΙΚΜΝΟΡΤΧΥΖ";
  for (int32_t i = 0; i < upper.length(); ++i) {
    char16_t c = upper.charAt(i);
    if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == 0xA0) {
      blank = true;
      continue;
    }
    // A blank is written only when a further character follows it and something precedes it, so "
    // α \n β " gives "Α Β" with no blank at either end. names_lessons relies on these single
    // blanks.
    if (blank && !out.empty()) out.push_back(u' ');
    blank = false;
    if (const std::size_t at = latin.find(c); at != std::u16string::npos) c = greek[at];
    out.push_back(c);
  }
  return out;
}

// Whether `adjective` (its stem) stands before a word for lessons or training: "θεωρητικών
// μαθημάτων", "πρακτικής εκπαίδευσης". The stem alone would also match "πρακτική εξέταση".
bool names_lessons(const std::u16string& text, const std::u16string& stem) {
  static const std::u16string lessons[] = {u"ΜΑΘΗΜΑ", u"ΕΚΠΑΙΔΕΥΣ", u"ΚΑΤΑΡΤΙΣ", u"ΔΙΔΑΣΚΑΛΙ"};
  for (std::size_t at = text.find(stem); at != std::u16string::npos; at = text.find(stem, at + 1)) {
    // A stem counts at the start of the text, after a blank or after an opening bracket.
    if (at > 0 && text[at - 1] != u' ' && text[at - 1] != u'(') continue;  // inside a word
    // The search for the blank passes over the adjective's ending, whatever its case or number;
    // the next word then starts right after it.
    const std::size_t word_end = text.find(u' ', at);
    // With no blank left this is the last word, and a later match could have no following word
    // either.
    if (word_end == std::u16string::npos) break;
    // Twelve characters are enough for the longest stem in the list, which has nine; substr simply
    // gives fewer near the end of the text.
    const std::u16string next = text.substr(word_end + 1, 12);
    for (const std::u16string& word : lessons)
      if (next.starts_with(word)) return true;
  }
  return false;
}

}  // namespace

std::string guess_declaration_type(std::string_view text) {
  const std::u16string words = folded(text);
  const bool theory = names_lessons(words, u"ΘΕΩΡΗΤΙΚ");
  const bool practice = names_lessons(words, u"ΠΡΑΚΤΙΚ");
  // Equal flags mean that neither kind was named or that both were, and neither case decides the
  // type.
  if (theory == practice) return {};
  return theory ? TYPE_THEORY : TYPE_PRACTICE;
}

namespace {

// What the user does when the reading gives nothing: the same as for an unreadable scan.
constexpr const char* BY_HAND = " Δώστε το επώνυμο και το Α.Φ.Μ. χειροκίνητα.";

// The reason must be a phrase that completes the Greek sentence, without its own full stop;
// BY_HAND brings its own leading blank.
std::string stopped_line(const std::string& reason) {
  std::string line = "Η ανάγνωση του PDF σταμάτησε: ";
  line += reason;
  line += '.';
  line += BY_HAND;
  return line;
}

// "1 MB", "64 KB", "100 byte": a bound as the user reads it.
std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kb = 1024;
  // A larger unit is used only when it divides the bound exactly, so no figure is rounded: 1572864
  // bytes read as "1536 KB", and 1536 bytes as "1536 byte".
  if (bytes >= kb * kb && bytes % (kb * kb) == 0) return std::to_string(bytes / (kb * kb)) + " MB";
  if (bytes >= kb && bytes % kb == 0) return std::to_string(bytes / kb) + " KB";
  return std::to_string(bytes) + " byte";
}

// "120 δευτερολέπτων", "0,5 δευτερολέπτων".
std::string seconds_text(std::chrono::milliseconds duration) {
  const long long ms = duration.count();
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    text += ',';
    // Tenths are cut, not rounded: 2250 ms has a remainder of 250, which gives "2,2". Whole
    // seconds get no decimal part.
    text += std::to_string((ms % 1000) / 100);
  }
  text += ms == 1000 ? " δευτερολέπτου" : " δευτερολέπτων";
  return text;
}

// The reading itself, shared by both in-process overloads. A null document stands for a PDF that
// could not be opened: its text counts as empty, and the result is an empty reading rather than an
// exception.
DeclarationReading read_document(const poppler::document* document, const StatusCallback& status,
                                 const OcrSettings& ocr_settings, const ReadingLimits& limits) {
  detail::EmbeddedText embedded;
  if (document) {
    embedded = detail::read_embedded_text(*document, limits.max_pages, limits.max_text_bytes);
    if (embedded.page_count > limits.max_pages && status) {
      std::string line = "Το PDF έχει ";
      line += std::to_string(embedded.page_count);
      // A limit of one page needs the singular Greek wording; other limits put their number in the
      // plural sentence.
      if (limits.max_pages == 1) {
        line += " σελίδες· διαβάζεται μόνο η πρώτη.";
      } else {
        line += " σελίδες· διαβάζονται μόνο οι ";
        line += std::to_string(limits.max_pages);
        line += " πρώτες.";
      }
      status(line);
    }
    // Text past the bound ends the reading altogether: no part of it is searched and OCR is not
    // tried, whether or not a callback is there to be told.
    if (embedded.over_limit) {
      if (status)
        status(stopped_line("το κείμενό του ξεπερνά τα " + size_text(limits.max_text_bytes)));
      return {};
    }
  }
  const std::string& text = embedded.text;
  std::string surname = extract_surname_from_text(text);
  const std::string text_tax_id = extract_tax_id_from_text(text);
  // The surname alone decides whether the embedded text is good enough. A tax number without a
  // surname still leads to OCR, while a surname without a tax number is returned as it is.
  if (!surname.empty())
    return {{surname, text_tax_id, SOURCE_PDF_TEXT}, guess_declaration_type(text)};

  if (status) status("Το PDF δεν έχει αναγνώσιμο κείμενο. Εκτέλεση τοπικού ελληνικού OCR…");
  // Tested after the status line, so a PDF that did not open reports that line too before the
  // empty reading is returned.
  if (!document) return {};
  OcrSettings bounded = ocr_settings;
  // The tighter of the two page bounds wins: six OCR pages under a limit of three become three.
  // The copy leaves the caller's settings untouched.
  bounded.max_pages = std::min(bounded.max_pages, limits.max_pages);
  const std::string ocr_text = detail::read_with_ocr(*document, status, bounded);
  std::string tax_id = extract_tax_id_from_text(ocr_text);
  // What OCR reads takes precedence, and the embedded text fills in only what OCR left empty; the
  // type below follows the same rule.
  if (tax_id.empty()) tax_id = text_tax_id;
  std::string type = guess_declaration_type(ocr_text);
  if (type.empty()) type = guess_declaration_type(text);
  return {
      {extract_surname_from_text(ocr_text), tax_id, ocr_text.empty() ? SOURCE_NONE : SOURCE_OCR},
      type};
}

// Name and value form a single argument, as in "--max-pages=3".
std::string number_argument(const char* name, std::uint64_t value) {
  std::string argument = name;
  argument += '=';
  argument += std::to_string(value);
  return argument;
}

// An empty path still gives an argument with nothing after the sign, such as "--tessdata=".
std::string path_argument(const char* name, const std::filesystem::path& value) {
  std::string argument = name;
  argument += '=';
  argument += value.string();
  return argument;
}

// Why the reader gave no answer, as the user reads it.
std::string failure_line(const detail::ReaderOutcome& outcome,
                         const std::optional<detail::ReaderFailure>& failure,
                         const std::filesystem::path& program, const ReadingLimits& limits) {
  using detail::ReaderEnd;
  // Ends that explain themselves return here, whatever failure the reader had reported. The last
  // four go on to that report; of these, no_file and unavailable are dealt with in
  // read_declaration before this function is called.
  switch (outcome.end) {
    case ReaderEnd::no_program: {
      std::string line = "Η ανάγνωση του PDF δεν έγινε: λείπει το πρόγραμμα ";
      line += program.filename().string();
      line += " από τον φάκελο ";
      line += program.parent_path().string();
      line += " (εγκαταστήστε ξανά το Velmora).";
      line += BY_HAND;
      return line;
    }
    case ReaderEnd::not_started: {
      std::string line = "Η ανάγνωση του PDF δεν έγινε: το πρόγραμμα ";
      line += program.filename().string();
      line += " δεν ξεκίνησε.";
      line += BY_HAND;
      return line;
    }
    case ReaderEnd::deadline:
      return stopped_line("δεν ολοκληρώθηκε μέσα σε " + seconds_text(limits.deadline));
    case ReaderEnd::cpu_limit:
      return stopped_line("ξεπέρασε το όριο χρόνου επεξεργαστή");
    case ReaderEnd::too_much_output:
      return stopped_line("το πρόγραμμα ανάγνωσης έδωσε υπερβολικά μεγάλη απάντηση");
    case ReaderEnd::killed:
    case ReaderEnd::exited:
    case ReaderEnd::no_file:
    case ReaderEnd::unavailable:
      break;
  }
  // A failure reported by the reader is more exact than the way it ended, so it is looked at
  // before the general line for a killed reader.
  if (failure && failure->kind == detail::FAILURE_FILE_SIZE)
    return stopped_line("το αρχείο είναι μεγαλύτερο από " + size_text(limits.max_file_bytes));
  if (failure && failure->kind == detail::FAILURE_MEMORY)
    return stopped_line("χρειάστηκε περισσότερη μνήμη από όση επιτρέπεται");
  if (failure && failure->kind == detail::FAILURE_PAGE && !failure->message.empty()) {
    std::string line = failure->message;
    line += BY_HAND;
    return line;
  }
  if (outcome.end == ReaderEnd::killed)
    return stopped_line(
        "το πρόγραμμα ανάγνωσης τερματίστηκε απρόσμενα (το αρχείο μάλλον είναι κατεστραμμένο)");
  return stopped_line("το πρόγραμμα ανάγνωσης δεν έδωσε αποτέλεσμα");
}

}  // namespace

DeclarationReading read_declaration_in_process(const std::filesystem::path& pdf_path,
                                               const StatusCallback& status,
                                               const OcrSettings& ocr_settings,
                                               const ReadingLimits& limits) {
  std::unique_ptr<poppler::document> document;
  try {
    // Whatever opening throws is dropped, leaving the document null for read_document to treat as
    // unreadable.
    document = detail::open_pdf(pdf_path);
  } catch (...) {
  }
  return read_document(document.get(), status, ocr_settings, limits);
}

DeclarationReading read_declaration_in_process(const std::string& pdf_bytes,
                                               const StatusCallback& status,
                                               const OcrSettings& ocr_settings,
                                               const ReadingLimits& limits) {
  std::unique_ptr<poppler::document> document;
  try {
    document = detail::open_pdf_data(pdf_bytes);
  } catch (const std::bad_alloc&) {
    // Running out of memory says nothing about the PDF, so it must reach the caller instead of
    // passing for an unreadable file.
    throw;
  } catch (...) {
  }
  return read_document(document.get(), status, ocr_settings, limits);
}

DeclarationReading read_declaration(const std::filesystem::path& pdf_path,
                                    const StatusCallback& status, const OcrSettings& ocr_settings,
                                    const ReadingLimits& limits) {
  if (ocr_settings.make_engine) {
    throw std::invalid_argument(
        "read_declaration: an OCR engine of this process needs "
        "read_declaration_in_process");
  }
  const std::filesystem::path program = limits.reader_program.empty()
                                            ? detail::running_program_folder() / PDF_READER_PROGRAM
                                            : limits.reader_program;
  // The reader has no environment of this program's: the folders it uses are found here.
  std::error_code no_temp;
  // The error_code form keeps a failed lookup from throwing; the path is then empty and is passed
  // on as such.
  const std::filesystem::path temp_parent = ocr_settings.temp_parent.empty()
                                                ? std::filesystem::temp_directory_path(no_temp)
                                                : ocr_settings.temp_parent;
  const std::filesystem::path tessdata =
      ocr_settings.tessdata_dir.empty() ? find_tessdata_dir() : ocr_settings.tessdata_dir;

  detail::ReaderLaunch launch;
  launch.program = program;
  launch.pdf = pdf_path;
  launch.deadline = limits.deadline;
  launch.max_line_bytes = detail::MAX_READER_LINE_BYTES;
  launch.max_output_bytes = detail::MAX_READER_ANSWER_BYTES;
  // Signed settings are raised to zero before the cast, since -1 would otherwise become
  // 18446744073709551615 and turn a tiny bound into a huge one.
  launch.arguments = {
      number_argument("--parent-pid", static_cast<std::uint64_t>(detail::current_process_id())),
      number_argument("--max-pages", static_cast<std::uint64_t>(std::max(limits.max_pages, 0))),
      number_argument("--max-text-bytes", limits.max_text_bytes),
      number_argument("--max-file-bytes", limits.max_file_bytes),
      number_argument("--max-address-space", limits.max_address_space),
      number_argument("--max-cpu-seconds",
                      static_cast<std::uint64_t>(std::max(limits.max_cpu_seconds, 0))),
      number_argument("--ocr-pages",
                      static_cast<std::uint64_t>(std::max(ocr_settings.max_pages, 0))),
      number_argument("--ocr-max-page-pixels",
                      static_cast<std::uint64_t>(std::max(ocr_settings.max_page_pixels, 0LL))),
      "--ocr-languages=" + ocr_settings.languages,
      path_argument("--tessdata", tessdata),
      path_argument("--temp-parent", temp_parent),
  };

  std::optional<DeclarationReading> result;
  std::optional<detail::ReaderFailure> failure;
  bool garbled = false;
  const detail::ReaderOutcome outcome = detail::run_reader(launch, [&](const std::string& line) {
    std::optional<detail::ReaderMessage> message = detail::parse_reader_message(line);
    // A result or failure has to be the last message. A line that cannot be parsed, or one that
    // follows the answer, marks the output as garbled, and a result already held is then not
    // returned: a result followed by a status line ends in failure_line.
    if (!message || result || failure) {
      garbled = true;
    } else if (message->status) {
      if (status) status(*message->status);
    } else if (message->result) {
      result = std::move(message->result);
    } else {
      // A parsed message that is neither status nor result is taken as the failure.
      failure = std::move(message->failure);
    }
  });
  if (outcome.end == detail::ReaderEnd::unavailable) {
    return read_declaration_in_process(pdf_path, status, ocr_settings, limits);
  }
  if (outcome.end == detail::ReaderEnd::no_file) {
    // Nothing to read: the same lines and identity as for an unreadable file, with no reader.
    return read_declaration_in_process(std::string(), status, ocr_settings, limits);
  }
  // A whole answer stands, however the reader ended after giving it (a sanitizer build's leak
  // report makes it exit with an error).
  if (result && !garbled && outcome.end != detail::ReaderEnd::too_much_output) return *result;
  if (status) status(failure_line(outcome, failure, program, limits));
  return {};
}

}  // namespace velmora::pdf_identity
