// The service's reading of requests: every field checked against what is
// there, names that begin with hexadecimal letters, and refusals.
#include <gtest/gtest.h>

#include "sqlrequest.h"

namespace {

TEST(SqlRequest, FieldsReadAsTheClientWritesThem) {
  TSqlRequest r;
  // A name that begins with hexadecimal letters, and one with a character
  // of two UTF-8 bytes (its length counts UTF-16 characters).
  ASSERT_TRUE(ReadSqlRequest("$12345678$000BABC.SQLITE0", r));
  EXPECT_EQ(r.command, TSqlCommand::kOpen);
  EXPECT_EQ(r.name, "ABC.SQLITE0");
  ASSERT_TRUE(ReadSqlRequest("$12345678$0002\xC3\xA9x", r));
  EXPECT_EQ(r.name, "\xC3\xA9x");

  ASSERT_TRUE(ReadSqlRequest("$fff0f1ff$000000FF$0003$0002$0003abc$0001$00011$0003$00041.25", r));
  EXPECT_EQ(r.command, TSqlCommand::kExec);
  EXPECT_EQ(r.handle, 255);
  ASSERT_EQ(r.elements.size(), 3u);
  EXPECT_EQ(r.elements[0].data, "abc");
  EXPECT_EQ(r.elements[1].kind, TSqlElement::kBoolean);
  EXPECT_EQ(r.elements[2].data, "1.25");
  // Data that begins with hexadecimal digits stays data.
  ASSERT_TRUE(ReadSqlRequest("$fff0ffff$00000001$0001$0002$0004BEEF", r));
  EXPECT_EQ(r.elements[0].data, "BEEF");
  // Empty texts are elements too (a blob's file name, a list's piece).
  ASSERT_TRUE(ReadSqlRequest("$c0b0facf$00000001$0003$0002$0001b$0002$0001p$0002$0000", r));
  ASSERT_EQ(r.elements.size(), 3u);
  EXPECT_EQ(r.elements[2].data, "");
  ASSERT_TRUE(ReadSqlRequest("$fff0f1ff$00000001$0002$0002$0000$0002$0000", r));
  EXPECT_EQ(r.elements.size(), 2u);
  // A negative handle comes as 16 digits.
  ASSERT_TRUE(ReadSqlRequest("$f0f0f0ff$FFFFFFFFFFFFFFFE", r));
  EXPECT_EQ(r.handle, -2);
  ASSERT_TRUE(ReadSqlRequest("$ded0f1ab", r));
  EXPECT_EQ(r.command, TSqlCommand::kPath);
}

TEST(SqlRequest, WhatDoesNotReadWholeIsRefused) {
  TSqlRequest r;
  for (const char* bad : {
           "", "$1234567", "$00000000$00000001", "$12345678$0005AB", "$12345678", "$12345678$00",
           "$fff0f1ff$0001$0000",                      // handle of 4 digits
           "$fff0f1ff$00000001$0001$0002$0005abc",     // element longer than the text
           "$fff0f1ff$00000001$0002$0002$0001a",       // fewer elements than counted
           "$fff0f1ff$00000001$0001$0004$0001a",       // unknown type
           "$fff0f1ff$00000001$0001$0002$0001ab",      // text after the list
           "$fff0f1ff$00000001$FFFFFFFF",              // a count no text can hold
           "$7ff0f1ff$00000001$0002$0002$0001a$0002$0001b",  // two names
           "$c0b0facf$00000001$0001$0002$0001a",       // one text of three
           "$f0f0f0ff$00000001X", "$f0f0f0ff$000000001111111111111111",
       }) {
    EXPECT_FALSE(ReadSqlRequest(bad, r)) << bad;
  }
}

}  // namespace
