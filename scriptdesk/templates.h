// The ready-made script text the wizard writes into its memo: the header of
// a new control file and one template per task of its task list. Each
// function returns memo lines (an empty string is an empty memo line) and
// takes every changing input as an argument, so the texts are fixed here
// and nowhere else.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace wizard {

using TLines = std::vector<std::string>;

// The addresses the templates point the user to. There is no public page
// for them yet, so they are neutral placeholders.
inline constexpr std::string_view kQrReaderPrefix = "https://example.org/qr?text=";
inline constexpr std::string_view kOcrHelpAddress = "https://example.org/help/ocr";
inline constexpr std::string_view kDotMatrixHelpAddress = "https://example.org/help/dotmatrix";

// The field name a field-value QR code reads when no field was chosen: the
// host puts the configured field's own name there at run time.
inline constexpr std::string_view kUnchosenQrField = "{_iname}";

// A statement followed by a comment on the same line: the statement padded
// with blanks to 30 characters (none when it is that long already).
std::string PadStatement(std::string_view statement, std::string_view comment);

// "ddd dd-mmm-yyyy hh:nn:ss" with English day and month names.
std::string WizardDate(const std::tm& when);

// The header of a new control file for the configured field `field`.
TLines NewFileHeader(const std::string& field, const std::string& date);

// QR code from a literal string, shown at the configured field.
TLines LiteralQrTemplate(const std::string& field);
// QR code from the value of `chosen` (empty: the field being filled),
// shown at the configured field.
TLines FieldQrTemplate(const std::string& chosen, const std::string& field);
// `field` below is the chosen field, or the configured one when the choice
// was cancelled.
TLines TextCaptionTemplate(const std::string& field);
// The list variable is named after the memo's line count before the append,
// so two text columns in one file never share a list.
TLines TextColumnTemplate(const std::string& field, size_t memoLines);
TLines ResourceTemplate(const std::string& field, const std::string& file);
// A filled box (brush) or a filled button over the field.
TLines FilledShapeTemplate(const std::string& field, bool button);
// OCR of the selected fields into a text layer under the page.
TLines OcrPdfTemplate(const std::vector<std::string>& fields);
// OCR of the selected fields into their own values.
TLines OcrFieldTemplate(const std::vector<std::string>& fields);
// Dot-matrix recognition of every field with the pattern database `database`.
TLines DotMatrixTemplate(const std::string& database);
// The dot-matrix template declares a function, so a memo gets it only once.
bool HasDotMatrixFunction(const TLines& memo);

// Empty when `fileLines` (the chosen file's lines) are a dot-matrix pattern
// database, whose first line is "HEADER"; otherwise the message telling the
// user so. An empty file is no database.
std::string DotMatrixDatabaseProblem(const std::string& path, const TLines& fileLines);

struct TSqlField {
  std::string name;
  bool graphic = false;  // stored as a BLOB picture, else as TEXT
};
// Creates the table when missing, inserts the text fields' values and
// stores each graphic field as a BLOB.
TLines SqlTemplate(const std::string& database, const std::string& table,
                   const std::vector<TSqlField>& fields);

// The name proposed for a new control file beside the document: its path
// without the extension, "_", the smallest free number from 0 and ".qv3".
std::string ProposeControlFileName(const std::string& documentPath,
                                   const std::function<bool(const std::string&)>& exists);

}  // namespace wizard
