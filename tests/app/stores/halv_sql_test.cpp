/*
 * Checks a SQLite wrapper that runs one statement per call with bound values and hands rows out as
 * text, either to a handler or gathered in a table. Each test starts with a new file and a
 * two-column table. The tests cover values, NULLs, refused statements, a closed database and a
 * transaction that ends with its scope.
 */
#include "app/stores/halv_sql.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

using halvero::test::TempDir;

class HalvSQLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db.Open(dir / "t.db"));
    ASSERT_TRUE(db.Exec("create table T(a char(32), b integer)"));
  }
  TempDir dir;
  HalvSQL db;
};

TEST_F(HalvSQLTest, ValuesAreStoredVerbatimWhateverTheyHold) {
  const std::string texts[] = {
      "it's", "a'); drop table T; --", "x; y", "\xe4\xb8\xad\xe6\x96\x87 K\xc3\xb6ln", "", "%s %n", "'' or 1=1",
  };
  // The text is bound to a mark and never becomes part of the statement. The 7 goes in as a number
  // and is read back as the text "7".
  for (const std::string& text : texts) ASSERT_TRUE(db.Exec("insert into T(a, b) values(?, ?)", {text, 7})) << text;
  SqlTable table;
  ASSERT_TRUE(db.GetTable("select a, b from T", {}, table));
  ASSERT_EQ(table.rows.size(), std::size(texts));
  EXPECT_EQ(table.names, (std::vector<std::string>{"a", "b"}));
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    EXPECT_EQ(table.rows[i][0], texts[i]);
    EXPECT_EQ(table.rows[i][1], "7");
  }
}

TEST_F(HalvSQLTest, NullsReachTheRowHandlerAsNullPointers) {
  ASSERT_TRUE(db.Exec("insert into T(a, b) values(?, ?)", {nullptr, 3}));
  int rows = 0;
  ASSERT_TRUE(db.Exec("select a, b from T", {}, [&](int columns, const char* const* values, const char* const* names) {
    ++rows;
    EXPECT_EQ(columns, 2);
    // A handler must test for null before it makes a string of a value. Returning 0 asks for the
    // next row.
    EXPECT_EQ(values[0], nullptr);
    EXPECT_STREQ(values[1], "3");
    EXPECT_STREQ(names[1], "b");
    return 0;
  }));
  EXPECT_EQ(rows, 1);
}

TEST_F(HalvSQLTest, Failures) {
  std::string error;
  EXPECT_FALSE(db.Exec("insert into Missing values(1)", {}, {}, &error));
  EXPECT_EQ(error, "no such table: Missing");

  error.clear();
  // The first statement is valid by itself. The count of 0 further down shows that it did not run
  // before the call was refused.
  EXPECT_FALSE(db.Exec("insert into T(a) values(?); delete from T", {"x"}, {}, &error)) << "one statement per call";
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(db.Exec("insert into T(a, b) values(?, ?)", {"only one"}, {}, &error)) << "values must match";

  SqlTable table;
  ASSERT_TRUE(db.GetTable("select count(*) from T", {}, table));
  EXPECT_EQ(table.rows[0][0], "0") << "nothing of a refused statement ran";

  // The handler is called only if there is a row, so one is needed for it to stop the query.
  ASSERT_TRUE(db.Exec("insert into T(a) values('r')"));
  EXPECT_FALSE(db.Exec("select * from T", {}, [](int, const char* const*, const char* const*) { return 1; }, &error))
      << "a handler can stop the query";

  db.Close();
  error = "untouched";
  EXPECT_FALSE(db.Exec("select 1", {}, {}, &error));
  // A closed database fails without writing a message, so a caller cannot rely on the error text
  // alone.
  EXPECT_EQ(error, "untouched");
  EXPECT_FALSE(db.Open(""));
  EXPECT_FALSE(db.Open(dir / "no/such/folder/t.db"));
  EXPECT_FALSE(db.IsOpen());
}

TEST_F(HalvSQLTest, TransactionRollsBackUnlessCommitted) {
  {
    // Not committed, so the end of this scope rolls the insert back. The next transaction can
    // begin only because this one has ended.
    SqlTransaction transaction(db);
    ASSERT_TRUE(transaction.Started());
    ASSERT_TRUE(db.Exec("insert into T(a) values('gone')"));
  }
  {
    SqlTransaction transaction(db);
    ASSERT_TRUE(db.Exec("insert into T(a) values('kept')"));
    ASSERT_TRUE(transaction.Commit());
  }
  SqlTable table;
  ASSERT_TRUE(db.GetTable("select a from T", {}, table));
  ASSERT_EQ(table.rows.size(), 1u);
  EXPECT_EQ(table.rows[0][0], "kept");
}

}  // namespace
