// Settings in their three places, and the parts of a file name.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "catalogue_fixture.h"
#include "common/files/errortext.h"
#include "common/settings/settings.h"
#include "common/sockets/debugserver.h"
#include "tests/support/loopback.h"
#include "platform/profile.h"

namespace {

// WinIni rewrites the whole win.ini that the lookups read, so writing an empty text removes every
// key set there before.
class SettingsTest : public CatalogueTest {
 protected:
  // The folders are created first because the stream does not create missing ones. Binary mode
  // keeps the \r\n line ends and the leading UTF-8 BOM bytes exactly as the tests write them.
  void WinIni(const std::string& text) const {
    std::filesystem::create_directories(dir_ + "/config/corvelin");
    std::ofstream(dir_ + "/config/corvelin/win.ini", std::ios::binary) << text;
  }
};

// Sources are added from lowest to highest priority, and each one must win once added. Section and
// key match without regard to case ("[corvelin]" and "cvlang"). Blanks around the key and the
// value are trimmed. The same key under [Other] does not count.
TEST_F(SettingsTest, LooksInWinIniThenTheEnvironmentThenTheSettingsFile) {
  Put("cv.ini", "[CORVELIN]\nCVLANG=33\n");
  setenv("CORVELIN", Path("cv.ini").c_str(), 1);
  EXPECT_EQ(LookupSetting("CVLANG"), "33");  // only the settings file has it
  setenv("CVLANG", "39", 1);
  EXPECT_EQ(LookupSetting("CVLANG"), "39");  // the environment comes before it
  WinIni("[Other]\nCVLANG=1\n[corvelin]\n  cvlang = 49 \n");
  EXPECT_EQ(LookupSetting("CVLANG"), "49");  // WIN.INI comes first
  std::string value;
  ProfileValue("CVLANG", value);
  EXPECT_EQ(value, "49");
  unsetenv("CVLANG");
  // With the environment variable gone and win.ini emptied, only cv.ini still holds 33.
  WinIni("");
  ProfileValue("CVLANG", value);
  EXPECT_EQ(value, "");  // ProfileValue never reads the settings file
}

// SettingsFileName returns false when the setting is absent and builds CV.INI onto ExeFolder's
// result. A value that is set comes back unchanged, Windows form included.
TEST_F(SettingsTest, SettingsFileIsNamedByTheSettingCorvelinElseCvIniBesideTheProgram) {
  std::string file;
  EXPECT_FALSE(SettingsFileName(file));
  EXPECT_EQ(file, ExeFolder() + "CV.INI");
  setenv("CORVELIN", "D:\\X.INI", 1);
  EXPECT_TRUE(SettingsFileName(file));
  EXPECT_EQ(file, "D:\\X.INI");
}

// Only the first 15 characters of a key count, so "ABCDEFGHIJKLMNOPQRST" looks up
// "ABCDEFGHIJKLMNO". In the second lookup win.ini wins over the environment variable, which is
// still set.
TEST_F(SettingsTest, KeyCountsByItsFirst15Characters) {
  setenv("ABCDEFGHIJKLMNO", "first fifteen", 1);
  EXPECT_EQ(LookupSetting("ABCDEFGHIJKLMNOPQRST"), "first fifteen");
  WinIni("[CORVELIN]\nABCDEFGHIJKLMNO=from win.ini\n");
  EXPECT_EQ(LookupSetting("ABCDEFGHIJKLMNOXYZ"), "from win.ini");
}

// This covers a leading BOM, ';' comment lines, CRLF ends, and double quotes stripped with their
// inner blanks kept. A 300-character value is cut to kMaxSettingValue. A repeated [CORVELIN]
// section is ignored, and an empty value falls through to the next source.
TEST_F(SettingsTest, ProfileRulesOfWindows) {
  WinIni(
      "\xEF\xBB\xBF; a comment\n[CORVELIN]\r\n;KEY=commented out\r\nQUOTED = \"  with blanks  \"\r\n"
      "EMPTY=\r\nLONG=" +
      std::string(300, 'x') + "\r\n[CORVELIN]\r\nSECOND=not seen\r\n");
  EXPECT_EQ(LookupSetting("KEY"), "");
  EXPECT_EQ(LookupSetting("quoted"), "  with blanks  ");
  EXPECT_EQ(LookupSetting("LONG"), std::string(kMaxSettingValue, 'x'));
  EXPECT_EQ(LookupSetting("SECOND"), "");  // only the first section of a name counts
  setenv("EMPTY", "from the environment", 1);
  EXPECT_EQ(LookupSetting("EMPTY"), "from the environment");  // an empty value is "not set"
}

// A 255-character environment value counts as not set, so the settings file answers; one of 254
// characters is taken.
TEST_F(SettingsTest, EnvironmentValueTooLongForASettingIsNotSet) {
  Put("cv.ini", "[CORVELIN]\nBIG=from the file\n");
  setenv("CORVELIN", Path("cv.ini").c_str(), 1);
  setenv("BIG", std::string(255, 'y').c_str(), 1);
  EXPECT_EQ(LookupSetting("BIG"), "from the file");
  setenv("BIG", std::string(254, 'y').c_str(), 1);
  EXPECT_EQ(LookupSetting("BIG"), std::string(254, 'y'));
}

// The locale is taken from LC_ALL first, then LC_MESSAGES, then LANG. Each setenv adds a variable
// that comes earlier in that order, so the result changes each time.
TEST(UserLanguage, LocaleVariablesInTheirOrder) {
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  setenv("LANG", "fr_FR.UTF-8", 1);
  EXPECT_EQ(SysUserDefaultLanguage(), 12);
  setenv("LC_MESSAGES", "de_DE", 1);
  EXPECT_EQ(SysUserDefaultLanguage(), 7);
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(SysUserDefaultLanguage(), 9);
  setenv("LC_ALL", "", 1);  // empty counts as unset
  EXPECT_EQ(SysUserDefaultLanguage(), 7);
}

// One expected split: the three flags are compared with valid, hasWildcards and hasName in that
// order.
struct SplitCase {
  const char* input;
  const char* drive;
  const char* folder;
  const char* name;
  const char* extension;
  bool valid, wildcards, hasName;
};

// Parts come back upper-cased, with the outer blanks trimmed. ".." becomes the folder "..\".
// "lpt1:" is valid only alone, a drive of digits is not valid, and a wildcard name counts as
// having no name.
TEST(SplitFileName, Table) {
  const SplitCase cases[] = {
      {"c:\\dir\\file.ext", "C:", "\\DIR\\", "FILE", ".EXT", true, false, true},
      {"..", "", "..\\", "", "", true, false, false},
      {"*.txt", "", "", "*", ".TXT", true, true, false},
      {"lpt1:", "LPT1:", "", "", "", true, false, true},
      {"c:x", "C:", "", "X", "", true, false, true},
      {"  /usr/bin/lumeta ", "", "/USR/BIN/", "LUMETA", "", true, false, true},
      {".txt", "", "", "", ".TXT", false, false, false},
      {"lpt1:x", "LPT1:", "", "X", "", false, false, false},
      {"1:x", "1:", "", "X", "", false, false, false},
      {"", "", "", "", "", false, false, false},
  };
  for (const SplitCase& c : cases) {
    TFileNameParts p;
    SplitFileName(c.input, p);
    EXPECT_EQ(p.drive, c.drive) << c.input;
    EXPECT_EQ(p.folder, c.folder) << c.input;
    EXPECT_EQ(p.name, c.name) << c.input;
    EXPECT_EQ(p.extension, c.extension) << c.input;
    EXPECT_EQ(p.valid, c.valid) << c.input;
    EXPECT_EQ(p.hasWildcards, c.wildcards) << c.input;
    EXPECT_EQ(p.hasName, c.hasName) << c.input;
  }
}

// The 100-character name is cut to 63. The "." plus 40 characters is cut to 31, and the table
// shows the extension keeps its dot.
TEST(SplitFileName, PartsKeepTheirLimits) {
  TFileNameParts p;
  SplitFileName("c:\\" + std::string(100, 'n') + "." + std::string(40, 'e'), p);
  EXPECT_EQ(p.name.size(), 63u);
  EXPECT_EQ(p.extension.size(), 31u);
}

// Folder and extension are dropped and the name upper-cased, with either kind of separator.
TEST(FileNamePart, HostProgramPath) {
  EXPECT_EQ(FileNamePart("C:\\Program Files\\Lumeta\\lumeta.exe"), "LUMETA");
  EXPECT_EQ(FileNamePart("/opt/corvelin/bin/lumeta"), "LUMETA");
}

// The result is the position, counted from 1, of the first '?', '*' or doubled backslash, or 0 if
// there is none. "c:\\x*" gives 3 because the doubled backslash comes before the '*'. A doubled
// backslash at the very start is not counted.
TEST(WildcardPos, Table) {
  EXPECT_EQ(WildcardPos("a?b*"), 2u);
  EXPECT_EQ(WildcardPos("c:\\\\x*"), 3u);
  EXPECT_EQ(WildcardPos("\\\\server\\x"), 0u);  // a network path's leading pair
  EXPECT_EQ(WildcardPos("c:\\x\\\\y"), 5u);
  EXPECT_EQ(WildcardPos("plain"), 0u);
}

// 0 means success, and the name is the full path of this test binary.
TEST(ModuleFileName, IsThisProgram) {
  std::string name;
  EXPECT_EQ(ModuleFileName(name), 0);
  EXPECT_EQ(name, ExeFolder() + "catalogue_tests");
}

// Address and port are each resolved through the same order, one independent of the other. The
// environment overrides only the port, and win.ini only the address.
TEST_F(SettingsTest, DebugServerSettingsComeFromEveryPlace) {
  unsetenv(kDebugPortSetting);
  unsetenv(kDebugAddressSetting);
  Put("cv.ini", "[CORVELIN]\nQV3DEBUGPORT=9311\nQV3DEBUGADDR=127.0.0.9\n");
  setenv("CORVELIN", Path("cv.ini").c_str(), 1);
  EXPECT_EQ(DebugServerPlacement(), std::make_pair(std::string("127.0.0.9"), 9311));
  setenv(kDebugPortSetting, "9312", 1);
  EXPECT_EQ(DebugServerPlacement(), std::make_pair(std::string("127.0.0.9"), 9312));
  WinIni("[CORVELIN]\nQV3DEBUGADDR=127.0.0.8\n");
  EXPECT_EQ(DebugServerPlacement(), std::make_pair(std::string("127.0.0.8"), 9312));
}

}  // namespace
