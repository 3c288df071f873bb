// Writes the seed corpora of the fuzz targets, one folder per target, from inputs made here:
// declaration texts, records, sealed blobs, WebDriver replies, Marionette streams and small
// PDFs. Nothing is downloaded; the seeds only give the fuzzer a start in each format.
//   make_fuzz_seeds <output folder>
#include <cairo-pdf.h>
#include <cairo.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "credentials/record.h"
#include "credentials/sealed_blob.h"
#include "fuzz/fuzz_key.h"
#include "webdriver/marionette_transport.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The seed folder of one fuzz target. Seeds are named by a counter in the order they are added, so
// a seed inserted in the middle renames the ones after it.
class Corpus {
 public:
  Corpus(const fs::path& root, const std::string& target) : folder_(root / target) {
    // Empties the folder first, so that seeds of an earlier run that are no longer made do not
    // linger. Whatever else was put in there by hand goes too.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void add(const std::string& bytes) {
    // Room for "seed-", the ten digits of the largest int and the closing NUL. The first name is
    // seed-000.
    char name[16];
    std::snprintf(name, sizeof name, "seed-%03d", next_++);
    std::ofstream(folder_ / name, std::ios::binary) << bytes;
  }
  const fs::path& folder() const { return folder_; }

 private:
  fs::path folder_;
  int next_ = 0;
};

// Copies by range, not as a C string, so NUL bytes inside a record or blob survive.
std::string text_of(const velmora::credentials::SecretBytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// ---- Identity rules: the shapes of real declarations and of the awkward texts around them.

void text_rules(const fs::path& root) {
  Corpus c(root, "text_rules_fuzzer");
  // A run of blanks far longer than the spacing in the ordinary texts, put between labels and
  // values and inside otherwise empty lines.
  const std::string gap(300, ' ');
  // The elements are std::string, not const char*, because one text holds a NUL in its middle and
  // others are joined at run time.
  for (const std::string& text : std::vector<std::string>{
           "ΥΠΕΥΘΥΝΗ ΔΗΛΩΣΗ\n(άρθρο 8 Ν.1599/1986)\n\nΕΠΩΝΥΜΟ ΥΠΟΨΗΦΙΟΥ: ΠΑΠΑΔΌΠΟΥΛΟΣ      "
           "ΟΝΟΜΑ: ΓΕΏΡΓΙΟΣ\nΌνομα πατέρα: ΙΩΑΝΝΗΣ   Όνομα μητέρας: ΜΑΡΙΑ\nΑ.Φ.Μ.: 123 456 789    "
           "ΑΔΤ: ΑΚ 123456\n",
           "Επώνυμο: Παπαδόπουλος\nΌνομα: Γιώργος\nΑΦΜ 045123987",
           "ΕΠΩΝΥΜΟ:\nΟΙΚΟΝΟΜΟΥ\nΟΝΟΜΑ: ΕΛΕΝΗ\nΑ.Φ.Μ.:\n998.877.665",
           "ΕΠΩΝΥΜΟ:              ΒΛΑΧΟΥ-ΜΑΚΡΗ                    ΟΝΟΜΑ:    ΕΙΡΗΝΗ\n"
           "Α. Φ. Μ.: 045-123-987",
           "Δήλωση\nΥΠΟΨΗΦΙΟΣ: ΠΑΠΑΔΟΠΟΥΛΟΣ ΓΕΩΡΓΙΟΣ | Α.Φ.Μ. 123456789",
           "ΕΠΩΝΥΜΟ: ΝΤ'ΑΛΕΣΙΟ Ο’ΝΙΛ ΟΝΟΜΑ ΠΑΤΕΡΑ: Χ\nΗμερ. Γέννησης: 01/02/2000 e-mail: a@b.gr",
           "ΕΠΩΝΥΜΟ: ________ ΟΝΟΜΑ: ________\nΥΠΟΨΗΦΙΟΣ: ΠΑΠΑΣ",
           "ΕΠΩΝΥΜΟ:\x1cΠΑΠΑΣ\x1cΟΝΟΜΑ: ΓΙΑΝΝΗΣ\r\n\r\nΑ.Φ.Μ.:\u00a0123\u00a0456\u00a0789",
           std::string("ΕΠΩΝΥΜΟ: ΠΑΠΑ\0ΣΤΕΡΓΙΟΥ\n", 30),
           "ΕΠΩΝΥΜΟ: Ἡλιόπουλος Σα\u00b5αρᾶς ΟΙ΄ΚΟΝΟΜΟΥ\nΑ.Φ.Μ.; 123 456 789",
           "ΕΠΩΝΥΜΟ: ΠΑΠΑΔΟΠΟΥΛΟΣ" + gap + "ΓΕΩΡΓΙΟΣ\n",
           "ΥΠΟΨΗΦΙΟΣ: 12" + gap + "ΠΑΠΑΣ\nΑ.Φ.Μ.:" + gap + "123456789",
           "Στοιχεία" + gap + "\n" + gap + "\nΥΠΟΨΗΦΙΟΣ:" + std::string(250, '\n') + " Χ\n",
           "ΕΠΩΝΥΜΟ: Χ" + std::string(250, '\r') + "Ψ\n\n" + std::string(250, '.') + "Α.Φ.Μ.",
       }) {
    c.add(text);
  }
}

// ---- The credential record and the sealed file.

void credential_record(const fs::path& root) {
  using velmora::credentials::encode_record;
  Corpus c(root, "credential_record_fuzzer");
  c.add(text_of(encode_record("Γιώργος", "κωδ\"ικός\\")));
  // The explicit length of 6 keeps the NUL after "a" and all that follows it; a plain literal
  // would end there.
  c.add(text_of(encode_record("user", std::string("a\0b\x1f\n\t", 6))));
  c.add(text_of(encode_record("", "")));
  for (const char* text : {
           R"({"password": "p", "extra": [1, {"x": null}], "username": "u", "version": 1.0})",
           R"({"version": 1, "username": "\u0393\u03b9\u03ce\ud83d\ude00", "password": "x"})",
           R"({"version": 2, "username": "u", "password": "p"})",
           R"({"version": 1, "username": 7, "password": "p"})",
           "\xEF\xBB\xBF{\"version\": 1, \"username\": \"u\", \"password\": \"p\"}",
           R"([{"version": 1}])",
       }) {
    c.add(text);
  }
}

void sealed_blob(const fs::path& root) {
  using namespace velmora::credentials;
  Corpus c(root, "sealed_blob_fuzzer");
  const std::span<const std::uint8_t> key(velmora::fuzz::FUZZ_KEY);
  // Non-ASCII text, an empty password, and a quote in the user name beside a password of 200
  // bytes.
  for (const auto& [user, password] : std::vector<std::pair<std::string, std::string>>{
           {"Γιώργος", "μυστικό"}, {"u", ""}, {"a\"b", std::string(200, 'x')}}) {
    const SecretBytes record = encode_record(user, password);
    const std::vector<std::uint8_t> blob = seal_blob(key, record);
    c.add(std::string(blob.begin(), blob.end()));
  }
  // Sealed like the others but holding no record, so the seal and its contents can be told apart
  // as causes of a refusal.
  const std::string not_a_record = "not a record";
  const auto odd = seal_blob(
      key, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(not_a_record.data()),
                                         not_a_record.size()));
  c.add(std::string(odd.begin(), odd.end()));
  c.add("VLMC\x01");
  c.add("");
}

// ---- The DevTools pipe: one turn (up to a double NUL) for each command the client sends.

void devtools(const fs::path& root) {
  Corpus c(root, "devtools_fuzzer");
  // Built by count, since a string made from the literal "\0" would be empty.
  const std::string nul(1, '\0');
  const auto message = [&](const json& m) { return m.dump() + nul; };
  // Leaves sessionId out when no session is given, as in the replies to ids 1, 2 and 6 below,
  // which belong to the browser and not to a page.
  const auto reply = [&](int id, const json& result, const std::string& session = {}) {
    json m = {{"id", id}, {"result", result}};
    if (!session.empty()) m["sessionId"] = session;
    return message(m);
  };
  const std::string turn_end = nul;  // a turn ends at its last message's NUL and one more
  const json targets = {{"targetInfos", json::array({{{"targetId", "T"}, {"type", "page"}}})}};
  const json tree = {{"frameTree", {{"frame", {{"id", "F"}, {"url", "http://127.0.0.1/"}}}}}};
  // The ids tie the messages together: "S" is the session that reply 2 hands out, and "F" is the
  // frame named in the tree of reply 3.
  const json context = {{"method", "Runtime.executionContextCreated"},
                        {"sessionId", "S"},
                        {"params", {{"context", {{"id", 3}, {"auxData", {{"isDefault", true},
                                                                          {"frameId", "F"}}}}}}}};
  // Six turns that answer ids 1 to 6; the fifth also carries the context event, ahead of its
  // reply. Seeds that begin with this go on at id 7, so if the client sends more or fewer commands
  // at start-up, every id here has to move with it.
  const std::string start = reply(1, targets) + turn_end + reply(2, {{"sessionId", "S"}}) +
                            turn_end + reply(3, tree, "S") + turn_end + reply(4, json::object(), "S") +
                            turn_end + message(context) + reply(5, json::object(), "S") + turn_end +
                            reply(6, {{"product", "Chrome/156"}}) + turn_end;
  const std::string found = R"({"ok": [{"element-6066-11e4-a52e-4f735466cecf": "v0123456789abcdef.1"}]})";
  // Answers ids 7 to 11: a frame tree, a found element, a plain value, a script error and an empty
  // result. The last turn needs no turn_end, because it runs to the end of the input.
  c.add(start + reply(7, tree, "S") + turn_end +
        reply(8, {{"result", {{"type", "object"}, {"value", json::parse(found)}}}}, "S") + turn_end +
        reply(9, {{"result", {{"type", "object"}, {"value", {{"ok", 1}}}}}}, "S") + turn_end +
        reply(10, {{"result", {{"value", {{"error", "stale element reference"}, {"message", "x"}}}}}},
              "S") +
        turn_end + reply(11, json::object()));
  // The seventh turn holds two events and no reply to id 7; the turn after it answers id 8 with a
  // protocol error.
  c.add(start + message({{"method", "Page.frameStartedLoading"}, {"sessionId", "S"},
                         {"params", {{"frameId", "F"}}}}) +
        message({{"method", "Page.javascriptDialogOpening"}, {"sessionId", "S"},
                 {"params", {{"type", "alert"}, {"message", "Γεια"}}}}) +
        turn_end + message({{"id", 8}, {"error", {{"code", -32000}, {"message", "Execution context was destroyed."}}}}));
  c.add(start + message({{"method", "Target.detachedFromTarget"}, {"params", {{"sessionId", "S"}}}}));
  // The second message is complete as a frame, with its NUL, but its JSON breaks off after a key.
  c.add(reply(1, targets) + turn_end + "{\"id\": 2, \"result\"" + nul);
  // Splits into two turns of one NUL each: the first two bytes form the separator, the first of
  // them is kept, and the third byte is left as the last turn. Both are empty messages.
  c.add(std::string(3, '\0'));
  c.add("");
}

// ---- Marionette: the greeting, then replies to the harness's commands (ids 1 to 5).

void marionette(const fs::path& root) {
  using velmora::webdriver::MarionetteTransport;
  Corpus c(root, "marionette_fuzzer");
  const std::string greeting =
      MarionetteTransport::frame({{"applicationType", "gecko"}, {"marionetteProtocol", 3}});
  // A reply is the array [1, id, error, result]; the calls below set either error or result and
  // pass null for the other.
  const auto reply = [](int id, const json& error, const json& result) {
    return MarionetteTransport::frame(json::array({1, id, error, result}));
  };
  const json session = {
      {"sessionId", "s1"},
      {"capabilities",
       {{"browserName", "firefox"},
        {"timeouts", {{"implicit", 0}, {"pageLoad", 300000}, {"script", nullptr}}}}}};
  const std::string element = R"({"value": {"element-6066-11e4-a52e-4f735466cecf": "e1"}})";
  // A whole session that goes well. The results follow the order of the harness's commands: new
  // session, address, find, script, quit.
  c.add(greeting + reply(1, nullptr, session) + reply(2, nullptr, {{"value", "https://x/"}}) +
        reply(3, nullptr, json::parse(element)) + reply(4, nullptr, {{"value", 1}}) +
        reply(5, nullptr, {{"cause", "shutdown"}}));
  // Before the reply to id 2 come a message that is not a reply and a reply to an id that was
  // never sent. Id 3 then gets an error, and id 4 gets no answer before the stream ends.
  c.add(greeting + reply(1, nullptr, session) +
        MarionetteTransport::frame(json::array({2, "WebDriver:Event", {{"x", 1}}})) +
        reply(7, nullptr, {{"value", "late"}}) + reply(2, nullptr, {{"value", "https://y/"}}) +
        reply(3, {{"error", "no such element"}, {"message", "none"}}, nullptr) +
        reply(-1, {{"error", "unknown command"}, {"message", "?"}}, nullptr));
  // The last prefix promises 99999 bytes and four follow, so the stream ends inside a frame.
  c.add(greeting + "12:[1,1,null,{}]" + "99999:[1,2");
  c.add(greeting + "x:[]");
  // A well-formed greeting that names protocol 2, where the other seeds name 3.
  c.add(MarionetteTransport::frame({{"applicationType", "gecko"}, {"marionetteProtocol", 2}}));
  c.add("0:");
}

// ---- PDFs: a text declaration drawn by cairo, and hand-written files with plain streams that
// the fuzzer can reach into (sizes, page trees, fonts, inline images).

void text_declaration_pdf(const fs::path& file) {
  // The size is in points: 595 by 842 is an A4 page.
  cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), 595, 842);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 11);
  double y = 80;
  for (const char* line : {"ΥΠΕΥΘΥΝΗ ΔΗΛΩΣΗ", "ΕΠΩΝΥΜΟ ΥΠΟΨΗΦΙΟΥ: ΠΑΠΑΔΟΠΟΥΛΟΣ   ΟΝΟΜΑ: ΓΕΩΡΓΙΟΣ",
                           "Α.Φ.Μ.: 123 456 783"}) {
    cairo_move_to(cr, 56, y);
    cairo_show_text(cr, line);
    y += 20;
  }
  cairo_show_page(cr);
  cairo_destroy(cr);
  // Finishing the surface writes out the rest of the PDF; the file is not complete before this.
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
}

// Builds a PDF whose object numbers are the positions in the vector plus one. The first element
// must be the catalog, because the trailer names object 1 as the root.
std::string raw_pdf(const std::vector<std::string>& objects) {
  std::ostringstream out;
  out << "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is written, as the table must point at its first byte. The header
    // line is 9 bytes long, so object 1 starts at offset 9.
    offsets.push_back(static_cast<std::size_t>(out.tellp()));
    out << (i + 1) << " 0 obj\n" << objects[i] << "\nendobj\n";
  }
  const auto xref = static_cast<std::size_t>(out.tellp());
  out << "xref\n0 " << objects.size() + 1 << "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    // A cross-reference entry is exactly 20 bytes, here with one more for the NUL. Offset 9 gives
    // "0000000009 00000 n", a space and a line feed.
    char line[21];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out << line;
  }
  out << "trailer\n<< /Size " << objects.size() + 1 << " /Root 1 0 R >>\nstartxref\n"
      << xref << "\n%%EOF\n";
  return out.str();
}

// Length counts the data alone, without the line feed before endstream, so it stays right when the
// data is binary.
std::string stream(const std::string& dictionary, const std::string& data) {
  return "<< " + dictionary + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

void pdf(const fs::path& root) {
  Corpus c(root, "pdf_fuzzer");
  // Cairo writes this file itself, under its own name, so it takes no number. The Corpus must
  // exist by then, as its constructor makes the folder.
  text_declaration_pdf(c.folder() / "seed-cairo.pdf");
  const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  // The object numbers written here (pages 2, font 3, contents 4, image 5) depend on the order of
  // the list in one_page; change both together.
  const auto page = [](const std::string& box, const std::string& extra) {
    return "<< /Type /Page /Parent 2 0 R /MediaBox [" + box +
           "] /Contents 4 0 R /Resources << /Font << /F1 3 0 R >> /XObject << /Im1 5 0 R >> >> " +
           extra + " >>";
  };
  const std::string text =
      "BT /F1 12 Tf 56 780 Td (EPONYMO: PAPADOPOULOS    ONOMA: GEORGIOS) Tj 0 -20 Td "
      "(A.F.M.: 123 456 783) Tj ET q 100 0 0 100 56 600 cm /Im1 Do Q";
  std::string pixels;
  // One byte for each pixel of the 16 by 16 grey image. As 37 is odd, the 256 bytes are all
  // different: pixel 6 is 222, and pixel 7 is 259, which wraps to 3.
  for (int i = 0; i < 16 * 16; ++i) pixels += static_cast<char>((i * 37) & 0xff);
  const std::string image = stream(
      "/Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceGray "
      "/BitsPerComponent 8",
      pixels);
  const auto one_page = [&](const std::string& box, const std::string& extra) {
    return raw_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                    "<< /Type /Pages /Count 1 /Kids [6 0 R] >>", font, stream("", text), image,
                    page(box, extra)});
  };
  c.add(one_page("0 0 595 842", ""));
  c.add(one_page("0 0 842 595", "/Rotate 90 /CropBox [10 10 500 500]"));
  // With a user unit of 10, the 14400 units of each side make 144000 points, or 2000 inches.
  c.add(one_page("0 0 14400 14400", "/UserUnit 10"));
  // PDF numbers have no exponent form, so the box is malformed as well as extreme.
  c.add(one_page("0 0 1e9 1", ""));
  // The page count says two while the list of pages is empty.
  c.add(raw_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 2 /Kids [] >>"}));
  // Has neither a cross-reference table nor a page tree, so a reader must search for the objects
  // itself.
  c.add("%PDF-1.7\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n");
}

}  // namespace

// Each call below rebuilds one subfolder and uses nothing from the others, so their order is free.
// A folder that cannot be emptied or created throws, and nothing here catches it, so the run ends
// there.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_fuzz_seeds <output folder>\n";
    return 2;
  }
  const fs::path root(argv[1]);
  text_rules(root);
  credential_record(root);
  sealed_blob(root);
  devtools(root);
  marionette(root);
  pdf(root);
  return 0;
}
