// The certified PDF: the uploaded declaration, untouched, with a certification page appended.
// cairo draws the page (Greek text with an embedded font, so text extraction still works) and
// qpdf merges it into the original document.

#include <cairo-pdf.h>
#include <cairo.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <sstream>
#include <stdexcept>

#include "simulator/simulator.h"

namespace velmora::simulator {
namespace {

// Receives the finished PDF from cairo piece by piece. The closure is the std::string that
// certificate_page passes in, so the pieces must be appended in the order they arrive.
cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// The surface keeps a pointer to the local string and writes into it, so the string has to outlive
// the surface. It is complete only once the surface is finished.
std::string certificate_page(const std::string& text) {
  constexpr double WIDTH = 595.0, HEIGHT = 842.0;  // A4 in points
  std::string out;
  cairo_surface_t* surface =
      cairo_pdf_surface_create_for_stream(append_to_string, &out, WIDTH, HEIGHT);
  cairo_t* cr = cairo_create(surface);

  cairo_set_source_rgb(cr, 0.05, 0.45, 0.25);
  cairo_set_line_width(cr, 3);
  cairo_rectangle(cr, 40, 40, WIDTH - 80, HEIGHT - 80);
  cairo_stroke(cr);

  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 20);
  cairo_move_to(cr, 70, 110);
  cairo_show_text(cr, "Ψηφιακή Βεβαίωση Εγγράφου");

  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 10);
  double y = 150;
  std::istringstream lines(text);
  // Baselines start at 150 and step by 16 while below 772, so at most 39 lines are drawn, the last
  // at 758. Further lines are dropped, and a long line is not wrapped.
  for (std::string line; std::getline(lines, line) && y < HEIGHT - 70; y += 16) {
    cairo_move_to(cr, 70, y);
    cairo_show_text(cr, line.c_str());
  }
  cairo_show_page(cr);
  cairo_destroy(cr);
  // Finishing flushes the rest of the PDF through the callback. The status is read afterwards, so
  // that it covers those last writes, and before the surface reference is given up.
  cairo_surface_finish(surface);
  cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error("cairo could not draw the certification page");
  return out;
}

}  // namespace

std::string certify_pdf(const std::string& pdf, const std::string& certificate_text) {
  if (pdf.rfind("%PDF-", 0) != 0) throw std::runtime_error("not a PDF");
  // Declared outside the try block because qpdf reads from this memory without copying it: the
  // string must live longer than the QPDF object opened on it below.
  std::string page_pdf = certificate_page(certificate_text);
  try {
    QPDF original;
    original.setSuppressWarnings(true);
    original.processMemoryFile("declaration.pdf", pdf.data(), pdf.size());
    QPDF certificate;
    certificate.setSuppressWarnings(true);
    certificate.processMemoryFile("certificate.pdf", page_pdf.data(), page_pdf.size());

    QPDFPageDocumentHelper original_pages(original);
    if (original_pages.getAllPages().empty()) throw std::runtime_error("the PDF has no pages");
    // The second argument false means "append at the end", so the certificate follows the pages of
    // the declaration.
    for (auto& page : QPDFPageDocumentHelper(certificate).getAllPages())
      original_pages.addPage(page, false);  // copied across documents by qpdf

    QPDFWriter writer(original);
    writer.setOutputMemory();
    writer.setStaticID(false);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
  } catch (const std::runtime_error&) {
    // Passes the page-count message above on unchanged, and also qpdf's own QPDFExc, which derives
    // from runtime_error. Only other standard exceptions get the prefix below.
    throw;
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("the PDF cannot be read: ") + e.what());
  }
}

}  // namespace velmora::simulator
