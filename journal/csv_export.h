// The journal's rows as a CSV file for a spreadsheet.
#pragma once

#include <span>
#include <string>

#include "journal/journal.h"

namespace velmora::journal {

enum class CsvTimes { local, utc };

// UTF-8 with a byte-order mark (so spreadsheets read the Greek right), RFC 4180 quoting,
// CRLF line ends, a header line of Greek column names, one line per run in the given order.
// Times are "YYYY-MM-DD HH:MM:SS", local time unless asked for UTC. A cell that a spreadsheet
// would take for a formula (it begins with =, +, -, @, a tab or a carriage return) is
// written with a leading apostrophe, so that opening the file never runs anything.
std::string export_csv(std::span<const RunRecord> runs, CsvTimes times = CsvTimes::local);

}  // namespace velmora::journal
