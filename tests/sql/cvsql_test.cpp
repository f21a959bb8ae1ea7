// The SQL service as scripts meet it: qv3 and lumeta starting it, the
// database checked afterwards through SQLite itself, the service's own
// rules, its life cycle, and several clients at once.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

#include "common/pipes/pipeclient.h"
#include "platform/codepage.h"
#include "platform/namedpipes.h"
#include "sqlservice.h"
#include "tests/sql/sqltestsupport.h"
#include "tests/support/enginetest.h"

namespace {

// Drives the cvsql SQL service from end to end. qv3 scripts and hand-built pipe clients send it
// requests, and Rows then reads the database files directly through SQLite to check what truly
// landed. StatementRequest and OpenRequest build the request text by hand, so tests can send
// exactly the bytes they mean to. TForkedClient and the raw-socket helpers make clients that can
// be killed or vanish mid-request. The CvSql fixture gives each test private folders; CvSqlRunning
// also starts the service in SetUp, while CvSql tests start, stop or embed (TSqlService) their
// own. kBin is the folder from which qv3 and cvsql are run.
const std::string kBin = QV3_BIN_DIR;

// Rows of a query as "a|b|c" lines; blobs as their bytes.
std::vector<std::string> Rows(const std::string& file, const std::string& query) {
  // Each row's columns are joined with '|' in query order. A failure to open or prepare becomes a
  // single diagnostic row, so a comparison against the expected rows fails and shows why, rather
  // than throwing.
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  // Opened read-only, so checking never creates a missing database file and never writes to one
  // the service holds.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // A failed open may still have allocated a handle, which this releases; closing a null pointer
    // does nothing.
    sqlite3_close(db);
    return {"cannot open " + file};
  }
  // The service may be closing a connection of its own (a client ended).
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* s = nullptr;
  // On a prepare failure s stays null, so the loop below is skipped and finalize receives null,
  // which SQLite treats as a no-op; the diagnostic row is then the whole result.
  if (sqlite3_prepare_v2(db, query.c_str(), -1, &s, nullptr) != SQLITE_OK) {
    rows.push_back(std::string("bad query: ") + sqlite3_errmsg(db));
  }
  // Stops at SQLITE_DONE and at any error alike, so a query failing mid-way returns only the rows
  // read before it.
  while (s && sqlite3_step(s) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(s); ++i) {
      if (i > 0) row += '|';
      if (sqlite3_column_type(s, i) == SQLITE_NULL) {
        row += "NULL";
        continue;
      }
      // Every non-NULL value is read as a blob. SQLite gives text as its bytes and numbers as
      // their text form, so 2.5 arrives as "2.5". A blob holding zero bytes stays whole, because
      // its length comes from column_bytes rather than strlen.
      const auto* p = static_cast<const char*>(sqlite3_column_blob(s, i));
      // An empty value yields a null pointer with zero bytes, hence the "" fallback; either way
      // nothing is appended.
      row.append(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(s, i)));
    }
    rows.push_back(row);
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return rows;
}

// The text of a request that carries one statement (SQL_EXEC, SQL_TABLE).
std::string StatementRequest(std::string_view code, const std::string& handle, const std::string& sql) {
  // The statement length goes as '$' and four uppercase hex digits: "SELECT 1" (8 bytes) becomes
  // "$0008" and a 3000-byte text becomes "$0BB8". The handle is inserted as given, and
  // "$0001$0002" is the same for every statement.
  char length[8];
  snprintf(length, sizeof(length), "$%04X", static_cast<unsigned>(sql.size()));
  return std::string(code) + handle + "$0001$0002" + length + sql;
}
// The request code most statements here are sent with; the reads in these tests pass "$fff0ffff"
// to StatementRequest directly instead.
constexpr std::string_view kExec = "$fff0f1ff";

std::string OpenRequest(const std::string& name) {
  char length[8];
  snprintf(length, sizeof(length), "$%04X", static_cast<unsigned>(name.size()));
  // Uses the same length field over the name: OpenRequest("MANY.SQLITE") gives
  // "$12345678$000BMANY.SQLITE". A reply's first nine characters are its status field and the rest
  // is the handle, which is why callers take substr(9).
  return "$12345678" + std::string(length) + name;
}

// Counts entries of /proc/<pid>/fd. Errors are swallowed, so a vanished or unreadable process
// counts as 0 instead of throwing. Tests compare counts with slack, because connections open and
// close between two reads.
size_t DescriptorCount(pid_t pid) {
  size_t n = 0;
  std::error_code ignored;
  for (auto it =
           std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored);
       it != std::filesystem::directory_iterator(); it.increment(ignored)) {
    ++n;
  }
  return n;
}

// The peak of the process's resident memory, in bytes.
size_t PeakMemory(pid_t pid) {
  // VmHWM is the high-water mark of resident memory, in kB, so it only grows over the life of the
  // process. Tests read it before and after a request to bound what that request cost.
  const std::string status = ReadWholeFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("VmHWM:");
  // stoul skips the whitespace after the label and stops at " kB", so "VmHWM:\t  20480 kB" gives
  // 20480 * 1024 = 20971520. A missing field gives 0.
  return at == std::string::npos ? 0 : std::stoul(status.substr(at + 6)) * 1024;
}

// What `work` returns, run in a child process of its own (its limits and
// mounts go with it).
std::string InChild(const std::function<std::string()>& work) {
  // The child's result must travel back through a pipe, because after fork its memory is separate.
  int channel[2];
  if (pipe(channel) != 0) return "no pipe";
  const pid_t child = fork();
  if (child < 0) return "no child";
  // The child ends with _exit, so gtest's atexit handlers and buffered streams do not run a second
  // time. A short write exits with 2, and the parent then returns the truncated text.
  if (child == 0) {
    close(channel[0]);
    const std::string out = work();
    if (write(channel[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) _exit(2);
    _exit(0);
  }
  // The parent must close its copy of the write end; otherwise the read loop would never see end
  // of file once the child exits.
  close(channel[1]);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(channel[0], buffer, sizeof(buffer))) > 0) out.append(buffer, static_cast<size_t>(n));
  close(channel[0]);
  // The child is reaped only after reading, because it exits only once its write completes. Its
  // exit status is ignored: the string alone is the result.
  waitpid(child, nullptr, 0);
  return out;
}

// Each test gets fresh private folders (folders_). Scripts are written there, children run there,
// and the service keeps its pipe and databases under them.
class CvSql : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = folders_.root() + "/" + name;
    WriteWholeFile(path, bytes);
    return path;
  }
  // The script is written to script.qv3 in the root on each call, so a second call in one test
  // overwrites the first. qv3 runs with the root as its working directory.
  TChildRun Qv3(const std::string& script, const std::vector<std::string>& args = {}) {
    std::vector<std::string> all{kBin + "/qv3", Write("script.qv3", script)};
    all.insert(all.end(), args.begin(), args.end());
    return RunChild(all, folders_.root());
  }
  // Four qv3 processes at once, each running the script with its number.
  std::vector<TChildRun> RunAtOnce(const std::string& script) {
    std::vector<std::thread> runs;
    // Each thread writes only its own slot of results, so no lock is needed, and all threads are
    // joined before the vector is returned.
    std::vector<TChildRun> results(4);
    for (int p = 0; p < 4; ++p) {
      // The number p reaches the script as paramstr(1), which gives each process distinct values
      // to insert.
      runs.emplace_back([&, p] { results[p] = RunChild({kBin + "/qv3", script, std::to_string(p)}, folders_.root(), 300); });
    }
    for (std::thread& t : runs) t.join();
    return results;
  }
  TPrivateFolders folders_;
};

TEST_F(CvSql, AScriptStartsTheServiceAndItsRowsAndBlobLandExactly) {
  std::string blob;
  // (i * 7) & 0xFF covers NUL and high bytes alike: i = 0 gives 0 and i = 19 gives 133.
  for (int i = 0; i < 600; ++i) blob += static_cast<char>((i * 7) & 0xFF);  // zeros and high bytes
  Write("picture.bin", blob);
  // No service may be running yet, because the point is that the script itself starts it.
  ASSERT_EQ(SqlServicePid(), -1);
  // The names stress quoting and encoding: one holds doubled quotes and double quotes, another
  // holds UTF-8 German and CJK text. The blob goes into the row inserted last through this handle,
  // so row 3 carries it.
  const TChildRun run = Qv3(std::string(
      "db:=sql('SHOP.SQLITE');\n"
            "l:=[]; list_add(l,'CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT,');\n"
      "list_add(l,'price REAL, pic BLOB)');\n"
      "if not sql_exec(db,l) then halt(4);\n"
      "names:=[]; list_add(names,'O''Brien''s \"best\"'); list_add(names,'Gr\xC3\xBC\xC3\x9F" "e, \xE6\x9D\xB1\xE4\xBA\xAC');\n"
      "list_add(names,'plain');\n"
      "for i:=0 to 2 do\n"
      "begin\n"
      "  l:=[]; list_add(l,'INSERT INTO items (name, price) VALUES (');\n"
      "  list_add(l,quote(list_strings(names,i))+',');\n"
      "  list_add(l,inttostr(i)+'.5);');\n"
      "  if not sql_exec(db,l) then halt(5);\n"
      "end;\n"
      "writeln(sql_blob(db,'items','pic','picture.bin'));\n"
      "r:=[]; list_add(r,'SELECT id, name, price, pic FROM items ORDER BY id');\n"
      "h:=sql_table(db,r);\n"
      "n:=[]; sql_names(h,n);\n"
      "for i:=0 to pred(length(n)) do write(list_strings(n,i),'|'); writeln('');\n"
      "writeln(sql_count(h));\n"
      "repeat\n"
      "  for i:=0 to pred(length(r)) do write(list_strings(r,i),'|'); writeln('');\n"
      "until not sql_next(h,r);\n"
      "writeln(length(r));\n"
      "writeln(sql_free(db));\n"));
  // In the expected output the header line ends with '|' from the loop. A NULL blob prints empty,
  // and the stored blob prints as its size. Once sql_next gives false, r is empty, hence the
  // length 0.
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out,
            "TRUE\n"
            "id|name|price|pic|\n"
            "3\n"
            "1|O'Brien's \"best\"|0.5||\n"
            "2|Gr\xC3\xBC\xC3\x9F" "e, \xE6\x9D\xB1\xE4\xBA\xAC|1.5||\n"
            "3|plain|2.5|(BLOB 600 bytes)|\n"
            "0\n"
            "0\n");
  // Without a display the offer to start the service took its default.
  EXPECT_NE(run.err.find("start CVSQL now?"), std::string::npos) << run.err;
  // It runs detached: a session of its own, no terminal, quiet streams.
  const pid_t service = SqlServicePid();
  ASSERT_GT(service, 0);
  // Fields are parsed from after the last ')', because the command name in parentheses may itself
  // hold spaces or parentheses; the +2 skips the ')' and the space.
  const std::string stat = ReadWholeFile("/proc/" + std::to_string(service) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state;
  long parent = 0, group = 0, session = 0, terminal = -1;
  // In /proc/<pid>/stat order these fields are the state, the parent pid, the process group, the
  // session and the controlling terminal number, which is 0 when there is none.
  fields >> state >> parent >> group >> session >> terminal;
  EXPECT_NE(session, getsid(0));  // a session that ours is not
  EXPECT_NE(parent, getpid());
  EXPECT_EQ(terminal, 0);
  // Its standard error leads to /dev/null, so nothing it writes reaches the test's streams.
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(service) + "/fd/2"), "/dev/null");

  // The file is read directly, not through the service, so the check does not rely on the service
  // reading back its own rows.
  const std::string file = folders_.DataFolder() + "SHOP.SQLITE";
  EXPECT_EQ(Rows(file, "SELECT id, name, price, pic FROM items ORDER BY id"),
            (std::vector<std::string>{"1|O'Brien's \"best\"|0.5|NULL",
                                      "2|Gr\xC3\xBC\xC3\x9F" "e, \xE6\x9D\xB1\xE4\xBA\xAC|1.5|NULL",
                                      "3|plain|2.5|" + blob}));
  // typeof must be blob, not text: the file's bytes were bound as a blob, not as a string.
  EXPECT_EQ(Rows(file, "SELECT typeof(pic) FROM items WHERE id = 3"), std::vector<std::string>{"blob"});
  // The journal mode is kept in the file itself, so even this separate connection reports the WAL
  // mode the service set.
  EXPECT_EQ(Rows(file, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
}

TEST_F(CvSql, WithoutTheServiceProgramSqlGivesMinusOneAfterTheMessage) {
  // A qv3 with no cvsql beside it: the start fails, the exchange too.
  const std::string lone = folders_.root() + "/lone";
  // The copied qv3 is the only file in the folder.
  std::filesystem::create_directories(lone);
  std::filesystem::copy_file(kBin + "/qv3", lone + "/qv3");
  const TChildRun run = RunChild({lone + "/qv3", Write("s.qv3",
                                                       "writeln(sql('A.SQLITE'));\n"
                                                       "writeln('[', pipe('Nobody','x'), ']');\n")},
                                 folders_.root());
  // The script goes on after both failures: sql gives -1 and pipe gives an empty string, each
  // after a message on standard error.
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "-1\n[]\n");
  EXPECT_NE(run.err.find("Pipe server \"CVSQL\" not available\nStart the program CVSQL before running this QV/3 "
                         "program"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("Pipe server \"Nobody\" not available"), std::string::npos) << run.err;
  // The path in the message lies in the lone folder, so the start was attempted beside the qv3
  // binary that ran.
  EXPECT_NE(run.err.find("CVSQL could not be started from " + lone + "/cvsql: No such file or directory"),
            std::string::npos)
      << run.err;
  // A failed start leaves no service behind.
  EXPECT_EQ(SqlServicePid(), -1);

  // A cvsql that ends at once: started, but it never answers.
  WriteWholeFile(lone + "/cvsql", "#!/bin/sh\nexit 1\n");
  std::filesystem::permissions(lone + "/cvsql", std::filesystem::perms(0755));
  // The same script again, now with a cvsql that exits at once: the process starts, and the
  // message names the missing answer instead of a missing file.
  const TChildRun failing = RunChild({lone + "/qv3", folders_.root() + "/s.qv3"}, folders_.root());
  EXPECT_EQ(failing.out, "-1\n[]\n");
  EXPECT_NE(failing.err.find("CVSQL could not be started from " + lone + "/cvsql: it did not answer on its pipe"),
            std::string::npos)
      << failing.err;
}

TEST_F(CvSql, ARefusedPipeFolderIsNamedWithTheReason) {
  // A link planted where the pipe folder belongs.
  const std::string planted = folders_.root() + "/elsewhere";
  std::filesystem::create_directories(planted);
  // owner_all makes the target an ordinary private folder, so the refusal must come from the link
  // itself, not from the target's mode.
  std::filesystem::permissions(planted, std::filesystem::perms::owner_all);
  std::filesystem::create_directory_symlink(planted, folders_.root() + "/run/corvelin");
  // sql_path fails for the same reason and prints nothing between the brackets.
  const TChildRun run = Qv3("writeln(sql('A.SQLITE')); writeln('[', sql_path, ']');\n");
  EXPECT_EQ(run.out, "-1\n[]\n");
  const std::string why = folders_.root() + "/run/corvelin is a link";
  // The same reason appears three times: in the failed start, in the runtime's message text, and
  // in the SQL_PATH message.
  EXPECT_NE(run.err.find("CVSQL could not be started from " + kBin + "/cvsql: the pipe folder cannot be used: " + why),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("before running this QV/3 program\nThe pipe folder cannot be used: " + why),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("SQL_PATH: the pipe folder cannot be used: " + why), std::string::npos) << run.err;
  // Started by hand, the service says the same.
  const TChildRun service = RunChild({kBin + "/cvsql"}, folders_.root(), 20);
  EXPECT_EQ(service.exitCode, 1);
  EXPECT_EQ(
      service.err,
      "cvsql: no private folder for the pipe or the databases: the pipe folder cannot be used: " +
          why + "\n");
}

class CvSqlRunning : public CvSql {
 protected:
  // Every test of this fixture begins with a service running; a failure to start stops the test at
  // once through ASSERT.
  void SetUp() override { ASSERT_GT(StartSqlService(), 0); }
  // The script's output; what it was told goes to `told` (nothing, unless
  // a test asks).
  std::string Run(const std::string& source, std::vector<std::u16string>* told = nullptr) {
    // TRecordingDialogs captures, in order, the message boxes the runtime would show, so tests can
    // compare the texts or demand that there are none.
    TRecordingDialogs dialogs(false);
    const TScriptRun run = RunSource(source);
    // A script-level error fails the test. Tests that expect refusals check the told texts and the
    // return values instead.
    EXPECT_EQ(run.error, "") << source;
    if (told) {
      for (const TDialogCall& call : dialogs.calls) told->push_back(call.text);
    } else {
      EXPECT_TRUE(dialogs.calls.empty()) << source;
    }
    return run.output;
  }
};

// A name refused is told, with the reason, never a bare -1.
TEST_F(CvSqlRunning, DatabaseNamesArePlainFileNamesInTheServiceFolder) {
  // Builds, in order, the one refusal text expected for each name, so the refusals can be compared
  // whole.
  const auto refused = [](std::initializer_list<const char16_t*> names) {
    std::vector<std::u16string> told;
    for (const char16_t* name : names)
      told.push_back(u"CVSQL cannot open " + std::u16string(name) +
                     u": a database is named by one plain file name of the service's folder");
    return told;
  };
  std::vector<std::u16string> told;
  // Each refusal returns -1 with no separator, so five refusals print as -1-1-1-1-1 on one line;
  // '..' inside a name is refused as well.
  EXPECT_EQ(Run("writeln(sql('../x'), sql('a/b'), sql('a\\b'), sql('a..b'), sql(''));\n", &told), "-1-1-1-1-1\n");
  EXPECT_EQ(told, refused({u"../x", u"a/b", u"a\\b", u"a..b", u""}));
  // SQLite's companion files of a database are no databases of their own.
  told.clear();
  // The companion names of W.db are refused even when written in capitals, as W.DB-WAL shows.
  EXPECT_EQ(Run("l:=[]; list_add(l,'CREATE TABLE w (v)');\n"
                "db:=sql('W.db'); writeln(sql_exec(db,l));\n"
                "writeln(sql('W.db-wal'), sql('W.db-shm'), sql('W.db-journal'), sql('W.DB-WAL'));\n",
                &told),
            "TRUE\n-1-1-1-1\n");
  EXPECT_EQ(told, refused({u"W.db-wal", u"W.db-shm", u"W.db-journal", u"W.DB-WAL"}));
  // Exactly one entry in sqlite_master: the refused opens changed nothing in W.db.
  EXPECT_EQ(Rows(folders_.DataFolder() + "W.db", "SELECT count(*) FROM sqlite_master"), std::vector<std::string>{"1"});
  EXPECT_EQ(Run("h:=sql('ABC.SQLITE'); l:=[]; list_add(l,'SELECT 1'); writeln(sql_exec(h,l)); writeln(sql_path);\n"),
            "TRUE\n" + folders_.DataFolder() + "\n");
  EXPECT_TRUE(std::filesystem::exists(folders_.DataFolder() + "ABC.SQLITE"));
  // Nor was a file x made in data/corvelin by the refused '../x'.
  EXPECT_FALSE(std::filesystem::exists(folders_.root() + "/data/corvelin/x"));
}

TEST_F(CvSqlRunning, ValuesComeBackInTheirEncodings) {
  // NULL prints empty, the integer and the real as their text, 1e300 in the runtime's format
  // 1E300, and the blob as its size. list_numbers reads 42 and 2.5 back as numbers, giving 43 and
  // 5. sql_types gives one entry per column: 7 here.
  EXPECT_EQ(Run("db:=sql('E.SQLITE');\n"
                "r:=[]; list_add(r,'SELECT NULL, 42, 2.5, ''t\xC3\xA9'', x''0102'', -7, 1e300');\n"
                "h:=sql_table(db,r);\n"
                "for i:=0 to pred(length(r)) do write(list_strings(r,i),'|'); writeln('');\n"
                "writeln(list_numbers(r,1) + 1, ' ', list_numbers(r,2) * 2);\n"
                "n:=[]; sql_types(h,n); writeln(length(n));\n"),
            "|42|2.5|t\xC3\xA9|(BLOB 2 bytes)|-7|1E300|\n43 5\n7\n");
}

TEST_F(CvSqlRunning, QueriesStepCountAndFailCleanly) {
  std::vector<std::u16string> told;
  // The pieces of l are joined as lines, so the '--' comment ends with its piece and ';INSERT...'
  // on the next piece still runs, making 4 rows. sql_count leaves the place at row 1, so the loop
  // then prints 2, 3 and 4, and r is empty after the end.
  EXPECT_EQ(Run("db:=sql('Q.SQLITE');\n"
                "l:=[]; list_add(l,'CREATE TABLE n (v INTEGER, w TEXT DEFAULT ''x'')'); list_add(l,';');\n"
                "list_add(l,'INSERT INTO n (v) VALUES (1), (2), (3) -- the pieces are lines');\n"
                "list_add(l,';INSERT INTO n (v) VALUES (4)');\n"
                "writeln(sql_exec(db,l));\n"
                "r:=[]; list_add(r,'SELECT v, w FROM n'); list_add(r,'ORDER BY v');\n"
                "h:=sql_table(db,r); write(list_strings(r,0));\n"
                "writeln(' ', sql_count(h));\n"  // counting leaves the place alone
                "while sql_next(h,r) do write(list_strings(r,0)); writeln(' ', length(r));\n"
                "writeln(sql_next(h,r));\n"
                "t:=[]; sql_types(h,t); writeln(list_strings(t,0), ' ', list_strings(t,1));\n"
                "e:=[]; list_add(e,'SELECT v FROM n WHERE v > 9');\n"
                "h2:=sql_table(db,e); writeln(length(e), ' ', sql_count(h2), ' ', sql_next(h2,e));\n"
                "bad:=[]; list_add(bad,'SELEC nonsense');\n"
                "writeln(sql_exec(db,bad), ' ', sql_table(db,bad), ' ', length(bad));\n"
                // a row that would not fit the reply fails, never cut
                "big:=[]; list_add(big,'SELECT printf(''%.9000c'', ''x'')');\n"
                "writeln(sql_table(db,big));\n"
                "m:=[]; list_add(m,'SELECT printf(''%.*c'', v * 3000, ''y'') FROM n ORDER BY v');\n"
                "hm:=sql_table(db,m); writeln(length(list_strings(m,0)));\n"
                "writeln(sql_next(hm,m), ' ', length(list_strings(m,0)));\n"
                "writeln(sql_next(hm,m), ' ', length(m));\n"
                "writeln(sql_free(db));\n"
                "writeln(sql_exec(db,l), ' ', sql_next(h,r), ' ', sql_count(h));\n"
                "writeln(sql_free(db));\n",
                &told),
            "TRUE\n1 4\n234 0\nFALSE\nINTEGER TEXT\n0 0 FALSE\nFALSE -1 0\n-1\n3000\nTRUE 6000\n"
            "FALSE 0\n0\nFALSE FALSE -1\n0\n");
  // A row too large for a reply is no end of the table: the script is told,
  // as it is of each handle released.
  ASSERT_EQ(told.size(), 8u);
  // The first two refusals come from the same bad text, sent through SQL_EXEC and then through
  // SQL_TABLE.
  EXPECT_EQ(told[0], u"SQL_EXEC: near \"SELEC\": syntax error");
  EXPECT_EQ(told[1], u"SQL_TABLE: near \"SELEC\": syntax error");
  told.erase(told.begin(), told.begin() + 2);
  // In m the row lengths are v * 3000: 3000, then 6000, then 9000 for v = 3, which no reply can
  // hold. So rows 1 and 2 arrive whole, the third sql_next gives FALSE, and its message names row
  // 3.
  EXPECT_EQ(told[0], u"SQL_TABLE: row 1 (9015 bytes) does not fit one reply");
  EXPECT_EQ(told[1], u"SQL_NEXT: row 3 (9015 bytes) does not fit one reply");
  // Only the prefixes are compared, because each message ends with a handle number that differs
  // from run to run.
  const std::u16string released[] = {u"SQL_EXEC: the service does not know the handle ",
                                     u"SQL_NEXT: the service does not know the table handle ",
                                     u"SQL_COUNT: the service does not know the table handle ",
                                     u"SQL_FREE: the service does not know the handle "};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(told[2 + i].substr(0, released[i].size()), released[i]);
}

TEST_F(CvSqlRunning, NamesTheServiceBuildsAreBoundOrQuoted) {
  std::vector<std::u16string> told;
  // Four bytes holding a NUL, 0xFF and a letter; the explicit length keeps the NUL.
  Write("img.bin", std::string("\x00\x01\xFFz", 4));
  // The identifiers hold doubled quotes, to test that the service quotes the table and column
  // names it builds itself. sql_tableexists matches case-insensitively, and the injection-shaped
  // name finds nothing.
  EXPECT_EQ(Run("db:=sql('N.SQLITE');\n"
                "l:=[]; list_add(l,'CREATE TABLE \"we\"\"ird\" (id INTEGER PRIMARY KEY, \"c\"\"ol\" BLOB, t TEXT)');\n"
                "writeln(sql_exec(db,l));\n"
                "writeln(sql_tableexists(db,'we\"ird'), sql_tableexists(db,'WE\"IRD'),"
                " sql_tableexists(db,'x'' OR 1=1 --'), sql_tableexists(db,'we'));\n"
                // the wizard's graphic-only INSERT fails: the blob makes its own row
                "f:=[]; list_add(f,'INSERT INTO \"we\"\"ird\" () VALUES ()');\n"
                "writeln(sql_exec(db,f));\n"
                "writeln(sql_blob(db,'we\"ird','c\"ol','" + folders_.root() + "/img.bin'));\n"
                // after an insert through this handle the blob completes that row
                "i:=[]; list_add(i,'INSERT INTO \"we\"\"ird\" (t) VALUES (''second'')');\n"
                "writeln(sql_exec(db,i));\n"
                "other:=sql('N.SQLITE');\n"
                "o:=[]; list_add(o,'INSERT INTO \"we\"\"ird\" (t) VALUES (''other handle'')');\n"
                "writeln(sql_exec(other,o));\n"
                "writeln(sql_blob(db,'we\"ird','c\"ol','" + folders_.root() + "/img.bin'));\n"
                "writeln(sql_blob(db,'we\"ird','c\"ol','" + folders_.root() + "/missing.bin'));\n"
                "writeln(sql_blob(db,'nosuch','c','" + folders_.root() + "/img.bin'));\n",
                &told),
            "TRUE\nTRUETRUEFALSEFALSE\nFALSE\nTRUE\nTRUE\nTRUE\nTRUE\nFALSE\nFALSE\n");
  // The first sql_blob, with no insert yet through db, makes its own row (id 1). The second goes
  // into row 2, the last row inserted through db, not into row 3 inserted through other. The
  // missing file and the missing table are told and store nothing.
  EXPECT_EQ(told, (std::vector<std::u16string>{u"SQL_EXEC: near \")\": syntax error",
                                               u"SQL_BLOB cannot read " + AnsiToWide(folders_.root()) +
                                                   u"/missing.bin: No such file or directory",
                                               u"SQL_BLOB: no such table: nosuch"}));
  // The explicit lengths 11 and 13 keep the NUL inside the expected rows.
  EXPECT_EQ(Rows(folders_.DataFolder() + "N.SQLITE", "SELECT id, \"c\"\"ol\", t FROM \"we\"\"ird\" ORDER BY id"),
            (std::vector<std::string>{std::string("1|\x00\x01\xFFz|NULL", 11), std::string("2|\x00\x01\xFFz|second", 13),
                                      "3|NULL|other handle"}));
}

TEST_F(CvSqlRunning, ASecondInstanceLeavesTheFirstAndTheFirstEndsOnTerm) {
  const pid_t first = SqlServicePid();
  // A second cvsql finds the first one serving and exits 0, leaving the first one's pid in place.
  const TChildRun second = RunChild({kBin + "/cvsql"}, folders_.root(), 20);
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(SqlServicePid(), first);
  // Once the first service ends, no service pid is left and its socket file is gone.
  ASSERT_TRUE(StopProcess(first));
  EXPECT_EQ(SqlServicePid(), -1);
  EXPECT_FALSE(std::filesystem::exists(PipeFolder() + "SQLServer"));
}

TEST_F(CvSql, AStaleSocketIsReplacedAndAnIdleServiceEnds) {
  // Listening and then closing at once leaves a socket file with nobody behind it.
  const int stale = CreatePipeListener(PipeFolder() + "SQLServer");
  ASSERT_GE(stale, 0);
  close(stale);
  ASSERT_TRUE(std::filesystem::exists(PipeFolder() + "SQLServer"));
  const auto start = std::chrono::steady_clock::now();
  // With --idle 1 and no client, the service ends on its own after about a second; the 900 ms
  // bound allows for clock granularity.
  const TChildRun run = RunChild({kBin + "/cvsql", "--idle", "1"}, folders_.root(), 30);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_FALSE(std::filesystem::exists(PipeFolder() + "SQLServer"));
  // A non-numeric idle time is a command-line error, with exit code 2.
  EXPECT_EQ(RunChild({kBin + "/cvsql", "--idle", "x"}, folders_.root()).exitCode, 2);
}

TEST_F(CvSqlRunning, ThreadsAtOnceGetTheirOwnAnswers) {
  constexpr int kThreads = 4, kRequests = 200;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      // Each thread has its own client and its own handle to T.SQLITE; the 0008 is the length of
      // that name.
      TPipeClient client("", "SQLServer");
      const std::string open = client.Request("$12345678$0008T.SQLITE");
      const std::string handle = open.substr(9);
      for (int i = 0; i < kRequests; ++i) {
        const std::string tag = std::to_string(t) + "-" + std::to_string(i);
        // Each SELECT returns a text unique to its thread and request, such as v2-17, so a reply
        // delivered to the wrong client cannot match.
        const std::string sql = "SELECT 'v" + tag + "'";
        char length[8];
        snprintf(length, sizeof(length), "$%04X", static_cast<unsigned>(sql.size()));
        std::string reply;
        try {
          reply = client.Request("$fff0ffff" + handle + "$0001$0002" + length + sql);
        } catch (const EPipeError&) {
        }
        // The reply must end with 'v' and the tag. A shorter reply, or an exception (which leaves
        // the reply empty), counts as wrong.
        if (reply.size() < tag.size() + 1 || reply.substr(reply.size() - tag.size() - 1) != "v" + tag) {
          // Only the first wrong reply is printed, so up to 800 failures do not flood the log.
          if (wrong++ == 0) ADD_FAILURE() << reply;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(CvSqlRunning, FourProcessesInsertingAtOnceLoseNothing) {
  const std::string file = folders_.DataFolder() + "LOAD.SQLITE";
  EXPECT_EQ(Run("db:=sql('LOAD.SQLITE'); l:=[]; list_add(l,'CREATE TABLE load (p INTEGER, i INTEGER)');"
                " writeln(sql_exec(db,l));\n"),
            "TRUE\n");
  const std::string script = Write("load.qv3",
                                   "db:=sql('LOAD.SQLITE');\n"
                                   "p:=paramstr(1);\n"
                                   "for i:=1 to 2000 do\n"
                                   "begin\n"
                                   "  l:=[]; list_add(l,'INSERT INTO load VALUES (' + p + ',' + inttostr(i) + ')');\n"
                                   "  if not sql_exec(db,l) then halt(7);\n"
                                   "end;\n");
  for (const TChildRun& r : RunAtOnce(script)) EXPECT_EQ(r.exitCode, 0) << r.err;
  // 4 processes × 2000 rows = 8000. Because i stays below 10000, p * 10000 + i is unique per row,
  // so 8000 distinct values mean no row was lost or doubled.
  EXPECT_EQ(Rows(file, "SELECT count(*), count(DISTINCT p * 10000 + i), min(i), max(i) FROM load"),
            std::vector<std::string>{"8000|8000|1|2000"});
  EXPECT_EQ(Rows(file, "SELECT p, count(*) FROM load GROUP BY p ORDER BY p"),
            (std::vector<std::string>{"0|2000", "1|2000", "2|2000", "3|2000"}));
}

TEST_F(CvSqlRunning, ALongRequestIsAnsweredAndOneWhoseClientLeftNeverRuns) {
  TPipeClient client("", "SQLServer");
  const std::string handle = client.Request("$12345678$0008L.SQLITE").substr(9);
  // Both tables are made in one request: the long insert goes into big, and the ghost would go
  // into t.
  ASSERT_EQ(client.Request(StatementRequest(kExec, handle, "CREATE TABLE big (x); CREATE TABLE t (v)")),
            "$00000001");
  std::string longReply;
  // Three million rows from a recursive CTE keep the handle busy long enough for the ghost to
  // arrive while the insert runs. It uses its own client, so the main client stays free.
  std::thread slow([&] {
    TPipeClient own("", "SQLServer");
    try {
      longReply = own.Request(StatementRequest(
          kExec, handle,
          "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3000000) "
          "INSERT INTO big SELECT x FROM c"));
    } catch (const EPipeError& e) {
      longReply = e.what();
    }
  });
  // Gives the long insert time to start before the ghost is queued behind it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Another client sends an INSERT on the busy handle and is gone before the
  // request has its turn.
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = PipeFolder() + "SQLServer";
  // address was zeroed, so copying the path's bytes without its NUL still leaves sun_path
  // terminated for a path shorter than the field.
  memcpy(address.sun_path, path.data(), path.size());
  ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  TPipeMessage ghost;
  FillPipeMessage(ghost, kPipeRequestKind, StatementRequest(kExec, handle, "INSERT INTO t VALUES ('ghost')"));
  // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE in the test. The socket is closed right
  // after sending, and no reply is read.
  ASSERT_EQ(send(fd, &ghost, static_cast<size_t>(ghost.totalLength), MSG_NOSIGNAL), ghost.totalLength);
  close(fd);
  slow.join();
  // Told TRUE, and so it is; the INSERT of the client that left never ran.
  EXPECT_EQ(longReply, "$00000001");
  const std::string file = folders_.DataFolder() + "L.SQLITE";
  // All 3,000,000 rows are there, and t stayed empty.
  EXPECT_EQ(Rows(file, "SELECT count(*), max(x) FROM big"), std::vector<std::string>{"3000000|3000000"});
  EXPECT_EQ(Rows(file, "SELECT count(*) FROM t"), std::vector<std::string>{"0"});
}

TEST_F(CvSqlRunning, FourProcessesOfTransactionsAtOnceAreEachToldTheTruth) {
  EXPECT_EQ(Run("db:=sql('TX.SQLITE'); l:=[]; list_add(l,'CREATE TABLE tx (p INTEGER, t INTEGER, i INTEGER)');"
                " writeln(sql_exec(db,l));\n"),
            "TRUE\n");
  // Each process runs 5 transactions of 50 inserts on its own handle. BEGIN IMMEDIATE takes
  // SQLite's write lock at the start, so a process waits there for its turn instead of failing
  // later at COMMIT.
  const std::string script = Write("tx.qv3",
                                   "db:=sql('TX.SQLITE');\n"
                                   "p:=paramstr(1); ok:=0; bad:=0;\n"
                                   "for t:=1 to 5 do\n"
                                   "begin\n"
                                   "  l:=[]; list_add(l,'BEGIN IMMEDIATE'); good:=sql_exec(db,l);\n"
                                   "  for i:=1 to 50 do\n"
                                   "  begin\n"
                                   "    l:=[]; list_add(l,'INSERT INTO tx VALUES (' + p + ',' + inttostr(t) + ',' +"
                                   " inttostr(i) + ')');\n"
                                   "    if not sql_exec(db,l) then good:=false;\n"
                                   "  end;\n"
                                   "  l:=[]; list_add(l,'COMMIT'); if not sql_exec(db,l) then good:=false;\n"
                                   "  if good then ok:=ok+1 else bad:=bad+1;\n"
                                   "end;\n"
                                   "writeln(ok, ' ok, ', bad, ' failed');\n");
  for (const TChildRun& r : RunAtOnce(script)) {
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "5 ok, 0 failed\n");
    EXPECT_EQ(r.err.find("Pipe server"), std::string::npos) << r.err;  // no message box
  }
  // 4 × 5 × 50 = 1000 rows. With t ≤ 5 and i ≤ 50, t * 100 + i stays below 10000, so the
  // expression is unique per row.
  EXPECT_EQ(Rows(folders_.DataFolder() + "TX.SQLITE",
                 "SELECT count(*), count(DISTINCT p * 10000 + t * 100 + i) FROM tx"),
            std::vector<std::string>{"1000|1000"});
}

TEST_F(CvSqlRunning, MoreClientsThanWorkersHoldingTransactionsAreEachServedInTurn) {
  // Every client holds the write lock in turn while all the others wait for
  // it: the holder's next statement is served however many wait. On a busy
  // machine a writer may wait out its time: what counts is that each is
  // told the truth, with a reason when refused.
  constexpr int kClients = 100, kTransactions = 10, kRows = 10;
  // The table is made through a separate setup client before any worker starts.
  TPipeClient setup("", "SQLServer");
  const std::string first = setup.Request(OpenRequest("MANY.SQLITE")).substr(9);
  ASSERT_EQ(setup.Request(
                StatementRequest(kExec, first, "CREATE TABLE m (c INTEGER, t INTEGER, i INTEGER)")),
            "$00000001");
  // told[c][t] records what client c was told about transaction t, and toldAside what it was told
  // about the lone insert after it. Each thread writes only its own rows, so no lock is needed.
  std::vector<std::vector<bool>> told(kClients, std::vector<bool>(kTransactions, false));
  std::vector<std::vector<bool>> toldAside(kClients, std::vector<bool>(kTransactions, false));
  std::vector<std::string> troubles(kClients);
  std::atomic<int> served{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      TPipeClient client("", "SQLServer");
      try {
        const std::string handle = client.Request(OpenRequest("MANY.SQLITE")).substr(9);
        // A refusal says why after its field.
        const auto exec = [&](const std::string& sql) {
          const std::string reply = client.Request(StatementRequest(kExec, handle, sql));
          // A reply longer than the nine-character status field carries a reason. A reply of
          // exactly nine characters that is not the expected success is a refusal without a
          // reason, recorded once per client.
          if (reply != "$00000001" && reply.size() <= 9 && troubles[c].empty())
            troubles[c] = "refused without a reason: " + sql;
          return reply == "$00000001";
        };
        for (int t = 0; t < kTransactions; ++t) {
          // Nothing goes on in a transaction that was not begun, nor after
          // a statement of it failed.
          bool good = exec("BEGIN IMMEDIATE");
          for (int i = 0; good && i < kRows; ++i) {
            good = exec("INSERT INTO m VALUES (" + std::to_string(c) + "," + std::to_string(t) + "," +
                        std::to_string(i) + ")");
          }
          if (good) good = exec("COMMIT");
          // ROLLBACK ends whatever part of the transaction began, so the next BEGIN IMMEDIATE is
          // not refused because a transaction is still open.
          if (!good) exec("ROLLBACK");
          told[c][t] = good;
          served += good;
          // Between transactions a write of its own, and a read that goes
          // on beside whoever holds the lock.
          toldAside[c][t] = exec("INSERT INTO m VALUES (" + std::to_string(c) + "," + std::to_string(t) + ",-1)");
          // The read's reply carries rows after its status, so only the first nine characters are
          // compared.
          const std::string read = client.Request(StatementRequest("$fff0ffff", handle, "SELECT count(*) FROM m"));
          if (read.substr(0, 9) != "$00000001" && troubles[c].empty()) troubles[c] = "read refused: " + read;
        }
      } catch (const EPipeError& e) {
        troubles[c] = e.what();
      }
    });
  }
  for (std::thread& t : clients) t.join();
  std::vector<std::string> committed, aside;
  for (int c = 0; c < kClients; ++c) {
    EXPECT_EQ(troubles[c], "") << "client " << c;
    for (int t = 0; t < kTransactions; ++t) {
      const std::string key = std::to_string(c) + "|" + std::to_string(t);
      // A committed transaction must appear with all kRows rows, in the form the GROUP BY query
      // returns: c|t|10.
      if (told[c][t]) committed.push_back(key + "|" + std::to_string(kRows));
      if (toldAside[c][t]) aside.push_back(key);
    }
  }
  EXPECT_GT(served, 0);
  // Sorts the keys numerically, as the query's ORDER BY c, t does; compared as strings, "10|0"
  // would come before "2|0".
  const auto byNumbers = [](const std::string& a, const std::string& b) {
    const size_t ab = a.find('|'), bb = b.find('|');
    const int ac = std::stoi(a), bc = std::stoi(b), at = std::stoi(a.substr(ab + 1)), bt = std::stoi(b.substr(bb + 1));
    return ac != bc ? ac < bc : at < bt;
  };
  std::sort(committed.begin(), committed.end(), byNumbers);
  std::sort(aside.begin(), aside.end(), byNumbers);
  // Told TRUE is committed, whole; nothing told FALSE is there.
  const std::string file = folders_.DataFolder() + "MANY.SQLITE";
  // Rows with i >= 0 come only from transactions. Equality with the told list shows that every
  // TRUE committed whole and that no FALSE left a row.
  EXPECT_EQ(Rows(file, "SELECT c, t, count(*) FROM m WHERE i >= 0 GROUP BY c, t ORDER BY c, t"), committed);
  EXPECT_EQ(Rows(file, "SELECT c, t FROM m WHERE i = -1 ORDER BY c, t"), aside);
}

TEST_F(CvSqlRunning, AWriterWaitsForTheHolderUntilItsTransactionEndsOrItsWaitRunsOut) {
  TPipeClient holder("", "SQLServer"), other("", "SQLServer");
  const std::string h = holder.Request(OpenRequest("W.SQLITE")).substr(9);
  const std::string o = other.Request(OpenRequest("W.SQLITE")).substr(9);
  ASSERT_EQ(holder.Request(StatementRequest(kExec, h, "CREATE TABLE w (v)")), "$00000001");
  // The holder now holds the write transaction, with 'a' not yet committed.
  ASSERT_EQ(
      holder.Request(StatementRequest(kExec, h, "BEGIN IMMEDIATE; INSERT INTO w VALUES ('a')")),
      "$00000001");
  // Each writer thread uses a new client on handle o, leaving the test's other client free for the
  // read below. value is copied into the thread; reply is written by reference and read only after
  // join.
  const auto writeAside = [&](const std::string& value, std::string& reply) {
    return std::thread([&, value] {
      TPipeClient writer("", "SQLServer");
      reply = writer.Request(StatementRequest(kExec, o, "INSERT INTO w VALUES ('" + value + "')"));
    });
  };
  std::string late;
  std::thread waiting = writeAside("b", late);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // While it waits the holder is served, and a read goes on beside it.
  EXPECT_EQ(holder.Request(StatementRequest(kExec, h, "INSERT INTO w VALUES ('a2')")), "$00000001");
  EXPECT_EQ(other.Request(StatementRequest("$fff0ffff", o, "SELECT count(*) FROM w")).substr(0, 9),
            "$00000001");
  // Its wait runs out: refused and told why, and nothing of it is there.
  waiting.join();
  // The wait ends after 10 seconds, with a reason, and 'b' never lands.
  EXPECT_EQ(late, "$00000000another handle's transaction held the database for 10 seconds: nothing was done");
  EXPECT_EQ(holder.Request(StatementRequest(kExec, h, "COMMIT")), "$00000001");
  // A holder that lets its handle go ends its transaction: the writer
  // waiting for it has its turn.
  ASSERT_EQ(
      holder.Request(StatementRequest(kExec, h, "BEGIN IMMEDIATE; INSERT INTO w VALUES ('a3')")),
      "$00000001");
  std::string turn;
  waiting = writeAside("c", turn);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // This request on h ends the holder's transaction without a COMMIT: 'a3' is missing from the
  // final rows, and the waiting writer's 'c' lands.
  EXPECT_EQ(holder.Request("$aaa0f1ab" + h), "$00000001");
  waiting.join();
  EXPECT_EQ(turn, "$00000001");
  // group_concat over an ordered subquery gives a,a2,c: 'b' timed out, and 'a3' went with the
  // released handle.
  EXPECT_EQ(Rows(folders_.DataFolder() + "W.SQLITE",
                 "SELECT group_concat(v) FROM (SELECT v FROM w ORDER BY v)"),
            std::vector<std::string>{"a,a2,c"});
}

// A line a forked client writes to the test.
std::string ReadLine(int fd) {
  // Reads one byte at a time so that nothing past the newline is consumed. At end of file (the
  // child killed) it returns what it has read, possibly nothing.
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}
void WriteLine(int fd, const std::string& line) {
  const std::string text = line + "\n";
  // Runs in the forked child, so a failed write ends that child with _exit(9) instead of returning
  // into gtest code.
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(9);
}

// A client in a process of its own, to be killed: it opens `name`, says the
// reply, and on each go-ahead from the test sends the next request (the
// last without waiting for its reply: it says "sent"), saying each reply.
struct TForkedClient {
  // say carries lines from the child to the test; go carries one byte per go-ahead from the test
  // to the child. If a pipe cannot be made, pid stays -1, and Say and Next then fail quietly on
  // descriptors that were never opened.
  TForkedClient(const std::string& name, const std::vector<std::string>& statements) {
    int say[2], go[2];
    if (pipe(say) != 0 || pipe(go) != 0) return;
    pid = fork();
    if (pid == 0) {
      // The child keeps only the write end of say and the read end of go. The open reply is
      // written before any go-ahead, so the test's first Say waits for it.
      close(say[0]);
      close(go[1]);
      TPipeClient client("", "SQLServer");
      std::string reply;
      try {
        reply = client.Request(OpenRequest(name));
      } catch (const EPipeError& e) {
        reply = e.what();
      }
      WriteLine(say[1], reply);
      // The handle is the reply after its nine-character status field.
      const std::string handle = reply.substr(9);
      for (size_t i = 0; i < statements.size(); ++i) {
        char c;
        // A closed go pipe, meaning the test has gone, ends the child quietly.
        if (read(go[0], &c, 1) != 1) _exit(0);
        const std::string request = StatementRequest(kExec, handle, statements[i]);
        // Each statement but the last goes through TPipeClient, and its reply or error is passed
        // on.
        if (i + 1 < statements.size()) {
          try {
            WriteLine(say[1], client.Request(request));
          } catch (const EPipeError& e) {
            WriteLine(say[1], e.what());
          }
          continue;
        }
        // The last statement goes on a raw socket whose reply is never read. The socket stays open
        // until the child is killed, so the service sees the client vanish only then.
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = PipeFolder() + "SQLServer";
        memcpy(address.sun_path, path.data(), path.size());
        TPipeMessage message;
        FillPipeMessage(message, kPipeRequestKind, request);
        const bool sent = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                          send(fd, &message, static_cast<size_t>(message.totalLength), MSG_NOSIGNAL) ==
                              message.totalLength;
        WriteLine(say[1], sent ? "sent" : "not sent");
      }
      // The child waits here for the test's SIGKILL and never returns into the test's code.
      for (;;) pause();
    }
    // The parent keeps only the read end of say and the write end of go.
    close(say[1]);
    close(go[0]);
    out = say[0];
    in = go[1];
  }
  ~TForkedClient() {
    // Killing before closing means a test that ends early through ASSERT still leaves no child
    // behind.
    Kill();
    close(out);
    close(in);
  }
  std::string Say() { return ReadLine(out); }
  // Each go-ahead is one byte, answered by exactly one line from the child.
  std::string Next() {
    if (write(in, "g", 1) != 1) return "no client";
    return Say();
  }
  void Kill() {
    // Does nothing once the child has been killed and reaped, since pid is then -1, or when no
    // child was made. SIGKILL cannot be caught, so the kernel closes the child's connections.
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  pid_t pid = -1;
  int out = -1, in = -1;
};

TEST_F(CvSqlRunning, AReadGoesOnBesideAWriterAndHoldsNoneUp) {
  TPipeClient setup("", "SQLServer");
  const std::string reader = setup.Request(OpenRequest("LR.SQLITE")).substr(9);
  const std::string writer = setup.Request(OpenRequest("LR.SQLITE")).substr(9);
  ASSERT_EQ(setup.Request(StatementRequest(kExec, writer, "CREATE TABLE t (v)")), "$00000001");
  // A read of some seconds; the rows of t it counts show whether it began
  // before the write (else it is tried again, given longer to begin).
  const std::string longRead =
      "SELECT (SELECT count(*) FROM t), (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
      "FROM c WHERE x < 10000000) SELECT count(*) FROM c)";
  // Tries up to four times, waiting 300, 600, 1200 and 2400 ms before the insert, because on a
  // slow machine the read may not have begun in time.
  bool shown = false;
  for (int attempt = 0; attempt < 4 && !shown; ++attempt) {
    std::atomic<bool> readDone{false};
    std::string readReply;
    // The read runs on its own client, so the insert's client is free while the read runs.
    std::thread read([&] {
      TPipeClient own("", "SQLServer");
      readReply = own.Request(StatementRequest("$fff0ffff", reader, longRead));
      readDone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300 << attempt));
    TPipeClient own("", "SQLServer");
    const std::string inserted = own.Request(StatementRequest(kExec, writer, "INSERT INTO t VALUES (1)"));
    // Taken right after the insert's reply: if the read has not finished by then, the insert was
    // answered while the read still ran.
    const bool beside = !readDone;
    read.join();
    EXPECT_EQ(inserted, "$00000001");
    ASSERT_EQ(readReply.substr(0, 9), "$00000001") << readReply;
    // Each attempt inserts one row, so a read that began before this attempt's insert counts
    // exactly attempt rows, and that number ends the compared field: on attempt 2 it must read 2.
    // Anything else means the read began late, and the attempt is repeated.
    if (readReply.substr(18, 16) != "$0002$0003$0001" + std::to_string(attempt)) continue;
    // The write was answered while the read ran.
    EXPECT_TRUE(beside);
    shown = true;
  }
  EXPECT_TRUE(shown);
}

TEST_F(CvSqlRunning, AClientWhoseEndCannotBeWatchedIsGivenNoHandle) {
  // However few descriptors the service has left, a client it gives a
  // handle to is watched: killed in its transaction, it lets it go. Each
  // limit on a database of its own, which no connection closed before has
  // left descriptors of.
  const pid_t service = SqlServicePid();
  ASSERT_GT(service, 0);
  rlimit original{};
  // The original limits are read first, so each round can put them back.
  ASSERT_EQ(prlimit(service, RLIMIT_NOFILE, nullptr, &original), 0);
  TPipeClient own("", "SQLServer");
  int given = 0, refused = 0;
  for (int extra = 1; extra <= 8; ++extra) {
    const std::string name = "KW" + std::to_string(extra) + ".SQLITE";
    const std::string handle = own.Request(OpenRequest(name)).substr(9);
    ASSERT_EQ(own.Request(StatementRequest(kExec, handle, "CREATE TABLE t (v)")), "$00000001");
    // The limit is the number of descriptors open now plus extra, from 1 to 8. With few spare the
    // service refuses the handle, with more it gives one; the test needs at least one of each.
    const rlimit few{static_cast<rlim_t>(DescriptorCount(service) + static_cast<size_t>(extra)),
                     original.rlim_max};
    ASSERT_EQ(prlimit(service, RLIMIT_NOFILE, &few, nullptr), 0);
    TForkedClient client(name, {"BEGIN IMMEDIATE; INSERT INTO t VALUES (1)", "SELECT 1"});
    const std::string opened = client.Say();
    // Restored as soon as the open is answered, so the rest of the round runs with the full limit.
    ASSERT_EQ(prlimit(service, RLIMIT_NOFILE, &original, nullptr), 0);
    if (opened.substr(0, 9) != "$00000001") {
      // A refusal must be exactly this reply, never a handle to a client the service cannot watch.
      EXPECT_EQ(opened, "$00000003-1") << extra;
      ++refused;
      continue;
    }
    ++given;
    ASSERT_EQ(client.Next(), "$00000001") << extra;
    client.Kill();
    // The killed client's transaction was let go: this insert is served at once, and t holds only
    // 2, so the killed client's 1 was rolled back.
    EXPECT_EQ(own.Request(StatementRequest(kExec, handle, "INSERT INTO t VALUES (2)")), "$00000001") << extra;
    EXPECT_EQ(Rows(folders_.DataFolder() + name, "SELECT group_concat(v) FROM t"), std::vector<std::string>{"2"})
        << extra;
  }
  EXPECT_GT(given, 0);
  EXPECT_GT(refused, 0);
}

TEST_F(CvSqlRunning, AWriteWhoseClientIsGoneBeforeItsTurnNeverRuns) {
  TPipeClient setup("", "SQLServer");
  const std::string holder = setup.Request(OpenRequest("GONE.SQLITE")).substr(9);
  ASSERT_EQ(setup.Request(StatementRequest(kExec, holder, "CREATE TABLE t (v)")), "$00000001");
  const std::string file = folders_.DataFolder() + "GONE.SQLITE";
  // It waits for another client's transaction, or for a lock that another
  // process holds.
  for (const bool outside : {false, true}) {
    // A new forked client opens GONE.SQLITE in each round, before the lock is taken.
    TForkedClient client("GONE.SQLITE", {"INSERT INTO t VALUES ('ghost')"});
    ASSERT_EQ(client.Say().substr(0, 9), "$00000001");
    sqlite3* db = nullptr;
    if (outside) {
      // outside: an ordinary SQLite connection in this test process holds the write lock, which
      // the service cannot release.
      ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE; INSERT INTO t VALUES ('holder')", nullptr, nullptr, nullptr),
                SQLITE_OK);
    } else {
      ASSERT_EQ(setup.Request(StatementRequest(kExec, holder, "BEGIN IMMEDIATE; INSERT INTO t VALUES ('holder')")),
                "$00000001");
    }
    // The insert is sent and left waiting for the lock. 300 ms later its client is killed, and 300
    // ms after that the lock is let go, so the insert's turn comes only after its client is gone.
    ASSERT_EQ(client.Next(), "sent");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    client.Kill();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (outside) {
      EXPECT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
    } else {
      EXPECT_EQ(setup.Request(StatementRequest(kExec, holder, "COMMIT")), "$00000001");
    }
  }
  EXPECT_EQ(setup.Request(StatementRequest(kExec, holder, "INSERT INTO t VALUES ('after')")), "$00000001");
  // holder once per round, then after; the ghost insert never ran.
  EXPECT_EQ(Rows(file, "SELECT group_concat(v) FROM t"), std::vector<std::string>{"holder,holder,after"});
}

TEST_F(CvSqlRunning, AKilledClientsRunningStatementHoldsUpNothing) {
  TPipeClient own("", "SQLServer");
  const std::string handle = own.Request(OpenRequest("KR.SQLITE")).substr(9);
  ASSERT_EQ(own.Request(StatementRequest(kExec, handle, "CREATE TABLE t (v)")), "$00000001");
  // A read that would run for many minutes, and a holder of the write
  // transaction: both killed.
  TForkedClient reader("KR.SQLITE", {"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                                     "WHERE x < 4000000000) SELECT count(*) FROM c"});
  // The reader's only statement is sent and left running; four billion steps would run far longer
  // than the test does.
  ASSERT_EQ(reader.Say().substr(0, 9), "$00000001");
  ASSERT_EQ(reader.Next(), "sent");
  TForkedClient holder("KR.SQLITE", {"BEGIN IMMEDIATE; INSERT INTO t VALUES ('dead')", "SELECT 1"});
  ASSERT_EQ(holder.Say().substr(0, 9), "$00000001");
  // The holder's transaction is open, with 'dead' not yet committed, when the holder is killed.
  ASSERT_EQ(holder.Next(), "$00000001");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the read is under way
  reader.Kill();
  holder.Kill();
  // The dead holder's transaction is let go: the writer is served, not
  // told that it waited for it.
  EXPECT_EQ(own.Request(StatementRequest(kExec, handle, "INSERT INTO t VALUES ('alive')")), "$00000001");
  // Only 'alive' is there: the dead holder's 'dead' was rolled back.
  EXPECT_EQ(Rows(folders_.DataFolder() + "KR.SQLITE", "SELECT group_concat(v) FROM t"),
            std::vector<std::string>{"alive"});
  // And the service acts on its stop.
  EXPECT_TRUE(StopProcess(SqlServicePid()));
}

TEST_F(CvSqlRunning, ATextHoldingANulIsRefusedAndSaysWhyNeverCutShort) {
  std::vector<std::u16string> told;
  // In the first query row 1 holds a NUL in column v, so the table is refused whole (-1, r empty).
  // In m only row 2 does, so row 1 arrives, row 2 is refused with r emptied, and the next call
  // goes on to row 3. A NUL in a statement or a name is refused before it is sent.
  EXPECT_EQ(Run("db:=sql('NUL.SQLITE');\n"
                "r:=[]; list_add(r,'SELECT ''a''||char(0)||''b'' AS v, ''second'', 3');\n"
                "writeln(sql_table(db,r), ' ', length(r));\n"
                "m:=[]; list_add(m,'SELECT ''x'' AS w UNION ALL SELECT ''y''||char(0) UNION ALL SELECT ''z''');\n"
                "h:=sql_table(db,m); writeln(list_strings(m,0));\n"
                "writeln(sql_next(h,m), ' ', length(m));\n"
                "writeln(sql_next(h,m), ' ', list_strings(m,0));\n"
                "l:=[]; list_add(l,'SELECT 1'+char(0)+'; DROP TABLE x'); writeln(sql_exec(db,l));\n"
                "writeln(sql('N'+char(0)+'.SQLITE'));\n",
                &told),
            "-1 0\nx\nFALSE 0\nTRUE z\nFALSE\n-1\n");
  EXPECT_EQ(told, (std::vector<std::u16string>{
                      u"SQL_TABLE: row 1: the text of column v holds a NUL character, which no reply can carry",
                      u"SQL_NEXT: row 2: the text of column w holds a NUL character, which no reply can carry",
                      u"SQL_EXEC: the statement holds a NUL character, which the SQL service cannot take",
                      u"SQL: the database name holds a NUL character, which the SQL service cannot take"}));
  // A client that sends one anyway is refused, not served a statement cut
  // short at it.
  TPipeClient client("", "SQLServer");
  const std::string handle = client.Request(OpenRequest("NUL.SQLITE")).substr(9);
  // A raw request with a NUL inside the statement, which gets past the runtime's own check; the
  // explicit length 12 keeps the NUL and the text after it.
  EXPECT_EQ(client.Request(StatementRequest(kExec, handle, std::string("SELECT 1\0; x", 12))),
            "$00000000the request holds a NUL character (at byte 42), which no statement or name may hold");
}

TEST_F(CvSqlRunning, EveryFailureSaysWhyInSqlitesWords) {
  std::vector<std::u16string> told;
  // 'CREATE TABLE u (v);' followed by a failing insert: statement 2 fails, and the message says
  // none of the text was done.
  EXPECT_EQ(Run("db:=sql('WHY.SQLITE');\n"
                "l:=[]; list_add(l,'SELEC 1'); writeln(sql_exec(db,l), ' ', sql_table(db,l));\n"
                "l:=[]; list_add(l,'INSERT INTO t VALUES (1)'); writeln(sql_exec(db,l));\n"
                "l:=[]; list_add(l,'CREATE TABLE u (v);'); list_add(l,'INSERT INTO t VALUES (1)'); "
                "writeln(sql_exec(db,l));\n",
                &told),
            "FALSE -1\nFALSE\nFALSE\n");
  EXPECT_EQ(told, (std::vector<std::u16string>{
                      u"SQL_EXEC: near \"SELEC\": syntax error", u"SQL_TABLE: near \"SELEC\": syntax error",
                      u"SQL_EXEC: no such table: t",
                      u"SQL_EXEC: statement 2 failed: no such table: t; none of them was done"}));
}

TEST_F(CvSql, AFullDiskIsToldInSqlitesWordsAndLeavesNoEmptyDatabase) {
  // The disk fills at a file size limit, in a service of this test's own.
  const std::string folder = folders_.root() + "/full/";
  std::filesystem::create_directories(folder);
  const std::string file = Write("big.bin", std::string(1 << 20, 'b'));
  const std::string told = InChild([&] {
    // SIGXFSZ is ignored, so a write beyond the file size limit fails with an error the service
    // can report instead of killing the child.
    signal(SIGXFSZ, SIG_IGN);
    std::string replies;
    {
      // The service runs inside this process on the given folder. It is destroyed at the end of
      // the block, before the child returns its replies.
      TSqlService service(folder);
      const rlimit none{0, RLIM_INFINITY}, room{RLIM_INFINITY, RLIM_INFINITY}, little{64 << 10, RLIM_INFINITY};
      // A limit of 0 bytes: opening NEW.db cannot make the file.
      setrlimit(RLIMIT_FSIZE, &none);
      replies += *service.Answer(OpenRequest("NEW.db")) + "\n";
      // Room again to create FULL.db and its table.
      setrlimit(RLIMIT_FSIZE, &room);
      const std::string handle = service.Answer(OpenRequest("FULL.db"))->substr(9);
      replies += *service.Answer(StatementRequest(kExec, handle, "CREATE TABLE t (v)")) + "\n";
      // 64 KiB is below both the 1,000,000-byte randomblob and the 1 MiB file the blob request
      // reads.
      setrlimit(RLIMIT_FSIZE, &little);
      replies +=
          *service.Answer(StatementRequest(kExec, handle, "INSERT INTO t VALUES (randomblob(1000000))")) + "\n";
      char length[8];
      snprintf(length, sizeof(length), "$%04X", static_cast<unsigned>(file.size()));
      // The blob request is built by hand for table t and column v. The file's path follows, with
      // its length in the same four-hex-digit field.
      replies += *service.Answer("$c0b0facf" + handle + "$0003$0002$0001t$0002$0001v$0002" + length + file) + "\n";
    }
    return replies;
  });
  // The status of SQLite's refusal, which the client tells in SQLite's
  // words; no empty file is left where the database was to be made.
  EXPECT_EQ(told,
            "$0000100A-1\n$00000001\n$00000000disk I/O error\n$00000100disk I/O error\n");
  // No file is left where the refused open would have made one.
  EXPECT_FALSE(std::filesystem::exists(folder + "NEW.db"));
  // The table was made, but neither failed write left a row.
  EXPECT_EQ(Rows(folder + "FULL.db", "SELECT count(*) FROM t"), std::vector<std::string>{"0"});
}

// A small file system of its own that fills, in a mount namespace of the
// child's; false where the system lets no one mount one.
bool MountSmallDisk(const std::string& folder, const char* size) {
  // A new mount namespace makes the tmpfs visible only to this process and its children, and it
  // vanishes with them. Unsharing it directly needs mount privilege.
  if (unshare(CLONE_NEWNS) != 0) {
    // Not allowed as such: as the root of a user namespace of our own.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    // A new user namespace gives this process mount rights inside it without root.
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    // setgroups must be denied before an unprivileged process may write its gid_map.
    WriteWholeFile("/proc/self/setgroups", "deny");
    // Maps the caller's own uid and gid onto themselves, so files made inside keep their owner.
    WriteWholeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
    WriteWholeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
  }
  // Makes every mount private, so the tmpfs mounted below does not spread back to the parent
  // namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, (std::string("mode=0700,size=") + size).c_str()) == 0;
}

TEST_F(CvSql, SqlBlobOnAFullDiskSaysWhyAndLeavesNothing) {
  // A disk full before the request, and one that fills during the copy.
  const std::string folder = folders_.root() + "/small/";
  std::filesystem::create_directories(folder);
  // 3 MiB cannot fit on the 1 MiB disk; 64 KiB does once there is room.
  const std::string large = Write("large.bin", std::string(3 << 20, 'L'));
  const std::string small = Write("small.bin", std::string(64 << 10, 's'));
  // Runs in a child, so the mount namespace and the tmpfs end with it.
  const std::string told = InChild([&] {
    std::string replies;
    if (!MountSmallDisk(folder, "1m")) {
      replies = "no mount";
    } else {
      TSqlService service(folder);
      const std::string handle = service.Answer(OpenRequest("FULL.db"))->substr(9);
      replies += *service.Answer(StatementRequest(kExec, handle, "CREATE TABLE t (k, v)")) + "\n";
      const auto blob = [&](const std::string& file) {
        char length[8];
        snprintf(length, sizeof(length), "$%04X", static_cast<unsigned>(file.size()));
        return *service.Answer("$c0b0facf" + handle + "$0003$0002$0001t$0002$0001v$0002" + length + file) + "\n";
      };
      // The rest of the disk taken by another file.
      const int filler = open((folder + "filler").c_str(), O_WRONLY | O_CREAT, 0600);
      const std::string block(4096, 'f');
      while (write(filler, block.data(), block.size()) > 0) {
      }
      close(filler);
      replies += blob(small);
      replies += *service.Answer(StatementRequest(kExec, handle, "INSERT INTO t VALUES (1, randomblob(100000))")) + "\n";
      unlink((folder + "filler").c_str());
      // Room, but less than the file takes.
      replies += blob(large);
      // Inside an explicit transaction the failed blob rolls the whole transaction back, so the
      // ROLLBACK after it finds none active, and the SELECT then works as usual.
      replies += *service.Answer(StatementRequest(kExec, handle, "BEGIN")) + "\n";
      replies += blob(large);
      replies += *service.Answer(StatementRequest(kExec, handle, "ROLLBACK")) + "\n";
      replies += *service.Answer(StatementRequest(kExec, handle, "SELECT count(*) FROM t")) + "\n";
    }
    return replies;
  });
  // Skipped, not failed, where neither kind of namespace may mount.
  if (told == "no mount") GTEST_SKIP() << "no file system can be mounted here";
  // Every FALSE says why, in SQLite's words, as SQL_EXEC does.
  EXPECT_EQ(told,
            "$00000001\n$00000100database or disk is full\n$00000000database or disk is full\n"
            "$00000100database or disk is full\n$00000001\n"
            "$00000100database or disk is full; the transaction was rolled back: nothing done in it stands\n"
            "$00000000cannot rollback - no transaction is active\n$00000001\n");
}

TEST_F(CvSql, NumbersReachSqlAndComeBackAsOneNumberInAnyLocale) {
  // A locale with a decimal comma, made for this test.
  const std::string locales = folders_.root() + "/locales";
  // localedef builds a locale with a decimal comma inside the test's folder, so no system locale
  // needs to be installed.
  if (std::system(("mkdir -p " + locales + " && localedef -i de_DE -f UTF-8 " + locales +
                   "/de_DE.UTF-8 >/dev/null 2>&1")
                      .c_str()) != 0)
    GTEST_SKIP() << "localedef cannot make de_DE.UTF-8";
  // LOCPATH lets the children started below find that locale.
  setenv("LOCPATH", locales.c_str(), 1);
  // The number 2.5 goes into the SQL text as a value. Written as 2,5, the insert into one would
  // supply two values and fail, and the insert into two would succeed; TRUE then FALSE shows it
  // went as 2.5.
  const std::string script = Write(
      "n.qv3",
      "db:=sql('LOC.SQLITE');\n"
      "l:=[]; list_add(l,'CREATE TABLE IF NOT EXISTS one (v); CREATE TABLE IF NOT EXISTS two (v, w)'); sql_exec(db,l);\n"
      "l:=[]; list_add(l,'INSERT INTO one VALUES ('); list_add(l,2.5); list_add(l,')'); writeln(sql_exec(db,l));\n"
      "l:=[]; list_add(l,'INSERT INTO two VALUES ('); list_add(l,2.5); list_add(l,')'); writeln(sql_exec(db,l));\n"
      "r:=[]; list_add(r,'SELECT 2.25, -1.5e300, 7'); h:=sql_table(db,r);\n"
      "writeln(list_numbers(r,0) * 2, ' ', list_numbers(r,1) < -1000000, ' ', list_numbers(r,2));\n");
  // The service in one locale, the client in the other, either way round.
  for (const bool serviceGerman : {true, false}) {
    // LC_ALL is set while the service starts, so the service inherits the German locale. It is
    // then unset or swapped, so the qv3 client gets the other locale.
    if (serviceGerman) setenv("LC_ALL", "de_DE.UTF-8", 1);
    const pid_t service = StartSqlService();
    ASSERT_GT(service, 0);
    if (serviceGerman) {
      unsetenv("LC_ALL");
    } else {
      setenv("LC_ALL", "de_DE.UTF-8", 1);
    }
    const TChildRun run = RunChild({kBin + "/qv3", script}, folders_.root());
    unsetenv("LC_ALL");
    EXPECT_TRUE(StopProcess(service));
    // The client prints numbers in its own locale, 4,5 when German, but in both rounds each value
    // of the reply is read back as one number.
    EXPECT_EQ(run.out, serviceGerman ? "TRUE\nFALSE\n4.5 TRUE 7\n" : "TRUE\nFALSE\n4,5 TRUE 7\n");
    EXPECT_NE(run.err.find("SQL_EXEC: table two has 2 columns but 1 values were supplied"), std::string::npos)
        << run.err;
  }
  const std::string file = folders_.DataFolder() + "LOC.SQLITE";
  // One 2.5, stored as a real, per round.
  EXPECT_EQ(Rows(file, "SELECT v || '|' || typeof(v) FROM one"), (std::vector<std::string>{"2.5|real", "2.5|real"}));
  EXPECT_EQ(Rows(file, "SELECT count(*) FROM two"), std::vector<std::string>{"0"});
}

TEST_F(CvSql, ADyingServiceThatStillTakesConnectionsIsWaitedForNotTakenForALiveOne) {
  // What a killed service leaves while its last threads end: its lock held,
  // and a socket that takes connections but answers none.
  const std::string socketPath = PipeFolder() + "SQLServer";
  // The test plays the dying service: it holds the lock file beside the socket and listens without
  // ever accepting.
  const int lock = open((socketPath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  const int dying = CreatePipeListener(socketPath);
  ASSERT_GE(dying, 0);
  const pid_t next = StartChild({kBin + "/cvsql"});
  // It has looked at the dying one's socket.
  pollfd p{dying, POLLIN, 0};
  // POLLIN on a listening socket means a connection is pending: the new cvsql has tried the dying
  // one's socket.
  ASSERT_EQ(poll(&p, 1, 60000), 1);
  // The dying one is gone: its socket closes, its lock is let go.
  close(dying);
  close(lock);
  pid_t serving = -1;
  // Up to 3000 tries of 10 ms, about 30 s, for the new service to take over; the loop stops early
  // if it exited instead.
  for (int tries = 0; tries < 3000 && (serving = SqlServicePid()) != next; ++tries) {
    if (waitpid(next, nullptr, WNOHANG) == next) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(serving, next);
  EXPECT_TRUE(StopProcess(next));
}

TEST_F(CvSql, AnOpenTransactionKeepsAnIdleServiceServing) {
  // An idle time of one second, against the 2.5 s pause below with the transaction open.
  const pid_t service = StartSqlService({"--idle", "1"});
  ASSERT_GT(service, 0);
  TPipeClient client("", "SQLServer");
  const std::string handle = client.Request(OpenRequest("IDLE.SQLITE")).substr(9);
  ASSERT_EQ(client.Request(StatementRequest(kExec, handle, "CREATE TABLE t (v)")), "$00000001");
  ASSERT_EQ(client.Request(StatementRequest(kExec, handle, "BEGIN; INSERT INTO t VALUES (1)")), "$00000001");
  // Longer than its idle time, with the transaction open.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  std::string committed;
  try {
    committed = client.Request(StatementRequest(kExec, handle, "COMMIT"));
  } catch (const EPipeError& e) {
    committed = e.what();
  }
  EXPECT_EQ(committed, "$00000001");
  EXPECT_EQ(Rows(folders_.DataFolder() + "IDLE.SQLITE", "SELECT count(*) FROM t"), std::vector<std::string>{"1"});
  // Without one, its idle time ends it.
  for (int tries = 0; tries < 3000 && SqlServicePid() == service; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // With the transaction committed, the idle time now ends the service within the 30 s loop.
  EXPECT_EQ(SqlServicePid(), -1);
  // Stops the service in case it is still running, so none outlives the test.
  StopProcess(service);
}

TEST_F(CvSqlRunning, WhatOneProgramKeepsOfItsTablesIsBoundedAndToldWhenFull) {
  std::vector<std::u16string> told;
  // Tables of about 10 MB, kept until released: the 26th is refused.
  const std::string out = Run(
      "db:=sql('KEEP.SQLITE');\n"
      "q:='WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1500) "
      "SELECT printf(''%.7000c'', ''k'') FROM c';\n"
      "n:=0; ok:=true; while ok and (n < 40) do\n"
      "begin l:=[]; list_add(l,q); h:=sql_table(db,l); ok:=length(l) = 1; n:=n+1; end;\n"
      "writeln(n, ' ', h);\n"
      "sql_free(db); db:=sql('KEEP.SQLITE'); l:=[]; list_add(l,q); sql_table(db,l); writeln(length(l) = 1);\n",
      &told);
  // Whatever n is, the loop stopped on a refusal (h is -1), and after sql_free the same query
  // works again.
  EXPECT_EQ(out.substr(out.find(' ')), " -1\nTRUE\n") << out;
  // stoi reads n, the number of tables asked for, the refused one included.
  const int refusedAt = std::stoi(out);
  // Each table is about 10.5 MB (1500 rows × 7000 characters), so the refusal comes between the
  // 20th and the 26th.
  EXPECT_GE(refusedAt, 20);
  EXPECT_LE(refusedAt, 26);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find(u" MB the service keeps for one program; SQL_FREE releases a database with its tables"),
            std::u16string::npos);
}

TEST_F(CvSqlRunning, OnTermABlobBeingStoredIsStoppedAndRolledBack) {
  // A large file whose bytes cost nothing to read.
  const std::string file = folders_.root() + "/large.bin";
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // ftruncate makes a sparse 512 MiB file, which reads as zeros without touching the disk.
  ASSERT_EQ(ftruncate(fd, off_t{512} << 20), 0);
  close(fd);
  TPipeClient client("", "SQLServer");
  const std::string handle = client.Request(OpenRequest("BLOBSTOP.SQLITE")).substr(9);
  ASSERT_EQ(client.Request(StatementRequest(kExec, handle, "CREATE TABLE b (p BLOB)")), "$00000001");
  char length[8];
  snprintf(length, sizeof(length), "$%04X", static_cast<unsigned>(file.size()));
  std::string reply;
  std::thread storing([&] {
    TPipeClient own("", "SQLServer");
    try {
      // The blob request for table b and column p. It runs on its own client in a thread, because
      // it is expected to end only with the stop.
      reply = own.Request("$c0b0facf" + handle + "$0003$0002$0001b$0002$0001p$0002" + length + file);
    } catch (const EPipeError& e) {
      reply = e.what();
    }
  });
  // The copy under way: the service has read into the file (after making
  // the row's room, which one step of SQLite does and no stop interrupts).
  const pid_t service = SqlServicePid();
  // Finds the service's descriptor for the file and returns the offset on the first line of its
  // fdinfo ("pos:" and a number); 0 while none is open.
  const auto readSoFar = [&] {
    std::error_code ignored;
    const std::string fds = "/proc/" + std::to_string(service) + "/fd";
    for (auto it = std::filesystem::directory_iterator(fds, ignored); it != std::filesystem::directory_iterator();
         it.increment(ignored)) {
      if (std::filesystem::read_symlink(it->path(), ignored) != file) continue;
      const std::string info =
          ReadWholeFile("/proc/" + std::to_string(service) + "/fdinfo/" + it->path().filename().string());
      // find(':') + 1 skips the label and atoll skips the whitespace; min keeps the pointer inside
      // the string when there is no colon.
      return std::atoll(info.c_str() + std::min(info.find(':') + 1, info.size()));
    }
    return 0LL;
  };
  // Polls every 2 ms, up to 60000 times, until the copy has read something.
  for (int tries = 0; tries < 60000 && readSoFar() == 0; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(StopProcess(service));
  storing.join();
  // The copy is stopped, the client is told so, and its row is rolled back.
  EXPECT_EQ(reply, "$00000100the service stopped");
  EXPECT_EQ(Rows(folders_.DataFolder() + "BLOBSTOP.SQLITE", "SELECT count(*) FROM b"),
            std::vector<std::string>{"0"});
}

TEST_F(CvSqlRunning, AStopSignalEndsAScriptWaitingForTheServicesAnswer) {
  // The script's request runs for minutes; the script is told to stop.
  const std::string script = Write("wait.qv3",
                                   "h:=createfile('written.txt'); writeline(h,'kept');\n"
                                   "db:=sql('STOP.SQLITE');\n"
                                   "log('ready.txt','ready');\n"
                                   "l:=[]; list_add(l,'WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                                   "FROM c WHERE x < 4000000000) SELECT count(*) FROM c');\n"
                                   "writeln(sql_exec(db,l));\n");
  const std::string err = folders_.root() + "/err.txt";
  // qv3 is started by fork and exec, so its pid is at hand to signal.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(folders_.root().c_str()) != 0) _exit(3);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int o = open((folders_.root() + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Output goes to files, so what the run wrote before it was stopped can be checked.
    if (e < 0 || o < 0 || dup2(e, 2) < 0 || dup2(o, 1) < 0) _exit(3);
    execl((kBin + "/qv3").c_str(), "qv3", script.c_str(), static_cast<char*>(nullptr));
    _exit(4);
  }
  // The script writes ready.txt just before its long request; the loop waits up to 6000 × 10 ms.
  for (int tries = 0; tries < 6000 && !std::filesystem::exists(folders_.root() + "/ready.txt"); ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the request is under way
  kill(pid, SIGTERM);
  int status = 0;
  pid_t ended = 0;
  for (int tries = 0; tries < 3000 && (ended = waitpid(pid, &status, WNOHANG)) == 0; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (ended == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_EQ(ended, pid) << "still waiting";
  // qv3 dies of SIGTERM itself, after printing its message, rather than exiting with a status.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ(ReadWholeFile(err), "?Run stopped by SIGTERM\n");
  EXPECT_EQ(ReadWholeFile(folders_.root() + "/out.txt"), "");
  // The file written before the request was closed with its line, which ends in CR LF.
  EXPECT_EQ(ReadWholeFile(folders_.root() + "/written.txt"), "kept\r\n");
  // The service let the request go with its client, and serves on.
  EXPECT_EQ(Run("db:=sql('STOP.SQLITE'); l:=[]; list_add(l,'SELECT 1'); writeln(sql_exec(db,l));\n"), "TRUE\n");
}

TEST_F(CvSqlRunning, AStatementThatRollsBackTheScriptsTransactionSaysSo) {
  std::vector<std::u16string> told;
  const std::string out = Run(
      "db:=sql('RB.SQLITE'); l:=[];\n"
      "list_add(l,'CREATE TABLE u (v UNIQUE); CREATE TABLE g (v); CREATE TABLE b (p BLOB);');\n"
      "list_add(l,'CREATE TRIGGER ng AFTER INSERT ON g BEGIN SELECT RAISE(ROLLBACK, ''no g''); END;');\n"
      "list_add(l,'CREATE TRIGGER nb AFTER INSERT ON b BEGIN SELECT RAISE(ROLLBACK, ''no b''); END;');\n"
      "writeln(sql_exec(db,l));\n"
      "b:=[]; list_add(b,'BEGIN; INSERT INTO u VALUES (1)');\n"
      "writeln(sql_exec(db,b)); l:=[]; list_add(l,'INSERT OR ROLLBACK INTO u VALUES (1)'); writeln(sql_exec(db,l));\n"
      "writeln(sql_exec(db,b)); l:=[]; list_add(l,'INSERT INTO u VALUES (2);'); list_add(l,'INSERT INTO g VALUES (1)');"
      " writeln(sql_exec(db,l));\n"
      "writeln(sql_exec(db,b)); l:=[]; list_add(l,'INSERT INTO g VALUES (1) RETURNING v'); writeln(sql_table(db,l));\n"
      "writeln(sql_exec(db,b)); writeln(sql_blob(db,'b','p','" + Write("blob.bin", "bytes") + "'));\n"
      // outside a transaction of the script's only the trigger's words
      "l:=[]; list_add(l,'INSERT INTO g VALUES (1)'); writeln(sql_exec(db,l));\n",
      &told);
  // Each failed statement inside BEGIN prints FALSE (-1 for sql_table), and the BEGIN after it
  // prints TRUE again, because the failure ended the transaction.
  EXPECT_EQ(out, "TRUE\nTRUE\nFALSE\nTRUE\nFALSE\nTRUE\n-1\nTRUE\nFALSE\nFALSE\n");
  const std::u16string lost = u"; the transaction was rolled back: nothing done in it stands";
  // The fifth message comes from outside any transaction of the script, so it carries no note of
  // lost work.
  EXPECT_EQ(told, (std::vector<std::u16string>{u"SQL_EXEC: UNIQUE constraint failed: u.v" + lost,
                                               u"SQL_EXEC: no g" + lost, u"SQL_TABLE: no g" + lost,
                                               u"SQL_BLOB: no b" + lost, u"SQL_EXEC: no g"}));
  // u, g and b are all empty: even u's first 1 went with the rolled-back transaction.
  EXPECT_EQ(Rows(folders_.DataFolder() + "RB.SQLITE",
                 "SELECT (SELECT count(*) FROM u), (SELECT count(*) FROM g), (SELECT count(*) FROM b)"),
            std::vector<std::string>{"0|0|0"});
}

TEST_F(CvSqlRunning, ARequestOnAHandleTheServiceDoesNotKnowSaysSo) {
  std::vector<std::u16string> told;
  const std::string out = Run(
      "db:=sql('UH.SQLITE'); l:=[]; list_add(l,'SELECT 1'); t:=sql_table(db,l); writeln(db); writeln(t);\n"
      "sql_free(db);\n"
      "writeln(sql_exec(db,l)); writeln(sql_tableexists(db,'x')); writeln(sql_blob(db,'b','p','x'));\n"
      "writeln(sql_table(db,l)); writeln(sql_free(db));\n"
      "writeln(sql_next(t,l)); writeln(sql_count(t)); sql_names(t,l); writeln(length(l));\n"
      "bad:=sql('a/b'); writeln(sql_exec(bad,l));\n",
      &told);
  // The first two lines are the handles, whose numbers vary; the rest of the output is compared
  // whole.
  std::istringstream lines(out);
  std::string db, table;
  std::getline(lines, db);
  std::getline(lines, table);
  std::string rest((std::istreambuf_iterator<char>(lines)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rest, "FALSE\nFALSE\nFALSE\n-1\n0\nFALSE\n-1\n0\nFALSE\n");
  const std::u16string why = u": it was released, or given by an earlier run of the service";
  // AnsiToWide turns the printed handle numbers into the text the messages should name.
  const std::u16string handle = u"the service does not know the handle " + AnsiToWide(db) + why;
  const std::u16string tableHandle = u"the service does not know the table handle " + AnsiToWide(table) + why;
  EXPECT_EQ(told, (std::vector<std::u16string>{
                      u"SQL_EXEC: " + handle, u"SQL_TABLEEXISTS: " + handle, u"SQL_BLOB: " + handle,
                      u"SQL_TABLE: " + handle, u"SQL_FREE: " + handle, u"SQL_NEXT: " + tableHandle,
                      u"SQL_COUNT: " + tableHandle, u"SQL_NAMES: " + tableHandle,
                      u"CVSQL cannot open a/b: a database is named by one plain file name of the service's folder",
                      u"SQL_EXEC: the service does not know the handle -1: it is what a request that failed gave"}));
}

TEST_F(CvSqlRunning, OnlyARegularFileIsOpenedAsADatabase) {
  namespace fs = std::filesystem;
  fs::create_directories(folders_.DataFolder());
  const std::string device = folders_.DataFolder() + "DEV.SQLITE";
  // A device node where the system lets us make one; a link to one always.
  const bool made = mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  fs::create_symlink("/dev/null", folders_.DataFolder() + "LINK.SQLITE");
  fs::create_directory(folders_.DataFolder() + "DIR.SQLITE");
  // Links out of the folder: to nothing, to a database, and at a
  // companion's name (SQLite would write the log there).
  const std::string elsewhere = folders_.root() + "/elsewhere/";
  fs::create_directories(elsewhere);
  fs::create_symlink(elsewhere + "nonexist", folders_.DataFolder() + "DANGLING");
  sqlite3* out = nullptr;
  ASSERT_EQ(sqlite3_open((elsewhere + "OUT.db").c_str(), &out), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(out, "CREATE TABLE kept (v)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(out);
  fs::create_symlink(elsewhere + "OUT.db", folders_.DataFolder() + "TOOUT.db");
  fs::create_symlink(elsewhere + "log", folders_.DataFolder() + "LOGOUT.db-wal");
  // Every name must be refused with the same reason, and no journal, WAL or shared-memory file may
  // appear beside it, not even through the links.
  for (const std::string name : {"DEV.SQLITE", "LINK.SQLITE", "DIR.SQLITE", "DANGLING", "TOOUT.db", "LOGOUT.db"}) {
    if (name == "DEV.SQLITE" && !made) continue;
    std::vector<std::u16string> told;
    EXPECT_EQ(Run("db:=sql('" + name + "'); writeln(db);\n"
                  "l:=[]; list_add(l,'CREATE TABLE t (v)'); writeln(sql_exec(db,l));\n",
                  &told),
              "-1\nFALSE\n")
        << name;
    ASSERT_FALSE(told.empty()) << name;
    EXPECT_EQ(told[0], u"CVSQL cannot open " + AnsiToWide(name) + u": it is not a regular file") << name;
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
      // LOGOUT.db-wal is the planted link itself, so its existence proves nothing.
      if (name + suffix == "LOGOUT.db-wal") continue;
      EXPECT_FALSE(fs::exists(folders_.DataFolder() + name + suffix)) << name << suffix;
    }
  }
  // Nor beside /dev/null, the target of LINK.SQLITE.
  EXPECT_FALSE(fs::exists("/dev/null-journal"));
  EXPECT_FALSE(fs::exists(folders_.DataFolder() + "LOGOUT.db"));
  // elsewhere holds only OUT.db: neither the dangling target nonexist nor the log was created.
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
  EXPECT_EQ(Rows(elsewhere + "OUT.db", "SELECT name FROM sqlite_master"), std::vector<std::string>{"kept"});
}

TEST_F(CvSqlRunning, AFileWhoseSizeReadsZeroIsReadToItsEnd) {
  // /proc files report a size of 0 yet have content, so a reader that trusted the size would store
  // nothing. The row must hold the status text the service read.
  EXPECT_EQ(Run("db:=sql('PZ.SQLITE'); l:=[]; list_add(l,'CREATE TABLE b (p BLOB)'); sql_exec(db,l);\n"
                "writeln(sql_blob(db,'b','p','/proc/self/status'));\n"),
            "TRUE\n");
  const std::vector<std::string> stored =
      Rows(folders_.DataFolder() + "PZ.SQLITE", "SELECT length(p) > 100, substr(p, 1, 5) FROM b");
  // length(p) > 100 gives 1, and substr gives the first five bytes.
  EXPECT_EQ(stored, std::vector<std::string>{"1|Name:"});
}

TEST_F(CvSqlRunning, AFileWhoseSizeReadsZeroAndHoldsMoreIsReadNoFurtherThanTheLimitAndHoldsNoDatabase) {
  // /proc/self/pagemap reads as empty and holds far more than the limit.
  const pid_t service = SqlServicePid();
  ASSERT_GT(service, 0);
  // The peak before the request, so the growth can be bounded afterwards.
  const size_t before = PeakMemory(service);
  ASSERT_EQ(Run("db:=sql('PM.SQLITE'); l:=[]; list_add(l,'CREATE TABLE b (p BLOB)'); writeln(sql_exec(db,l));\n"),
            "TRUE\n");
  std::string told;
  std::atomic<bool> done{false};
  std::thread reading([&] {
    // Runs in a separate qv3 process from a thread, so this thread can write through another
    // handle while the blob is being read.
    const TChildRun run = RunChild(
        {kBin + "/qv3", Write("pagemap.qv3", "db:=sql('PM.SQLITE');\n"
                                             "writeln(sql_blob(db,'b','p','/proc/self/pagemap'));\n")},
        folders_.root(), 280);
    told = run.out + run.err;
    done = true;
  });
  // While the file is read, another handle writes the same database.
  while (PeakMemory(service) < before + (size_t{64} << 20) && !done)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Once the service's peak has grown by 64 MiB (the read well under way), or the read has ended,
  // an insert through another handle must still be served.
  EXPECT_EQ(Run("db:=sql('PM.SQLITE'); l:=[]; list_add(l,'INSERT INTO b VALUES (1)'); writeln(sql_exec(db,l));\n"),
            "TRUE\n");
  reading.join();
  EXPECT_EQ(told.substr(0, 6), "FALSE\n");
  // 536870912 is 512 << 20, the same limit the memory bound below is built on.
  EXPECT_NE(told.find("SQL_BLOB cannot read /proc/self/pagemap: File larger than 536870912 bytes"), std::string::npos)
      << told;
  // What the request made the service hold stays near the limit (the pieces
  // in flight and the other handle's work come on top; before, it was over
  // twice the limit). A sanitized service keeps what it frees for a while,
  // so only the plain build's figure says anything.
#ifndef __SANITIZE_ADDRESS__
  EXPECT_LT(PeakMemory(service) - before, (size_t{512} << 20) + (size_t{128} << 20));
#endif
  // Only the other handle's row is there: the refused blob left nothing.
  EXPECT_EQ(Rows(folders_.DataFolder() + "PM.SQLITE", "SELECT p FROM b"), std::vector<std::string>{"1"});
}

TEST_F(CvSqlRunning, AnExecThatFailsAppliesNothingUnlessItsTextManagesItsTransaction) {
  // setup runs before the pieces and must succeed. rows is the expected ordered list of v in m,
  // and told is the one expected message, empty for none.
  struct Case {
    std::string setup;  // run first, told TRUE
    std::vector<std::string> pieces;
    std::string result;
    std::string rows;  // SELECT group_concat(v) FROM m afterwards
    std::u16string told;
  };
  // With no transaction of its own, a failing text is undone whole, even CREATE TABLE and CREATE
  // TRIGGER. Inside the script's BEGIN, only the text's own statements are undone. A text that
  // begins a transaction or a savepoint keeps what ran before the failure.
  const Case cases[] = {
      {"",
       {"INSERT INTO m VALUES (1);", "INSERT INTO nosuch VALUES (2);"},
       "FALSE",
       "",
       u"SQL_EXEC: statement 2 failed: no such table: nosuch; none of them was done"},
      {"", {"INSERT INTO m VALUES (1);", "INSERT INTO m VALUES (2)"}, "TRUE", "1,2", u""},
      {"",
       {"CREATE TABLE n (v);", "INSERT INTO n VALUES (1);", "SELECT * FROM nosuch"},
       "FALSE",
       "",
       u"SQL_EXEC: statement 3 failed: no such table: nosuch; none of them was done"},
      // a trigger's body is no statement of the text
      {"",
       {"CREATE TRIGGER tr AFTER INSERT ON m BEGIN INSERT INTO m2 VALUES (1); END;",
        "INSERT INTO m VALUES (5);", "INSERT INTO nosuch VALUES (6)"},
       "FALSE",
       "",
       u"SQL_EXEC: statement 3 failed: no such table: nosuch; none of them was done"},
      // inside the script's own transaction only the text's statements go
      {"BEGIN; INSERT INTO m VALUES (3)",
       {"INSERT INTO m VALUES (4);", "INSERT INTO nosuch VALUES (5)"},
       "FALSE",
       "3",
       u"SQL_EXEC: statement 2 failed: no such table: nosuch; none of them was done"},
      {"",
       {"BEGIN;", "INSERT INTO m VALUES (7);", "INSERT INTO nosuch VALUES (8);", "COMMIT;"},
       "FALSE",
       "7",
       u"SQL_EXEC: statement 3 failed: no such table: nosuch; the 2 before it ran, and a "
       u"transaction is open"},
      {"",
       {"INSERT INTO m VALUES (9);", "SAVEPOINT s;", "INSERT INTO nosuch VALUES (10);"},
       "FALSE",
       "9",
       u"SQL_EXEC: statement 3 failed: no such table: nosuch; the 2 before it ran, and a "
       u"transaction is open"},
      {"", {"INSERT INTO nosuch VALUES (1);", "COMMIT;"}, "FALSE", "", u"SQL_EXEC: no such table: nosuch"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own database, X0 to X7, so no case sees another case's tables.
    const std::string name = "X" + std::to_string(n++) + ".SQLITE";
    std::string script = "db:=sql('" + name +
                         "'); l:=[]; list_add(l,'CREATE TABLE m (v); CREATE TABLE m2 (v)');"
                         " if not sql_exec(db,l) then halt(3);\n";
    if (!c.setup.empty())
      script += "l:=[]; list_add(l,'" + c.setup + "'); if not sql_exec(db,l) then halt(4);\n";
    script += "l:=[];\n";
    for (const std::string& piece : c.pieces) script += "list_add(l,'" + piece + "');\n";
    script += "writeln(sql_exec(db,l));\n";
    // What was left in a transaction is seen committed.
    script += "l:=[]; list_add(l,'COMMIT'); sql_exec(db,l);\n";
    std::vector<std::u16string> told;
    EXPECT_EQ(Run(script, &told), c.result + "\n") << name;
    // The COMMIT above finds no transaction where none was left.
    std::erase(told, u"SQL_EXEC: cannot commit - no transaction is active");
    EXPECT_EQ(told,
              c.told.empty() ? std::vector<std::u16string>{} : std::vector<std::u16string>{c.told})
        << name;
    EXPECT_EQ(Rows(folders_.DataFolder() + name,
                   "SELECT ifnull(group_concat(v), '') FROM (SELECT v FROM m ORDER BY v)"),
              std::vector<std::string>{c.rows})
        << name;
  }
  // Case 2 created table n before failing; its absence shows the CREATE was undone too.
  EXPECT_EQ(Rows(folders_.DataFolder() + "X2.SQLITE",
                 "SELECT count(*) FROM sqlite_master WHERE name = 'n'"),
            std::vector<std::string>{"0"});
  // Likewise for case 3's trigger tr.
  EXPECT_EQ(Rows(folders_.DataFolder() + "X3.SQLITE",
                 "SELECT count(*) FROM sqlite_master WHERE name = 'tr'"),
            std::vector<std::string>{"0"});
}

TEST_F(CvSqlRunning, AServiceOutOfDescriptorsSaysWhyItOpensNothing) {
  const pid_t service = SqlServicePid();
  ASSERT_GT(service, 0);
  // Counted once: the service's connections come and go between two counts.
  const auto limit = static_cast<rlim_t>(DescriptorCount(service) + 12);
  const rlimit few{limit, limit};
  ASSERT_EQ(prlimit(service, RLIMIT_NOFILE, &few, nullptr), 0);
  std::vector<std::u16string> told;
  const std::string out = Run("for i:=1 to 30 do writeln(sql('F.SQLITE'));\n", &told);
  // The last open gives -1, because by then no descriptor is left.
  EXPECT_EQ(out.substr(out.size() - 3), "-1\n") << out;
  ASSERT_FALSE(told.empty());
  // Every refusal carries the same reason.
  for (const std::u16string& text : told) {
    EXPECT_EQ(text,
              u"CVSQL cannot open F.SQLITE: the service has no file descriptor left; SQL_FREE "
              u"releases a database");
  }
}

TEST_F(CvSql, HandlesNeverRepeatWhenTheirRecordCannotBeWritten) {
  // The record is there and readable, but its folder cannot be written (as
  // root, only another user is kept out by the mode): two runs in a row
  // still give different handles, and the service says why.
  namespace fs = std::filesystem;
  const std::string locked = folders_.root() + "/locked";
  const std::string databases = folders_.root() + "/dbs/";
  fs::create_directories(locked);
  fs::create_directories(databases);
  // The record holds 1000. It must stay unchanged, yet the two runs must still give different
  // handles.
  WriteWholeFile(locked + "/cvsql-handles", "1000\n");
  fs::permissions(locked + "/cvsql-handles", fs::perms(0644));
  fs::permissions(folders_.root(), fs::perms(0755));
  // 0555: the folder can be read but not written, so the record cannot be replaced.
  fs::permissions(locked, fs::perms(0555));
  const std::string errors = folders_.root() + "/errors";
  WriteWholeFile(errors, "");
  constexpr uid_t kNobody = 65534;
  // As root the mode keeps no one out, so the child drops to nobody; the folders the child must
  // write are given to nobody first.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(databases.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chown(errors.c_str(), kNobody, kNobody), 0);
  }
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(channel[0]);
    // Standard error is appended to the errors file, so the service's messages can be checked
    // after the child ends.
    const int err = open(errors.c_str(), O_WRONLY | O_APPEND);
    if (err < 0 || dup2(err, 2) < 0) _exit(3);
    // Groups first, then gid, then uid: after setuid the process could no longer change its groups
    // or its gid.
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
      _exit(4);
    std::string handles;
    for (int run = 0; run < 2; ++run) {
      // Two services, one after the other, on the same record, each answering one open of A.db.
      TSqlService service(databases, locked + "/cvsql-handles");
      handles += *service.Answer("$12345678$0004A.db") + "\n";
    }
    // Flushes the service's messages before _exit, which skips stdio's own flush.
    fflush(stderr);
    if (write(channel[1], handles.data(), handles.size()) != static_cast<ssize_t>(handles.size()))
      _exit(5);
    _exit(0);
  }
  close(channel[1]);
  std::string handles;
  char buffer[256];
  ssize_t got;
  while ((got = read(channel[0], buffer, sizeof(buffer))) > 0)
    handles.append(buffer, static_cast<size_t>(got));
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // Made writable again, so the private folders can be removed.
  fs::permissions(locked, fs::perms(0755));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const size_t cut = handles.find('\n');
  ASSERT_NE(cut, std::string::npos) << handles;
  // two drops the trailing newline: it takes size - cut - 2 characters from cut + 1.
  const std::string one = handles.substr(0, cut),
                    two = handles.substr(cut + 1, handles.size() - cut - 2);
  EXPECT_EQ(one.substr(0, 9), "$00000001");
  EXPECT_EQ(two.substr(0, 9), "$00000001");
  EXPECT_NE(one, two);
  EXPECT_EQ(ReadWholeFile(locked + "/cvsql-handles"), "1000\n");
  const std::string said = ReadWholeFile(errors);
  EXPECT_NE(said.find("cvsql: cannot store where the handles end in " + locked +
                      "/cvsql-handles (Permission denied): handles go on from a random place\n"),
            std::string::npos)
      << said;
}

TEST_F(CvSql, AHandleIsGoodOnlyInTheRunOfTheServiceThatGaveIt) {
  // Each run gives out its handles; after a restart (by hand, after a crash,
  // after the idle end) an old handle is refused, never another database's.
  const auto openAndWrite = [](const std::string& name, std::string& handle) {
    TPipeClient client("", "SQLServer");
    // 0005 is the length of each name used here, such as HA.db.
    const std::string reply = client.Request("$12345678$0005" + name);
    handle = reply.substr(9);
    return client.Request(StatementRequest(kExec, handle, "CREATE TABLE IF NOT EXISTS t (v); INSERT INTO t VALUES ('" +
                                                                  name + "')"));
  };
  std::string first, second, third;
  pid_t service = StartSqlService();
  ASSERT_EQ(openAndWrite("HA.db", first), "$00000001");
  ASSERT_TRUE(StopProcess(service));
  for (bool crash : {false, true}) {
    service = StartSqlService();
    std::string handle;
    ASSERT_EQ(openAndWrite(crash ? "HC.db" : "HB.db", handle), "$00000001");
    (crash ? third : second) = handle;
    TPipeClient client("", "SQLServer");
    // Refused, and the script is told why.
    const auto stale = [](const std::string& given) {
      // The handle is '$' and hex, while the message gives the number in decimal: "$0000001F"
      // reads as 31.
      return "$00000000the service does not know the handle " + std::to_string(std::stoul(given.substr(1), nullptr, 16)) +
             ": it was released, or given by an earlier run of the service";
    };
    EXPECT_EQ(client.Request(StatementRequest(kExec, first, "INSERT INTO t VALUES ('stale')")), stale(first));
    if (crash) {
      EXPECT_EQ(client.Request(StatementRequest(kExec, second, "INSERT INTO t VALUES ('stale')")), stale(second));
      // SIGKILL gives the service no chance to tidy up, as in a crash.
      kill(service, SIGKILL);
    }
    ASSERT_TRUE(StopProcess(service));
  }
  EXPECT_NE(first, second);
  EXPECT_NE(second, third);
  // Each database holds only its own row: no stale insert landed anywhere.
  for (const char* name : {"HA.db", "HB.db", "HC.db"}) {
    EXPECT_EQ(Rows(folders_.DataFolder() + name, "SELECT v FROM t"), std::vector<std::string>{name});
  }
}

TEST_F(CvSqlRunning, ATableRunsItsStatementOnceAndHoldsNoOldSnapshot) {
  // Counting runs the INSERT ... RETURNING once: both counts are 2, and c gains two rows, not
  // four. hq keeps its own result: after the other handle's five rows and db's 99 it still goes on
  // to 2, with 3 rows in all, while the fresh count sees 8.
  EXPECT_EQ(Run("db:=sql('S.SQLITE');\n"
                "l:=[]; list_add(l,'CREATE TABLE c (a INTEGER)'); sql_exec(db,l);\n"
                // counting never runs the statement again
                "r:=[]; list_add(r,'INSERT INTO c VALUES (1),(2) RETURNING a');\n"
                "h:=sql_table(db,r); writeln(sql_count(h), ' ', sql_count(h));\n"
                "w:=[]; list_add(w,'INSERT INTO c VALUES (3)');\n"
                "h2:=sql_table(db,w); writeln(sql_count(h2));\n"
                // a lookup not read to its end, then another client's rows
                "q:=[]; list_add(q,'SELECT a FROM c ORDER BY a');\n"
                "hq:=sql_table(db,q); writeln(list_strings(q,0));\n"
                "other:=sql('S.SQLITE');\n"
                "i:=[]; list_add(i,'INSERT INTO c VALUES (10),(11),(12),(13),(14)'); writeln(sql_exec(other,i));\n"
                "n:=[]; list_add(n,'SELECT count(*) FROM c'); hn:=sql_table(db,n); writeln(list_strings(n,0));\n"
                "x:=[]; list_add(x,'INSERT INTO c VALUES (99)'); writeln(sql_exec(db,x));\n"
                // the lookup goes on from its own result
                "writeln(sql_next(hq,q), ' ', list_strings(q,0), ' ', sql_count(hq));\n"),
            "2 2\n0\n1\nTRUE\n8\nTRUE\nTRUE 2 3\n");
  EXPECT_EQ(Rows(folders_.DataFolder() + "S.SQLITE", "SELECT group_concat(a) FROM (SELECT a FROM c ORDER BY a)"),
            std::vector<std::string>{"1,2,3,10,11,12,13,14,99"});
}

TEST_F(CvSqlRunning, TheHandlesOfAClientThatEndedAreReleased) {
  const pid_t service = SqlServicePid();
  ASSERT_GT(service, 0);
  // A first script makes the table and frees its handle, so the count below starts without that
  // handle.
  EXPECT_EQ(Run("h:=sql('K.SQLITE'); l:=[]; list_add(l,'CREATE TABLE k (v)'); writeln(sql_exec(h,l)); sql_free(h);\n"),
            "TRUE\n");
  const size_t before = DescriptorCount(service);
  // The client opens 20 handles and a table, then spins forever, keeping them until it is killed.
  const pid_t client = StartChild({kBin + "/qv3", Write("hold.qv3",
                                                        "for i:=1 to 20 do h:=sql('K.SQLITE');\n"
                                                        "l:=[]; list_add(l,'SELECT v FROM k'); t:=sql_table(h,l);\n"
                                                        "while true do i:=i+1;\n")});
  ASSERT_GT(client, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits up to 20 s for the service to hold at least one more descriptor per handle.
  while (DescriptorCount(service) < before + 20 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(DescriptorCount(service), before + 20);
  kill(client, SIGKILL);
  waitpid(client, nullptr, 0);
  // Back to the count (the one before may have held a connection closing).
  while (DescriptorCount(service) > before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_LE(DescriptorCount(service), before);
}

TEST_F(CvSqlRunning, BeyondAFixedNumberOfHandlesTheServiceRefusesAndSaysSo) {
  TRecordingDialogs dialogs(false);
  const TScriptRun run = RunSource(
      "for i:=1 to 256 do h:=sql('M.SQLITE');\n"
      "l:=[]; list_add(l,'SELECT 1'); writeln(sql_exec(h,l));\n"
      "x:=sql('M.SQLITE'); writeln(x);\n"
      "writeln(sql_free(h)); y:=sql('M.SQLITE'); writeln(sql_exec(y,l));\n");
  EXPECT_EQ(run.error, "");
  // 256 opens succeed, and the 257th gives -1 with one message; freeing a handle lets the next
  // open succeed.
  EXPECT_EQ(run.output, "TRUE\n-1\n0\nTRUE\n");
  ASSERT_EQ(dialogs.calls.size(), 1u);
  EXPECT_EQ(dialogs.calls[0].caption, u"QV3 runtime error");
  EXPECT_EQ(dialogs.calls[0].text,
            u"CVSQL cannot open M.SQLITE: too many databases are open; SQL_FREE releases a database");
}

TEST_F(CvSql, OpensAtOnceNeverPassTheServicesLimitOfHandles) {
  // Each handle keeps a few descriptors open.
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_max != RLIM_INFINITY && files.rlim_max < 12000) GTEST_SKIP() << "too few descriptors";
  files.rlim_cur = files.rlim_max;
  // The service runs in this process, so its handles' descriptors count against this process's
  // limit; the soft limit is raised to the hard one.
  setrlimit(RLIMIT_NOFILE, &files);
  // The service's limit (clients it cannot tell apart), and one client's.
  struct Case {
    pid_t peer;
    int limit, each;
  };
  // peer 0 is a client the service cannot tell apart, bounded by the service's 2048; a real pid is
  // bounded by 256. For example, 16 threads × 140 + 1 = 2241 opens give 2048 and refuse 193, and
  // 16 × 20 + 1 = 321 give 256 and refuse 65.
  for (const Case c : {Case{0, 2048, 140}, Case{getpid(), 256, 20}}) {
    const std::string folder = folders_.root() + "/many" + std::to_string(c.limit) + "/";
    std::filesystem::create_directories(folder);
    // A service of its own for each case, in its own folder, destroyed when the iteration ends.
    TSqlService service(folder);
    ASSERT_EQ(service.Answer(OpenRequest("M.db"), c.peer)->substr(0, 9), "$00000001");
    constexpr int kThreads = 16;
    // given starts at 1, for the open made just above.
    std::atomic<int> given{1}, refused{0}, other{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < c.each; ++i) {
          const std::string reply = *service.Answer(OpenRequest("M.db"), c.peer);
          if (reply.substr(0, 9) == "$00000001") {
            ++given;
          } else if (reply == "$00000002-1") {
            ++refused;
          } else {
            ++other;
          }
        }
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(given, c.limit) << c.peer;
    EXPECT_EQ(refused, kThreads * c.each + 1 - c.limit) << c.peer;
    EXPECT_EQ(other, 0) << c.peer;
  }
}

TEST_F(CvSqlRunning, SqlBlobReadsOnlyRegularFilesAndNothingEndsTheService) {
  const std::string fifo = folders_.root() + "/fifo";
  // Reading a FIFO that has no writer would block, so qv3 runs in a child with a timeout of 60,
  // where a hang shows.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Write("ok.bin", "bytes");
  // In a process of its own, so that a hang shows as a time-out.
  const TChildRun run = RunChild(
      {kBin + "/qv3",
       Write("blob.qv3",
             "db:=sql('B.SQLITE'); l:=[]; list_add(l,'CREATE TABLE b (p BLOB)'); sql_exec(db,l);\n"
             "writeln(sql_blob(db,'b','p','" +
                 folders_.root() +
                 "'));\n"
                 "writeln(sql_blob(db,'b','p','/dev/zero'));\n"
                 "writeln(sql_blob(db,'b','p','fifo'));\n"
                 "writeln(sql_blob(db,'b','p',''));\n"
                 "writeln(sql_blob(db,'b','p','ok.bin'));\n"
                 "writeln(sql_path <> '');\n")},
      folders_.root(), 60);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The directory, /dev/zero, the FIFO and the empty name are all refused; ok.bin is stored, and
  // sql_path still answers, so the service survived.
  EXPECT_EQ(run.out, "FALSE\nFALSE\nFALSE\nFALSE\nTRUE\nTRUE\n");
  for (const std::string& told : {"SQL_BLOB cannot read " + folders_.root() + ": Is a directory",
                                  std::string("SQL_BLOB: no file is named"),
                                  std::string("SQL_BLOB cannot read /dev/zero: Not a regular file"),
                                  std::string("SQL_BLOB cannot read fifo: Not a regular file")}) {
    EXPECT_NE(run.err.find(told), std::string::npos) << told << "\n" << run.err;
  }
  EXPECT_EQ(Rows(folders_.DataFolder() + "B.SQLITE", "SELECT p FROM b"), std::vector<std::string>{"bytes"});
}

TEST_F(CvSqlRunning, ALargeBlobIsStoredWithoutTheServiceHoldingItWhole) {
  const pid_t service = SqlServicePid();
  ASSERT_GT(service, 0);
  constexpr size_t kSize = size_t{48} << 20;
  std::string bytes(kSize, '\0');
  // Every 4093rd byte is set and the rest stay zero, so the file is cheap to build, yet a shifted
  // or truncated copy still fails the comparison.
  for (size_t i = 0; i < kSize; i += 4093) bytes[i] = static_cast<char>(i * 31 + 7);
  Write("large.bin", bytes);
  Write("small.bin", std::string("\x00\x01\x02", 3));
  const size_t before = PeakMemory(service);
  // The row is inserted first with k = 1, so the blob fills that row's p.
  EXPECT_EQ(Run("db:=sql('LB.SQLITE'); l:=[]; list_add(l,'CREATE TABLE b (k, p BLOB); CREATE TABLE "
                "x (p BLOB UNIQUE)');"
                " writeln(sql_exec(db,l));\n"
                "l:=[]; list_add(l,'INSERT INTO b (k) VALUES (1)'); writeln(sql_exec(db,l));\n"
                "writeln(sql_blob(db,'b','p','" +
                folders_.root() +
                "/large.bin'));\n"
                // a column under an index takes the bytes whole
                "writeln(sql_blob(db,'x','p','" +
                folders_.root() + "/small.bin'));\n"),
            "TRUE\nTRUE\nTRUE\nTRUE\n");
  // Well below the file's size: read and stored a piece at a time.
  EXPECT_LT(PeakMemory(service) - before, kSize / 2);
  const std::string file = folders_.DataFolder() + "LB.SQLITE";
  const std::vector<std::string> stored = Rows(file, "SELECT k, length(p), p FROM b");
  ASSERT_EQ(stored.size(), 1u);
  // Compared as one boolean, so a failure prints only the first 40 characters instead of 48 MiB.
  EXPECT_TRUE(stored[0] == "1|" + std::to_string(kSize) + "|" + bytes) << stored[0].substr(0, 40);
  EXPECT_EQ(Rows(file, "SELECT hex(p) FROM x"), std::vector<std::string>{"000102"});
}

TEST_F(CvSqlRunning, TheDatabaseFolderAndEveryDatabaseFileAreTheUsersAlone) {
  // A folder and a database made open to others before (an older service,
  // or the wizard first) are closed; what the service makes is 0600.
  namespace fs = std::filesystem;
  fs::create_directories(folders_.DataFolder());
  // The folder, and OLD.db below, are opened to others before the service touches them.
  fs::permissions(folders_.DataFolder(), fs::perms(0755));
  WriteWholeFile(folders_.DataFolder() + "OLD.db", "");
  fs::permissions(folders_.DataFolder() + "OLD.db", fs::perms(0644));
  TPipeClient client("", "SQLServer");
  const std::string handle = client.Request("$12345678$0006NEW.db").substr(9);
  ASSERT_EQ(client.Request(StatementRequest(kExec, handle, "CREATE TABLE s (v); INSERT INTO s VALUES ('secret')")),
            "$00000001");
  ASSERT_EQ(client.Request("$12345678$0006OLD.db").substr(0, 9), "$00000001");
  const auto mode = [&](const std::string& name) {
    return fs::status(folders_.DataFolder() + name).permissions() & fs::perms::all;
  };
  // 0700 for the folder; 0600 for the new database, its WAL and shared-memory files, and for
  // OLD.db once opened.
  EXPECT_EQ(mode(""), fs::perms(0700));
  for (const char* name : {"NEW.db", "NEW.db-wal", "NEW.db-shm", "OLD.db"}) {
    EXPECT_TRUE(fs::exists(folders_.DataFolder() + name)) << name;
    EXPECT_EQ(mode(name), fs::perms(0600)) << name;
  }
}

}  // namespace

namespace {

// A client that goes away before its reply: the reply is reported as lost
// and the service goes on serving.
TEST_F(CvSql, AClientThatGoesAwayLosesItsReplyAndTheServiceGoesOn) {
  TChildRun run;
  // cvsql runs as a child in a thread with a two-second idle time, so it ends by itself, and run
  // holds its standard error.
  std::thread service([&] { run = RunChild({kBin + "/cvsql", "--idle", "2"}, folders_.root(), 30); });
  pid_t pid = -1;
  for (int tries = 0; tries < 1000 && (pid = SqlServicePid()) < 0; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(pid, 0);
  // Waits up to 5000 for the pipe to accept connections.
  ASSERT_TRUE(WaitNamedPipe("\\\\.\\pipe\\SQLServer", 5000));
  // Held still, the service finds the request only after its client closed.
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = PipeFolder() + "SQLServer";
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  TPipeMessage request;
  FillPipeMessage(request, 1, "nothing");
  const bool sent = connected && send(fd, &request, static_cast<size_t>(request.totalLength), MSG_NOSIGNAL) > 0;
  close(fd);
  // Resumed, the service finds the request and fails to send its reply.
  kill(pid, SIGCONT);
  EXPECT_TRUE(connected && sent);
  // Still there for the next client.
  const TScriptRun next = RunSource("writeln(sql('A.SQLITE'));\n");
  EXPECT_EQ(next.error, "");
  EXPECT_NE(next.output, "-1\n");
  service.join();
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // Its standard error names the lost reply, and it ended with status 0 after its idle time.
  EXPECT_NE(run.err.find("cvsql: reply not sent: Broken pipe\n"), std::string::npos) << run.err;
}

// A connection to the service that sends nothing; -1 when none is made.
int SilentConnection() {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = PipeFolder() + "SQLServer";
  // snprintf always terminates sun_path.
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST_F(CvSqlRunning, SilentConnectionsHoldUpNoClientAndAreClosedAfterTheirTime) {
  std::vector<int> silent;
  for (int i = 0; i < 50; ++i) {
    // 50 connections that never send anything.
    silent.push_back(SilentConnection());
    ASSERT_GE(silent.back(), 0);
  }
  // Each would cost those behind it its time to send a request.
  TPipeClient client("", "SQLServer");
  std::string reply;
  try {
    // Behind them, a real client is still answered.
    reply = client.Request(OpenRequest("S.SQLITE"));
  } catch (const EPipeError& e) {
    reply = e.what();
  }
  EXPECT_EQ(reply.substr(0, 9), "$00000001") << reply;
  // The service closes them, each in its turn.
  for (const int fd : silent) {
    pollfd p{fd, POLLIN, 0};
    // The service closes each within 60 s: poll sees the end of the stream, and recv reads
    // nothing.
    EXPECT_EQ(poll(&p, 1, 60000), 1);
    char byte;
    EXPECT_LE(recv(fd, &byte, 1, MSG_DONTWAIT), 0);
    close(fd);
  }
}

// A connection whose first request went with the descriptor `passed` (it
// stays the caller's) and whose answer has come, or -1. `offered`: the
// answer came with a descriptor, the service's word that it keeps the
// connection.
int AnsweredConnection(int passed, bool& offered) {
  // SendPipeMessage sends the request with passed attached as a descriptor; the tests pass -1 to
  // send none.
  offered = false;
  const int fd = SilentConnection();
  if (fd < 0) return -1;
  TPipeMessage message;
  // The request text is fixed; what matters is only whether the answer carries a descriptor.
  FillPipeMessage(message, kPipeRequestKind, "$ded0f1ab");
  pollfd p{fd, POLLIN, 0};
  // Control space for one descriptor, aligned as cmsghdr requires.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  iovec part{&message, sizeof(message)};
  msghdr m{};
  m.msg_iov = &part;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof(control);
  // Waits up to 30 s for the answer; any failure closes the connection and gives -1.
  if (SendPipeMessage(fd, &message, static_cast<size_t>(message.totalLength), passed) != message.totalLength ||
      poll(&p, 1, 30000) != 1 || recvmsg(fd, &m, MSG_CMSG_CLOEXEC) <= 0) {
    close(fd);
    return -1;
  }
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_type != SCM_RIGHTS) continue;
    int back;
    // The descriptor that came back is closed at once; only its arrival is recorded.
    memcpy(&back, CMSG_DATA(c), sizeof(back));
    close(back);
    offered = true;
  }
  return fd;
}

// A connection whose client sent a request with its pipe for the signs of
// work and took the answer: the service keeps it, with the client's pipe,
// for the next request. -1 when the service did not answer.
int KeptConnection() {
  int signs[2];
  if (pipe2(signs, O_CLOEXEC) != 0) return -1;
  bool offered;
  const int fd = AnsweredConnection(signs[1], offered);
  close(signs[0]);
  // The write end went with the request, and both ends are closed here afterwards.
  close(signs[1]);
  return fd;
}

// Only a client that passed the write end of a pipe with its first request
// is told that its connection stays; with anything else it is closed once
// answered, as for a client that passed nothing.
TEST_F(CvSqlRunning, AConnectionIsKeptOnlyForAClientThatPassedAPipe) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const int nothing = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(nothing, 0);
  // Only the pipe's write end is to be kept; its read end, a file, a socket and no descriptor at
  // all each close after the answer.
  const struct {
    int passed;
    bool kept;
    const char* what;
  } cases[] = {{ends[1], true, "a pipe"}, {ends[0], false, "a pipe's read end"}, {nothing, false, "a file"},
               {pair[0], false, "a socket"}, {-1, false, "nothing"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool offered = false;
    const int fd = AnsweredConnection(c.passed, offered);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(offered, c.kept);
    // One the service closed ends at once; one it keeps is still open.
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    // A kept connection must show no hang-up at once (timeout 0); a closed one must show it within
    // 30 s.
    EXPECT_EQ(poll(&p, 1, c.kept ? 0 : 30000), c.kept ? 0 : 1);
    close(fd);
  }
  for (const int fd : {ends[0], ends[1], pair[0], pair[1], nothing}) close(fd);
}

// Connections that wait for a request, silent ones and those kept from an
// earlier request (with the client's pipe), take no more than a part of the
// service's descriptors, whatever each holds.
TEST_F(CvSqlRunning, IdleConnectionsLeaveTheServiceDescriptorsForDatabases) {
  const pid_t service = SqlServicePid();
  ASSERT_GT(service, 0);
  // room is how many descriptors beyond the current count the service may have: 40 for silent
  // connections and 24 for kept ones, while 200 connections of either kind are made.
  const struct {
    int (*open)();
    size_t room;  // descriptors beyond those the service holds now
    const char* name;
  } kinds[] = {{SilentConnection, 40, "silent"}, {KeptConnection, 24, "kept"}};
  rlimit plenty{};
  ASSERT_EQ(prlimit(service, RLIMIT_NOFILE, nullptr, &plenty), 0);
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const auto limit = static_cast<rlim_t>(DescriptorCount(service) + kind.room);
    const rlimit few{limit, plenty.rlim_max};
    ASSERT_EQ(prlimit(service, RLIMIT_NOFILE, &few, nullptr), 0);
    std::vector<int> idle;
    for (int i = 0; i < 200; ++i) {
      idle.push_back(kind.open());
      ASSERT_GE(idle.back(), 0);
    }
    // A script must still open, create and insert while the idle connections are held.
    EXPECT_EQ(Run(std::string("db:=sql('") + kind.name +
                  ".SQLITE'); l:=[]; list_add(l,'CREATE TABLE d (v)'); writeln(sql_exec(db,l));\n"
                  "l:=[]; list_add(l,'INSERT INTO d VALUES (1)'); writeln(sql_exec(db,l));\n"),
              "TRUE\nTRUE\n");
    for (const int fd : idle) close(fd);
    // The next kind begins with the service's idle connections gone.
    ASSERT_EQ(prlimit(service, RLIMIT_NOFILE, &plenty, nullptr), 0);
    // Waits up to 30 s for the count to fall back to within 4 of where this kind began, since
    // count + room > limit + 4 is count > start + 4.
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         DescriptorCount(service) + kind.room > limit + 4 && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

// A client's requests after its first go on the connection the service
// kept for it. Idle for long, the client finds it closed by the service; a
// service that ended leaves it dead: either way the next request goes on a
// new connection and is answered, never lost nor run twice.
TEST_F(CvSql, AKeptConnectionGivesWayWhenTheServiceClosesItOrEnds) {
  pid_t service = StartSqlService();
  ASSERT_GT(service, 0);
  TPipeClient client("", "SQLServer");
  const auto exec = [&client](const std::string& handle, const std::string& sql) {
    try {
      return client.Request(StatementRequest(kExec, handle, sql));
    } catch (const EPipeError& e) {
      return std::string(e.what());
    }
  };
  std::string handle = client.Request(OpenRequest("K.db")).substr(9);
  EXPECT_EQ(exec(handle, "CREATE TABLE k (v)"), "$00000001");
  // busy is the count while the client's connection is kept.
  const size_t busy = DescriptorCount(service);
  EXPECT_EQ(exec(handle, "INSERT INTO k VALUES (1)"), "$00000001");
  // The idle connection closed by the service (and the client's pipe for the
  // signs of work that went with it).
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       DescriptorCount(service) >= busy && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The service has closed the idle connection, so the next request must go on a new one.
  ASSERT_LT(DescriptorCount(service), busy);
  EXPECT_EQ(exec(handle, "INSERT INTO k VALUES (2)"), "$00000001");

  ASSERT_TRUE(StopProcess(service));
  service = StartSqlService();
  ASSERT_GT(service, 0);
  // The same TPipeClient after a restart: its kept connection is dead, yet the open still goes
  // through.
  const std::string reopened = client.Request(OpenRequest("K.db"));
  ASSERT_EQ(reopened.substr(0, 9), "$00000001") << reopened;
  handle = reopened.substr(9);
  EXPECT_EQ(exec(handle, "INSERT INTO k VALUES (3)"), "$00000001");
  ASSERT_TRUE(StopProcess(service));
  // 1,2,3: each insert ran exactly once.
  EXPECT_EQ(Rows(folders_.DataFolder() + "K.db", "SELECT group_concat(v) FROM k"), std::vector<std::string>{"1,2,3"});
}

TEST_F(CvSql, AServiceStartedWhileTheOldOneEndsWaitsForItAndServes) {
  for (int round = 0; round < 3; ++round) {
    const pid_t old = StartSqlService();
    ASSERT_GT(old, 0);
    ASSERT_EQ(SqlServicePid(), old);
    // SIGTERM begins the old service's ending, and the new one starts at once, while the old one
    // may still hold its socket and lock.
    ASSERT_EQ(kill(old, SIGTERM), 0);
    const pid_t next = StartChild({kBin + "/cvsql"});
    // Waits for the old service to end.
    ASSERT_TRUE(StopProcess(old));
    pid_t serving = -1;
    // Up to about 30 s for the new service to serve; if it exits instead, the loop breaks and the
    // assertion fails.
    for (int tries = 0; tries < 3000 && (serving = SqlServicePid()) != next; ++tries) {
      int status = 0;
      if (waitpid(next, &status, WNOHANG) == next) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(serving, next) << "round " << round;
    ASSERT_TRUE(StopProcess(next));
  }
}

TEST_F(CvSqlRunning, OnTermTheServiceTellsWhatWaitsInterruptsWhatRunsAndEnds) {
  const pid_t service = SqlServicePid();
  ASSERT_GT(service, 0);
  TPipeClient holder("", "SQLServer");
  const std::string h = holder.Request(OpenRequest("T.SQLITE")).substr(9);
  // h and o are two handles on T.SQLITE; r is on R.SQLITE, a separate database for the long read.
  const std::string o = holder.Request(OpenRequest("T.SQLITE")).substr(9);
  const std::string r = holder.Request(OpenRequest("R.SQLITE")).substr(9);
  ASSERT_EQ(holder.Request(StatementRequest(kExec, h, "CREATE TABLE w (v)")), "$00000001");
  ASSERT_EQ(holder.Request(StatementRequest(kExec, h, "BEGIN IMMEDIATE; INSERT INTO w VALUES ('open')")),
            "$00000001");
  // Sends one request on a new client in a thread, storing the reply or the pipe error's text.
  const auto ask = [](const std::string& request, std::string& reply) {
    return std::thread([request, &reply] {
      TPipeClient client("", "SQLServer");
      try {
        reply = client.Request(request);
      } catch (const EPipeError& e) {
        reply = e.what();
      }
    });
  };
  // A writer waiting for the holder, and a read that would run for minutes.
  std::string queued, counted;
  std::thread waiting = ask(StatementRequest(kExec, o, "INSERT INTO w VALUES ('queued')"), queued);
  std::thread reading = ask(
      StatementRequest("$fff0ffff", r,
                       "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000000000) "
                       "SELECT count(*) FROM c"),
      counted);
  // Half a second for the writer to queue behind the holder and for the read to start.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(StopProcess(service));
  waiting.join();
  reading.join();
  EXPECT_EQ(queued, "$00000000the service stopped");
  EXPECT_EQ(counted.substr(0, 9), "$00000000") << counted;
  // The holder's open transaction was rolled back on the stop, so w is empty.
  EXPECT_EQ(Rows(folders_.DataFolder() + "T.SQLITE", "SELECT count(*) FROM w"), std::vector<std::string>{"0"});
}

// --help is answered with the usage, a wrong command line with the usage
// and exit code 2; neither starts a service.
TEST(CvsqlCommandLine, HelpAndAWrongCommandLine) {
  // Runs from / with a timeout of 20; --help prints the usage on standard output and exits 0.
  const TChildRun help = RunChild({kBin + "/cvsql", "--help"}, "/", 20);
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("usage: cvsql [--idle SECONDS]\n", 0), 0u) << help.out;
  EXPECT_EQ(help.err, "");
  // A missing or zero idle time, a word, an unknown argument, or --help with more arguments each
  // give exit code 2, with the usage on standard error and nothing on standard output.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--idle"}, {"--idle", "0"}, {"--idle", "ten"}, {"serve"}, {"--help", "--idle", "5"}}) {
    std::vector<std::string> all{kBin + "/cvsql"};
    all.insert(all.end(), args.begin(), args.end());
    const TChildRun bad = RunChild(all, "/", 20);
    EXPECT_EQ(bad.exitCode, 2) << args[0];
    EXPECT_EQ(bad.err.rfind("usage: cvsql", 0), 0u) << bad.err;
    EXPECT_EQ(bad.out, "");
  }
}

}  // namespace

// The size of the process's address space, in bytes.
size_t AddressSpace(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // VmSize in kB times 1024, as PeakMemory does for VmHWM; the function gives 0 when the field
    // is missing.
    if (line.rfind("VmSize:", 0) == 0) return std::stoul(line.substr(7)) * 1024;
  }
  return 0;
}

TEST_F(CvSqlRunning, ManyClientsOnAServiceShortOfMemoryLeaveItServing) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizer's own reservations leave no address space to limit";
#endif
  // Workers the system will not give, and memory running short while one is
  // asked for, are the service's to live with: it serves on with fewer.
  const pid_t service = SqlServicePid();
  ASSERT_GT(service, 0);
  TPipeClient setup("", "SQLServer");
  const std::string handle = setup.Request(OpenRequest("MEM.SQLITE")).substr(9);
  ASSERT_EQ(setup.Request(StatementRequest(kExec, handle, "CREATE TABLE t (v)")), "$00000001");
  rlimit original{};
  ASSERT_EQ(prlimit(service, RLIMIT_AS, nullptr, &original), 0);
  // The address-space limit is set 24 MiB above what the service uses now, so it may be refused
  // new worker threads and their stacks.
  const rlimit tight{static_cast<rlim_t>(AddressSpace(service) + (24 << 20)), original.rlim_max};
  ASSERT_EQ(prlimit(service, RLIMIT_AS, &tight, nullptr), 0);
  std::vector<std::thread> clients;
  // 64 clients, each sending 20 insert-and-read pairs. Pipe errors are swallowed, because the only
  // check is that the service survives.
  for (int c = 0; c < 64; ++c) {
    clients.emplace_back([&] {
      TPipeClient client("", "SQLServer");
      for (int i = 0; i < 20; ++i) {
        try {
          client.Request(StatementRequest(kExec, handle, "INSERT INTO t VALUES (1)"));
          client.Request(StatementRequest("$fff0ffff", handle, "SELECT count(*) FROM t"));
        } catch (const EPipeError&) {
          // refused for want of memory, or the service is gone: told below
        }
      }
    });
  }
  for (std::thread& t : clients) t.join();
  // Restored before the final checks, so the last insert is not refused for want of memory.
  prlimit(service, RLIMIT_AS, &original, nullptr);
  // The same pid: the service neither died nor was restarted.
  EXPECT_EQ(SqlServicePid(), service);
  EXPECT_EQ(setup.Request(StatementRequest(kExec, handle, "INSERT INTO t VALUES (2)")), "$00000001");
}
