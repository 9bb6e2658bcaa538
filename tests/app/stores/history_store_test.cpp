// The History table of Data.db: a call whose time key (start second and duration) is taken
// already, as a quick call-back after a short call has, is kept beside the first and never
// replaces it; rows in the stored format load as they stand.

#include "app/stores/history_store.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

using halvero::test::TempDir;

constexpr char kKey[] = "2026-12-14 15:30:38 PM    00:00:00";

class HistoryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db.Open(dir / "Data.db"));
    ASSERT_TRUE(store.CreateTable());
  }
  std::vector<HistoryRecord> Loaded() {
    std::vector<HistoryRecord> records;
    EXPECT_TRUE(store.Load(records));
    return records;
  }

  TempDir dir;
  HalvSQL db;
  HistoryStore store{db};
};

TEST_F(HistoryStoreTest, ACallWithATakenKeyIsKeptBesideTheFirst) {
  const std::optional<std::string> first = store.Insert({kKey, "sip:bob@127.0.0.2:5062", 4});
  const std::optional<std::string> second = store.Insert({kKey, "sip:bob@127.0.0.2:5062", 4});
  const std::optional<std::string> third = store.Insert({kKey, "sip:carol@example.org", 3});
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(*first, kKey);  // a free key is stored as it is
  // Blanks appended: the same start and duration to every reader, shown alike.
  EXPECT_EQ(*second, std::string(kKey) + " ");
  EXPECT_EQ(*third, std::string(kKey) + "  ");

  const std::vector<HistoryRecord> rows = Loaded();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].timeKey, *first);
  EXPECT_EQ(rows[1].timeKey, *second);
  EXPECT_EQ(rows[2].timeKey, *third);
  EXPECT_EQ(rows[2].number, "sip:carol@example.org");
  EXPECT_EQ(rows[2].callType, 3);

  // Each row goes by its own key.
  EXPECT_TRUE(store.Delete(*first));
  ASSERT_EQ(Loaded().size(), 2u);
  EXPECT_EQ(Loaded()[0].timeKey, *second);
}

TEST_F(HistoryStoreTest, RowsOfTheStoredFormatLoadAsTheyStand) {
  // As an earlier version wrote them, one key per row.
  ASSERT_TRUE(db.Exec("insert into History values(?, ?, ?)", {kKey, "100", 1}));
  ASSERT_TRUE(db.Exec("insert into History values(?, ?, ?)", {"2026-12-14 09:00:01 AM    00:01:05", "200", 2}));
  const std::vector<HistoryRecord> rows = Loaded();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].timeKey, kKey);
  EXPECT_EQ(rows[1].timeKey, "2026-12-14 09:00:01 AM    00:01:05");
  // A new call in the second of a stored one does not touch it.
  EXPECT_EQ(store.Insert({kKey, "300", 4}), std::string(kKey) + " ");
  EXPECT_EQ(Loaded()[0].number, "100");
}

}  // namespace
