// The wizard's SQL table template, as it writes it for a graphic field A and
// text fields B and C, run by the host on a document with those fields.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "tests/sql/sqltestsupport.h"

namespace {

// The template's L and LX lists hold the statement lines; the INSERT's two values are appended to
// LX later through quote, so the apostrophes and double quotes in the field values reach the table
// intact.
const char* const kTemplate =
    "// Form an EXEC command to first create table\n"
    "L:=[\n"
    "%  CREATE TABLE FORMS (\n"
    "%    __ID INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "%    _A BLOB,\n"
    "%    _B TEXT,\n"
    "%    _C TEXT);\n"
    "];\n"
    "\n"
    "db:=sql('TEST.SQLITE');\n"
    "\n"
    "// Create new database if table FORMS does not exist\n"
    "if not sql_tableexists(db,'FORMS') then\n"
    "begin\n"
    "  if sql_exec(db,l) then writeln('Created new database/table') else\n"
    "  begin\n"
    "    writeln('?Failed to create database/table');\n"
    "    halt(1);\n"
    "  end;\n"
    "end;\n"
    "\n"
    "// Form an EXEC command to import text fields\n"
    "LX:=[\n"
    "%  INSERT INTO FORMS (\n"
    "%    _B,\n"
    "%    _C) VALUES (\n"
    "];\n"
    "\n"
    "// Add actual values as quoted strings\n"
    "list_add(LX,quote(fieldvalue(\"B\"))+\",\");\n"
    "list_add(LX,quote(fieldvalue(\"C\"))+\");\");\n"
    "\n"
    "if not sql_exec(db,lx) then writeln(\"?EXEC failed\");\n"
    "\n"
    "// Add graphic as SQL BLOB\n"
    "fn:=writetiff(\"A\",\"\");\n"
    "sql_blob(db,\"FORMS\",\"_A\",fn);\n"
    "deletefile(fn);\n"
    "\n";

// b and c are placed in the JSON text without escaping, so callers pass them already escaped; the
// STORE field's config names store.qv3, the template that the test writes into the folder.
std::string Document(const std::string& b, const std::string& c) {
  return "{\"pages\": [{\"width\": 5100, \"height\": 6600}],\n"
         " \"fields\": [\n"
         "  {\"name\": \"A\", \"rect\": [600, 600, 1800, 1200]},\n"
         "  {\"name\": \"B\", \"rect\": [600, 1300, 1800, 1500], \"value\": \"" + b + "\"},\n"
         "  {\"name\": \"C\", \"rect\": [600, 1600, 1800, 1800], \"value\": \"" + c + "\"},\n"
         "  {\"name\": \"STORE\", \"rect\": [600, 2000, 1800, 2200], \"plugin\": \"evaluate.LMP\",\n"
         "   \"config\": \"FLAGS: 10EXPR: ^store.qv3\"}]}\n";
}

TEST(WizardTemplate, TheHostStoresEachDocumentsTextFieldsAsARow) {
  TPrivateFolders folders;
  WriteWholeFile(folders.root() + "/store.qv3", kTemplate);
  // The first value has an apostrophe, an ampersand and a two-byte UTF-8 character; the second has
  // doubled apostrophes and an escaped double quote that the JSON reading turns into a plain one.
  WriteWholeFile(folders.root() + "/one.json", Document("D'Arcy & S\xC3\xB6hne", "first"));
  WriteWholeFile(folders.root() + "/two.json", Document("plain", "it''s \\\"second\\\""));
  const std::string lumeta = std::string(QV3_BIN_DIR) + "/lumeta";
  // Both runs use the same private folder, so the second document finds the table that the first
  // created. The script's writeln lines are looked for in the child's standard error.
  const TChildRun one = RunChild({lumeta, "run", folders.root() + "/one.json"}, folders.root());
  EXPECT_EQ(one.exitCode, 0) << one.err;
  EXPECT_NE(one.err.find("Created new database/table"), std::string::npos) << one.err;
  const TChildRun two = RunChild({lumeta, "run", folders.root() + "/two.json"}, folders.root());
  EXPECT_EQ(two.exitCode, 0) << two.err;
  EXPECT_EQ(two.err.find("Created new database/table"), std::string::npos) << two.err;
  EXPECT_EQ(two.err.find("?EXEC failed"), std::string::npos) << two.err;

  sqlite3* db = nullptr;
  // The database is opened read-only in the folder where the service keeps its files, so this
  // check cannot change the rows.
  ASSERT_EQ(sqlite3_open_v2((folders.DataFolder() + "TEST.SQLITE").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  // The service may still be closing the connection of the client that ended.
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT __ID, _B, _C, typeof(_A) FROM FORMS ORDER BY __ID", -1, &s, nullptr),
            SQLITE_OK);
  std::vector<std::string> rows;
  while (sqlite3_step(s) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < 4; ++i) {
      const unsigned char* t = sqlite3_column_text(s, i);
      // A NULL column has no text, so it shows as NULL.
      row += std::string(t ? reinterpret_cast<const char*>(t) : "NULL") + "|";
    }
    rows.push_back(row);
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  // The graphic is stored in the row just inserted when the host writes the
  // field's image; until then nothing lands in _A, and no extra row either.
  ASSERT_EQ(rows.size(), 2u);
  // The search starts at size-2 to skip the final bar. For "1|x|first|blob|" it finds the bar
  // before "blob", which leaves "1|x|first|".
  EXPECT_EQ(rows[0].substr(0, rows[0].rfind('|', rows[0].size() - 2) + 1),
            "1|D'Arcy & S\xC3\xB6hne|first|");
  EXPECT_EQ(rows[1].substr(0, rows[1].rfind('|', rows[1].size() - 2) + 1), "2|plain|it''s \"second\"|");
  for (const std::string& row : rows) {
    // The last column, typeof(_A), together with its bar: either the graphic arrived or the column
    // stayed NULL.
    const std::string kind = row.substr(row.rfind('|', row.size() - 2) + 1);
    EXPECT_TRUE(kind == "null|" || kind == "blob|") << row;
  }
}

}  // namespace
