// The SQL built-ins and PIPE against an in-test server: the request texts
// byte for byte, the reading of reply fields and elements, and what a
// script gets when no server answers.
#include <gtest/gtest.h>

#include "common/pipes/pipeclient.h"
#include "tests/sql/sqltestsupport.h"
#include "tests/support/enginetest.h"

namespace {

// Prints a list's elements as "a|b|c|".
const char* const kShow = "for i:=0 to pred(length(r)) do write(list_strings(r,i),'|'); writeln('');\n";

class SqlClient : public ::testing::Test {
 protected:
  TPrivateFolders folders_;
};

TEST_F(SqlClient, RequestsAreSentFieldByField) {
  TFakePipeServer server("SQLServer");
  TRecordingDialogs dialogs(false);
  server.Reply("$00000001$000000FF");  // SQL: handle 255
  server.Reply("$00000001");           // SQL_EXEC
  server.Reply("$00000000");           // SQL_TABLEEXISTS
  server.Reply("$00000001$00000002$0001$0001#####0");  // SQL_TABLE: one BOOLEAN, TRUE
  server.Reply("$00000100");           // SQL_EXEC: low 8 bits 0
  server.Reply("$00000001");           // SQL_BLOB
  server.Reply("$00000000-2");         // SQL: a negative handle
  server.Reply("$00000001");           // SQL_EXEC on it
  server.Reply("$00000001$00000003");  // SQL('é')
  const TScriptRun run = RunSource(
      "db:=sql('X');\n"
      "l:=[]; list_add(l,'CREATE TABLE t (a)');\n"
      "writeln(sql_exec(db,l));\n"
      "writeln(sql_tableexists(db,'Test'));\n"
      "t:=[];\n"
      "h:=sql_table(db,t);\n"
      "list_add(t,'\xC3\xA9'); list_add(t,1.5); list_add(t,-2);\n"
      "writeln(sql_exec(db,t));\n"
      "writeln(sql_blob(db,'t','_A','f.tif'));\n"
      "neg:=sql('Y'); writeln(neg);\n"
      "writeln(sql_exec(neg,l));\n"
      "writeln(sql('\xC3\xA9'));\n");
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.output, "TRUE\nFALSE\nFALSE\nTRUE\n-2\nTRUE\n3\n");
  const std::vector<std::string> expected{
      "$12345678$0001X",
      "$fff0f1ff$000000FF$0001$0002$0012CREATE TABLE t (a)",
      "$7ff0f1ff$000000FF$0001$0002$0004Test",
      "$fff0ffff$000000FF$0000",
      "$fff0f1ff$000000FF$0004$0001$00011$0002$0002\xC3\xA9$0003$00031.5$0003$0002-2",
      "$c0b0facf$000000FF$0003$0002$0001t$0002$0002_A$0002$0005f.tif",
      "$12345678$0001Y",
      "$fff0f1ff$FFFFFFFFFFFFFFFE$0001$0002$0012CREATE TABLE t (a)",
      "$12345678$0001\xC3\xA9",  // one UTF-16 character, two bytes
  };
  EXPECT_EQ(server.RequestTexts(), expected);
  EXPECT_TRUE(dialogs.calls.empty());
}

TEST_F(SqlClient, RepliesFillListsAndResults) {
  TFakePipeServer server("SQLServer");
  TRecordingDialogs dialogs(false);
  server.Reply("$00000001$FFFFFFFE");  // a handle is unsigned
  // Handle 7; four elements: a STRING, a NUMBER, an unknown tag that takes
  // nothing (the element keeps its value), a NUMBER that does not read.
  server.Reply("$00000001$00000007$0004$0002$0003abc$0003$00042.25$0009$0003$0002zz");
  server.Reply("$00000001$00000001$0001$0002$0001x");  // SQL_NEXT: TRUE
  server.Reply("$00000001$00000100$0000");              // SQL_NEXT: low byte 0
  server.Reply("$00000001$0010");                       // SQL_COUNT 16
  server.Reply("$00000001-0001");                       // SQL_COUNT -1
  server.Reply("$00000001$0003$0002$0001a");            // SQL_TYPES: 3, fill FALSE
  server.Reply("$00000001zzzzzzzzz$0000");              // SQL_TABLE: unreadable handle
  server.Reply("/some/folder/");                        // SQL_PATH
  const TScriptRun run = RunSource(std::string(
      "db:=sql('X'); writeln(db);\n"
      "r:=[]; list_add(r,'q'); list_add(r,'b'); list_add(r,'keep'); list_add(r,'d'); list_add(r,'e');\n"
      "h:=sql_table(db,r); writeln(h);\n") + kShow +
      "writeln(sql_next(h,r));\n" + kShow +
      "writeln(sql_next(h,r));\n" + kShow +
      "writeln(sql_count(h)); writeln(sql_count(h));\n"
      "sql_types(h,r);\n" + kShow +
      "h:=sql_table(db,r); writeln(h);\n"
      "writeln(sql_path);\n");
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.output,
            "4294967294\n7\nabc|2.25|keep|-1|\nTRUE\nx|\nFALSE\n\n16\n-1\na|FALSE|FALSE|\n0\n/some/folder/\n");
}

TEST_F(SqlClient, WithoutTheServiceEachBuiltinFailsCleanlyAndSaysSo) {
  TRecordingDialogs dialogs(false);  // do not start the service
  const TScriptRun run = RunSource(
      "db:=sql('TEST.SQLITE'); writeln(db);\n"
      "l:=[]; list_add(l,'SELECT 1');\n"
      "h:=sql_table(db,l); writeln(h);\n"
      "writeln(sql_next(h,l));\n"
      "writeln(sql_exec(db,l));\n"
      "writeln(sql_count(h));\n"
      "writeln(sql_free(db));\n"
      "writeln('[', sql_path, ']');\n"
      "writeln('[', pipe('NoSuchPipe','hello'), ']');\n");
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.output, "-1\n-1\nFALSE\nFALSE\n-1\n-1\n[]\n[]\n");
  const std::u16string cvsql =
      u"Pipe server \"CVSQL\" not available\nStart the program CVSQL before running this QV/3 program";
  ASSERT_EQ(dialogs.calls.size(), 9u);
  EXPECT_EQ(dialogs.calls[0].kind, "yesno");
  EXPECT_EQ(dialogs.calls[0].caption, u"SQL Interface");
  EXPECT_EQ(dialogs.calls[0].text, u"SQL services not running\nstart CVSQL now?");
  for (size_t i = 1; i <= 6; ++i) {
    EXPECT_EQ(dialogs.calls[i].kind, "message") << i;
    EXPECT_EQ(dialogs.calls[i].caption, u"QV3 runtime error");
    EXPECT_EQ(dialogs.calls[i].text, cvsql);
  }
  // SQL_PATH offers the start again, but says nothing when it fails.
  EXPECT_EQ(dialogs.calls[7].kind, "yesno");
  EXPECT_EQ(dialogs.calls[8].text,
            u"Pipe server \"NoSuchPipe\" not available\nStart the program NoSuchPipe before running this QV/3 "
            u"program");
}

TEST_F(SqlClient, ATextTooLongForOneMessageIsNotSentAndTheUserIsToldItsSize) {
  TFakePipeServer server("SQLServer");
  TFakePipeServer echo("Echo");
  TRecordingDialogs dialogs(false);
  server.Reply("$00000001$00000007");  // SQL: handle 7
  server.Reply("$00000001");           // SQL_EXEC of the longest statement that fits
  // A 9 KB INSERT; then the longest statement that fits: the request's
  // fields take 33 of the message's 8095 bytes.
  const TScriptRun run = RunSource(
      "db:=sql('X');\n"
      "a:=''; for i:=1 to 900 do a:=a+'aaaaaaaaaa';\n"
      "l:=[]; list_add(l,'INSERT INTO t VALUES (''' + a + ''')');\n"
      "writeln(sql_exec(db,l));\n"
      "writeln(sql_table(db,l));\n"
      "writeln('[', pipe('Echo', copy(a + a, 1, 8096)), ']');\n"
      "l:=[]; list_add(l, copy(a, 1, 8062));\n"
      "writeln(sql_exec(db,l));\n");
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.output, "FALSE\n-1\n[]\nTRUE\n");
  const std::vector<std::string> sent = server.RequestTexts();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].size(), kPipeMaxText);
  EXPECT_TRUE(echo.RequestTexts().empty());
  std::vector<std::u16string> told;
  for (const TDialogCall& call : dialogs.calls) told.push_back(call.text);
  EXPECT_EQ(told, (std::vector<std::u16string>{
                      u"SQL_EXEC: the statement is too long for one pipe message: the request takes 9058 "
                      u"bytes, a message holds at most 8095",
                      u"SQL_TABLE: the statement is too long for one pipe message: the request takes 9058 "
                      u"bytes, a message holds at most 8095",
                      u"PIPE: the text is too long for one pipe message: the request takes 8096 bytes, a "
                      u"message holds at most 8095"}));
}

TEST_F(SqlClient, PipeSendsTheTextAsItStandsAndReturnsTheReply) {
  TFakePipeServer server("Echo");
  TRecordingDialogs dialogs(false);
  server.Reply("first \xC3\xA9");
  server.Reply("second");
  const TScriptRun run = RunSource(
      "writeln(pipe('Echo','$12 \xC3\xA9'));\n"
      "writeln(pipe('Echo',''));\n"
      "writeln('[', pipe('Echo','x'), ']');\n");  // no reply left: silent
  ASSERT_EQ(run.error, "");
  EXPECT_EQ(run.output, "first \xC3\xA9\nsecond\n[]\n");
  EXPECT_EQ(server.RequestTexts(), (std::vector<std::string>{"$12 \xC3\xA9", "", "x"}));
  ASSERT_EQ(dialogs.calls.size(), 1u);
  EXPECT_NE(dialogs.calls[0].text.find(u"\"Echo\""), std::u16string::npos);
}

}  // namespace
